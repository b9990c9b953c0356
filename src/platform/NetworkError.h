#pragma once
// The URL-loading error numbers of every HTTPS client of the application (S3, relay, maker
// service), the numbers the rest of the system logs and compares (-1001 time-out, -1009 offline …),
// and the French sentence that describes each to the user. How Qt's network errors become these
// numbers is read in the network module (network/ReplyErrors.h).

#include <QString>

namespace kol {

// URL-loading error numbers.
namespace URLError {
inline constexpr int unknown = -1;
inline constexpr int cancelled = -999;
inline constexpr int badURL = -1000;
inline constexpr int timedOut = -1001;
inline constexpr int unsupportedURL = -1002;
inline constexpr int cannotFindHost = -1003;
inline constexpr int cannotConnectToHost = -1004;
inline constexpr int networkConnectionLost = -1005;
inline constexpr int httpTooManyRedirects = -1007;
inline constexpr int notConnectedToInternet = -1009;
inline constexpr int badServerResponse = -1011;
inline constexpr int secureConnectionFailed = -1200;
} // namespace URLError

namespace NetworkError {

// True when no network interface other than loopback is up and running.
bool noNetworkInterface();

// The French description of a URL-loading error number, as a sentence ("La requête a expiré.");
// a number without a text of its own gets the generic one.
QString description(int code);

} // namespace NetworkError
} // namespace kol

#pragma once
// The one reading of Qt's network errors for every HTTPS client of the application (S3, relay,
// maker service): which errors mean that no usable HTTP reply came back, the URL-loading error
// number each becomes (the numbers the rest of the system logs and compares: -1001 time-out,
// -1009 offline …), and the French sentence that describes it to the user.

#include <QNetworkReply>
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

// True when the reply is not a usable HTTP reply: no status came back, the connection failed or
// broke, or the exchange broke the protocol. An error status of a complete reply (Qt reports 400
// as a protocol error, 404 as a content error …) is a reply, not a failure.
bool isFailure(QNetworkReply::NetworkError error, int status);

// The URL-loading error number of a failure. A host that cannot be found or a network that
// cannot be reached is `notConnectedToInternet` when no interface but loopback is up.
int code(QNetworkReply::NetworkError error);

// True when no network interface other than loopback is up and running.
bool noNetworkInterface();

// The French description of a URL-loading error number, as a sentence ("La requête a expiré.");
// a number without a text of its own gets the generic one.
QString description(int code);

} // namespace NetworkError
} // namespace kol

#pragma once
// The one reading of Qt's network errors for every HTTPS client of the application: which errors
// mean that no usable HTTP reply came back, and the URL-loading error number each becomes
// (platform/NetworkError.h).

#include "platform/NetworkError.h"

#include <QNetworkReply>

namespace kol::NetworkError {

// True when the reply is not a usable HTTP reply: no status came back, the connection failed or
// broke, or the exchange broke the protocol. An error status of a complete reply (Qt reports 400
// as a protocol error, 404 as a content error …) is a reply, not a failure.
bool isFailure(QNetworkReply::NetworkError error, int status);

// The URL-loading error number of a failure. A host that cannot be found or a network that
// cannot be reached is `notConnectedToInternet` when no interface but loopback is up.
int code(QNetworkReply::NetworkError error);

} // namespace kol::NetworkError

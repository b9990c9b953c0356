#include "network/ReplyErrors.h"

namespace kol::NetworkError {

bool isFailure(QNetworkReply::NetworkError error, int status)
{
    if (status == 0)
        return true;
    if (error == QNetworkReply::NoError)
        return false;
    // Qt numbers failures of the connection below 200 …
    if (error < QNetworkReply::ContentAccessDenied)
        return true;
    // … and failures of the protocol from 301 to 399, except that a plain 400 reply is reported
    // as an invalid operation although it is a complete HTTP reply.
    if (error >= QNetworkReply::ProtocolUnknownError && error <= QNetworkReply::ProtocolFailure)
        return !(error == QNetworkReply::ProtocolInvalidOperationError && status == 400);
    return false;
}

int code(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::HostNotFoundError:
        return noNetworkInterface() ? URLError::notConnectedToInternet : URLError::cannotFindHost;
    case QNetworkReply::UnknownNetworkError:
        // What an unreachable network gives (no route, interface down): offline when nothing but
        // the loopback interface could carry the connection.
        return noNetworkInterface() ? URLError::notConnectedToInternet : URLError::unknown;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
        return URLError::cannotConnectToHost;
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ProxyConnectionClosedError:
        return URLError::networkConnectionLost;
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError:
        return URLError::timedOut;
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return URLError::notConnectedToInternet;
    case QNetworkReply::SslHandshakeFailedError:
        return URLError::secureConnectionFailed;
    case QNetworkReply::OperationCanceledError:
        return URLError::cancelled;
    case QNetworkReply::ProtocolUnknownError:
        return URLError::unsupportedURL;
    case QNetworkReply::ProtocolFailure:
    case QNetworkReply::ProtocolInvalidOperationError:
        return URLError::badServerResponse;
    default:
        return URLError::unknown;
    }
}

} // namespace kol::NetworkError

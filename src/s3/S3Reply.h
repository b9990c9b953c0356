#pragma once
// What came back for one S3 request, and the connection failures the transport reports.

#include <QByteArray>
#include <QList>
#include <QPair>

namespace kol {

struct S3Reply {
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;  // as received
    QByteArray body;                                // what was kept of the reply body

    QByteArray header(const QByteArray& name) const
    {
        for (const auto& [key, value] : headers)
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        return {};
    }
};

// The connection failures the user is told about in words of their own; the transport maps its
// network errors onto these, and everything else is `other` with the transport's own description.
enum class S3URLError {
    cannotFindHost,
    dnsLookupFailed,
    cannotConnectToHost,
    timedOut,
    notConnectedToInternet,
    networkConnectionLost,
    secureConnectionFailed,
    serverCertificateUntrusted,
    serverCertificateHasBadDate,
    serverCertificateHasUnknownRoot,
    serverCertificateNotYetValid,
    clientCertificateRejected,
    cancelled,
    other,
};

} // namespace kol

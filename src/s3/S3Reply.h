#pragma once
// What came back for one S3 request, where the body of a download goes, and the connection
// failures the transport reports.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <optional>

namespace kol {

struct S3Reply {
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;  // as received
    QByteArray body;                                // what was kept of the reply body
    qint64 written = 0;                             // bytes a download wrote to its file

    QByteArray header(const QByteArray& name) const
    {
        for (const auto& [key, value] : headers)
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        return {};
    }
};

// Where the body of a download goes: written at `offset` of the open file `fd`, never buffered
// whole. With `rangeLength` the request asked for that many bytes at `offset` (a Range header):
// a 206 reply must start there and bring no more, and a 200 reply (a server that ignores ranges
// sends the whole object) is accepted only at offset 0, where the whole object belongs.
struct S3DownloadSink {
    int fd = -1;
    qint64 offset = 0;
    std::optional<qint64> rangeLength;
    QString path;  // the local file errors name
};

// "bytes FIRST-LAST/TOTAL" of a Content-Range header; none unless well formed with FIRST <= LAST < TOTAL.
struct S3ContentRange {
    qint64 first = 0;
    qint64 last = 0;
    qint64 total = 0;
    static std::optional<S3ContentRange> parse(const QByteArray& header);
    bool operator==(const S3ContentRange&) const = default;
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

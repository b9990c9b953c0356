#pragma once
// Sends one signed S3 request and hands back the reply: a plain request whose body is kept in
// memory up to a limit, an upload from memory or streamed from a file, or a download written into
// an open file at its offset as it arrives. Redirects are never followed, nothing is cached and no
// cookie is kept. Calls block the calling thread; the network work runs on the application's
// network thread (downloads on threads of their own), and a stop token aborts the request at once.
//
// A download holds at most `readBuffer` bytes of body in memory: while the disk is slower than the
// network, the transport stops reading the socket and the server is held back by TCP itself.
// Downloads are spread over a few network threads of their own, so that parallel ranges of one
// object are received and written side by side.
//
// A server certificate the system does not trust is accepted only when its fingerprint is pinned
// for that host and port, or when the certificate handler says yes (the answer is then pinned).

#include "platform/Error.h"
#include "platform/NetworkModule.h"
#include "s3/S3Client.h"
#include "s3/S3Reply.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class QSslCertificate;

namespace kol {

class RDPTrustStore;

struct S3HttpRequest {
    QByteArray method;  // GET, HEAD, PUT, POST, DELETE
    QUrl url;
    QList<QPair<QByteArray, QByteArray>> headers;
};

// A connection failure, with the transport's own description for codes that have no French text.
class S3NetworkError : public Error {
public:
    S3NetworkError(S3URLError code, const QString& description) : Error(description), code_(code) {}
    S3URLError code() const { return code_; }

private:
    S3URLError code_;
};

// The pinned S3 certificates of the process: one store, one lock around every read and write.
namespace S3PinnedCertificates {
// "AB:CD:…": SHA-256 of the DER form, 32 upper-case hexadecimal pairs.
QString fingerprintText(const QSslCertificate& certificate);
// The pinned fingerprint for host and port, empty when none.
QString pinned(const QString& host, int port);
void pin(const QString& host, int port, const QString& fingerprint);
// Tests point the store at a folder of their own; empty restores the application data folder.
void useFolder(const QString& folder);
} // namespace S3PinnedCertificates

class S3Transport {
public:
    using Timeouts = S3Timeouts;
    static constexpr qint64 dataLimit = 16 * 1024 * 1024;
    static constexpr qint64 uploadReplyLimit = 1024 * 1024;
    static constexpr qint64 downloadErrorLimit = 64 * 1024;
    static constexpr qint64 readBuffer = 1024 * 1024;
    static constexpr int downloadThreads = 4;
    explicit S3Transport(S3CertificateHandler handler = {}, Timeouts timeouts = {});
    ~S3Transport();
    S3Transport(const S3Transport&) = delete;
    S3Transport& operator=(const S3Transport&) = delete;

    // Each throws S3NetworkError on a connection failure, SFTPError::protocolError when the reply
    // body goes past its limit or a range reply is not the range asked for, FileError when a
    // download cannot be written, and Cancelled when `stop` is triggered. HTTP error statuses are
    // replies, not failures.
    S3Reply data(const S3HttpRequest& request, qint64 limit, std::stop_token stop);
    // Without body and file an empty body is sent.
    S3Reply upload(const S3HttpRequest& request, const std::optional<QByteArray>& body,
                   const std::optional<QString>& file, const S3Progress& progress, std::stop_token stop);
    // On 2xx the body goes to the sink (the reply's `written` counts it) and the reply's body is
    // empty; otherwise nothing is written and the first 64 KiB of the error body come back. The
    // progress total of a 206 reply is the size of the whole object.
    // May be called from several threads at once.
    S3Reply download(const S3HttpRequest& request, const S3DownloadSink& sink, const S3Progress& progress,
                     std::stop_token stop);

    // Ends every running request and refuses new ones (they fail with S3NetworkError `cancelled`).
    void invalidate();

    // The transport's half in the network module.
    class Backend {
    public:
        virtual ~Backend() = default;
        virtual S3Reply data(const S3HttpRequest& request, qint64 limit, std::stop_token stop) = 0;
        virtual S3Reply upload(const S3HttpRequest& request, const std::optional<QByteArray>& body,
                               const std::optional<QString>& file, const S3Progress& progress,
                               std::stop_token stop) = 0;
        virtual S3Reply download(const S3HttpRequest& request, const S3DownloadSink& sink,
                                 const S3Progress& progress, std::stop_token stop) = 0;
        virtual void invalidate() = 0;
    };
    struct Setup {
        S3CertificateHandler handler;
        Timeouts timeouts;
    };
    class Factory {
    public:
        virtual std::unique_ptr<Backend> make(const Setup& setup) const = 0;
    };
    static constexpr char moduleEntry[] = "kol_s3_transport";

private:
    NetworkModule::Lazy<Factory, Backend, Setup> backend_;
};

} // namespace kol

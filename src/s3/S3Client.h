#pragma once
// The S3 client: one connection of one S3 browser tab, seen by the browser as a file system. The
// root lists the buckets, "/bucket" is a bucket and every path below it an object key; key
// prefixes ending in "/" are folders. Every request goes through execute(): region choice, the
// signed request, the transport, retries of transient failures, one region correction and the
// French texts of failures.

#include "files/PresignedLinks.h"
#include "files/RemoteFileClient.h"
#include "files/SFTPError.h"
#include "files/TreeDeleting.h"
#include "s3/S3Credentials.h"
#include "s3/S3Endpoint.h"
#include "s3/S3Reply.h"
#include "s3/S3Signer.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace kol {

// A server certificate the system does not trust, or one that differs from the one accepted before.
struct S3CertificateRequest {
    QString host;
    int port = 443;
    QString fingerprint;             // SHA-256 of the certificate, as shown to the user
    std::optional<QString> previous; // the fingerprint accepted before, when the certificate changed
    QString reason;                  // why the system does not trust it

    bool operator==(const S3CertificateRequest&) const = default;
};

// Asked about a certificate the system does not trust; true trusts it. Called on the thread of
// the request, never while a lock is held.
using S3CertificateHandler = std::function<bool(const S3CertificateRequest&)>;
using S3Progress = std::function<void(uint64_t done, std::optional<uint64_t> total)>;

struct S3Timeouts {
    int idleMs = 60'000;              // longest wait for the next bytes
    int requestMs = 6 * 3600 * 1000;  // longest a whole request may take
};

class S3Transport;
struct S3HttpRequest;
namespace S3XML {
struct ListPage;
}

class S3Client : public RemoteFileClient, public TreeDeleting, public PresignedLinks {
public:
    // Waits `delay` before a retry; throws Cancelled when `stop` is triggered meanwhile.
    using Sleeper = std::function<void(std::chrono::milliseconds delay, std::stop_token stop)>;

    struct Configuration {
        S3Endpoint endpoint;
        QString region;          // for requests without a bucket and buckets with no region learnt
        S3Credentials credentials;
        QString startPath;       // "/", "/bucket" or "/bucket/prefix"
        S3CertificateHandler certificateHandler;
        S3Timeouts timeouts;
        Sleeper sleeper;         // empty: a real wait
    };

    // One HTTP request of the client.
    struct Spec {
        QByteArray method;
        std::optional<QString> bucket;  // none for the service itself
        std::optional<QString> key;     // without leading "/"; none for the bucket
        S3QueryPairs query;
        S3Headers headers;              // names in lower case; x-amz-* and content-md5 are signed
        std::optional<QByteArray> body;
        std::optional<QString> file;    // body streamed from this local file
        std::optional<QString> payloadHash;
        S3Progress progress;
        // The body of a success is written into this open file; a sink with a range length asks
        // for that range, and its 416 reply comes back as a reply.
        std::optional<S3DownloadSink> download;
    };

    // The page counter of one paged listing.
    struct ListPaging {
        QSet<QString> tokens;
        int pages = 0;
        // The token of the next page, none when the listing is complete. Throws status 4 on a
        // repeated token, past 2,000 pages, and on a truncated page without a token.
        std::optional<QString> next(const S3XML::ListPage& page, const QString& path);
    };

    static constexpr uint64_t defaultMultipartThreshold = 64ull * 1024 * 1024;
    static constexpr uint64_t defaultMinimumPartSize = 16ull * 1024 * 1024;
    static constexpr int partsInFlight = 4;
    static constexpr uint64_t defaultRangeSize = 8ull * 1024 * 1024;
    static constexpr int rangesInFlight = 8;
    static constexpr int maximumRetries = 3;
    static constexpr int listEntryLimit = 250'000;
    static constexpr int listPageLimit = 2'000;

    // Creates a client and checks that its start location answers: a HEAD on the start bucket,
    // else the bucket list. A refused permission on the start bucket is no failure.
    static std::unique_ptr<S3Client> connect(Configuration configuration, std::stop_token stop);
    ~S3Client() override;

    // The start of the message of the status error raised when the server refuses the keys.
    static QString loginRefused()
    {
        static const QString text =
            QCoreApplication::translate("S3Client", "Clé d'accès ou clé secrète refusée par le serveur.");
        return text;
    }

    // The error of a reply outside 200–299, read through its S3 error document.
    static SFTPError error(const S3Reply& reply, const std::optional<QString>& path);
    // The error of a failed connection; `description` is the transport's own text for `other`.
    static SFTPError error(S3URLError code, const QString& description, const S3Endpoint& endpoint);
    // The region a reply names: its x-amz-bucket-region header, else the Region of its error document.
    static std::optional<QString> regionHint(const S3Reply& reply);
    // The attributes of an object read from the headers of its HEAD reply: size from
    // Content-Length ("+" and digits only), time from Last-Modified; either absent when unreadable.
    static SFTPAttributes objectAttributes(const S3Reply& reply);
    // The part size of a multipart upload of `size` bytes: at most 9,000 parts, whole MiB, never
    // under `minimum`.
    static uint64_t partSize(uint64_t size, uint64_t minimum = defaultMinimumPartSize);

    const Configuration& configuration() const { return configuration_; }
    // The region requests for `bucket` are signed for: the one learnt from the server, else the
    // configuration's.
    QString region(const std::optional<QString>& bucket) const;
    // Sends one request; returns a 2xx reply. Throws SFTPError, Cancelled, or the transport's own
    // errors (a body over its limit, a download not put in place) unchanged.
    S3Reply execute(const Spec& spec, const std::optional<QString>& path, std::stop_token stop);
    // A link that lets anyone download one object until it expires; no request is sent.
    QUrl presignedURL(const QString& path, qint64 lifetime) const override;

    // RemoteFileClient
    void setOnClose(CloseHandler handler) override;
    void close() override;
    QString realPath(const QString& path, std::stop_token stop) override;
    SFTPAttributes stat(const QString& path, bool followLinks, std::stop_token stop) override;
    std::vector<SFTPEntry> list(const QString& path, std::stop_token stop) override;
    void makeDirectory(const QString& path, uint32_t mode, std::stop_token stop) override;
    void removeFile(const QString& path, std::stop_token stop) override;
    void removeDirectory(const QString& path, std::stop_token stop) override;
    void rename(const QString& from, const QString& to, std::stop_token stop) override;
    void renameReplacing(const QString& from, const QString& to, std::stop_token stop) override;
    void setPermissions(const QString& path, uint32_t mode, std::stop_token stop) override;
    void createFile(const QString& path, uint32_t mode, std::stop_token stop) override;
    using RemoteFileClient::download;
    void download(const QString& remote, const QString& local, const ProgressHandler& progress,
                  std::stop_token stop) override;
    void upload(const QString& local, const QString& remote, const ProgressHandler& progress,
                std::stop_token stop) override;
    int parallelTransfers() const override { return 1; }
    using RemoteFileClient::stat;
    using RemoteFileClient::makeDirectory;
    using RemoteFileClient::createFile;
    using RemoteFileClient::upload;

    // TreeDeleting
    void deleteTree(const QString& path, std::stop_token stop) override;

    // Sizes the tests may lower; fixed once requests run.
    uint64_t multipartThreshold = defaultMultipartThreshold;
    uint64_t minimumPartSize = defaultMinimumPartSize;
    uint64_t rangeSize = defaultRangeSize;  // the bytes of one ranged GET of a download

private:
    explicit S3Client(Configuration configuration);

    S3Reply run(S3Transport& transport, const Spec& spec, const std::optional<QString>& path, std::stop_token stop);
    S3HttpRequest build(const Spec& spec, const QString& region) const;
    void wait(int attempt, std::stop_token stop) const;
    std::vector<SFTPEntry> listBuckets(std::stop_token stop);
    S3XML::ListPage listPage(const QString& bucket, const QString& prefix, const std::optional<QString>& token,
                             bool delimited, int maxKeys, const QString& path, std::stop_token stop);
    void deleteKeys(const QList<QString>& keys, const QString& bucket, const QString& path, std::stop_token stop);
    void copyObject(const QString& sourceBucket, const QString& sourceKey, const QString& bucket, const QString& key,
                    const QString& path, std::stop_token stop);
    void multipartUpload(const QString& local, uint64_t size, const QString& bucket, const QString& key,
                         const QString& contentType, const QString& path, const ProgressHandler& progress,
                         std::stop_token stop);
    void abortUpload(const QString& bucket, const QString& key, const QString& uploadId, const QString& path);

    Configuration configuration_;
    CloseHandler onClose_;
    std::unique_ptr<S3Transport> transport_;
    // Aborts of abandoned uploads go out here, so that neither a cancel nor close() leaves
    // invisible, billed parts on the server.
    std::unique_ptr<S3Transport> cleanupTransport_;
    mutable std::mutex lock_;
    QHash<QString, QString> regions_;
};

// A link that lets anyone download one object until it expires, signed in the query form.
// `path` is the browser's "/bucket/key"; `lifetime` is clamped to 1…604,800 seconds. Throws
// SFTPError status 8 without an object or an access key, status 4 "adresse invalide" when no
// valid address can be made.
QUrl presignedURL(const S3Endpoint& endpoint, const S3Credentials& credentials, const QString& region,
                  const QDateTime& now, const QString& path, qint64 lifetime);

} // namespace kol

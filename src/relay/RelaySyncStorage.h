#pragma once
// The device-sync box on the relay: one sealed file per device, listed, read, written and deleted
// over HTTPS. The store remembers each file's last ETag (the SHA-256 of its bytes) and the last
// bytes seen, so an unchanged file is not downloaded twice and a write is conditional on the
// version last seen. When another writer replaced the file in between, it re-reads it and
// overwrites only when the stored file's write counter is lower than ours.
//
// Thread-safe; the lock guards only the two tables, never a network exchange.

#include "crypto/SyncKeyMaterial.h"
#include "relay/RelayTransport.h"
#include "relay/SyncStorage.h"

#include <QHash>
#include <QUrl>
#include <mutex>

namespace kol {

class RelaySyncStorage final : public SyncStorage {
public:
    static constexpr qint64 listLimit = 256 * 1024;
    static constexpr qint64 fileLimit = 4 * 1024 * 1024;
    static constexpr qint64 replyLimit = 64 * 1024;
    static constexpr int maximumFiles = 16;
    // The longest silence of the relay within one exchange before it counts as not answering: the
    // user watches "Synchronisation…" meanwhile.
    static constexpr int requestTimeoutMs = 15'000;
    // A pass asks for every file of the box at once: this many are received side by side, each on
    // a connection and network thread of its own (unless the caller's options name another count).
    static constexpr int lanes = 6;

    // `baseURL` is normally ServiceConfig::configuredAPIBaseURL(); absent or not https, every
    // operation fails with RelayError notConfigured before anything is sent.
    RelaySyncStorage(const SyncKeyMaterial& key, std::optional<QUrl> baseURL, RelayTransport::Options options = {});
    ~RelaySyncStorage() override;

    QString displayName() const override { return displayName_; }
    // The box's valid device files, sorted by name.
    QList<SyncRemoteFile> listFiles(std::stop_token stop = {}) override;
    QByteArray read(const QString& name, std::stop_token stop = {}) override;
    SyncFileBytes readHashed(const QString& name, std::stop_token stop = {}) override;
    SyncFileBytes readCurrent(const QString& name, std::stop_token stop = {}) override;
    void write(const QByteArray& data, const QString& name, std::stop_token stop = {}) override;
    // 404 counts as done.
    void remove(const QString& name, std::stop_token stop = {}) override;
    // A DELETE with "If-Match": the relay answers 412 when the file holds other bytes.
    SyncRemoval removeIfUnchanged(const QString& name, const QString& sha256, std::stop_token stop = {}) override;
    // A PUT with "If-None-Match: *": the relay answers 412 when the file exists.
    bool createOnly(const QByteArray& data, const QString& name, std::stop_token stop = {}) override;

    // The valid device files of a listing reply in the relay's order, and the ETag of each (a later
    // entry of a name wins). Throws RelayError invalidResponse.
    struct Listing {
        QList<SyncRemoteFile> files;
        QHash<QString, QString> etags;
    };
    static Listing parseListing(const QByteArray& body);
    // The ETag a write reply names. Throws RelayError invalidResponse.
    static QString parseWriteReply(const QByteArray& body);

    static RelayError failure(int status, const QByteArray& body);
    // The ETag of a header: trimmed, weak prefix and one pair of quotes removed, lower-cased.
    static std::optional<QString> bareETag(const std::optional<QByteArray>& header);
    // The write counter in a sealed file's header; absent for data shorter than a header.
    static std::optional<uint64_t> counter(const QByteArray& sealed);

private:
    struct Cached {
        QString etag;  // the SHA-256 of the data
        QByteArray data;
    };

    QUrl url(const std::optional<QString>& name) const;
    RelayRequest request(const QByteArray& method, const QUrl& url) const;
    RelayReply put(const QUrl& url, const QByteArray& data, const std::optional<QString>& etag, std::stop_token stop);
    RelayReply sendDelete(const QString& name, const std::optional<QString>& etag, std::stop_token stop);
    std::optional<QString> refreshedETag(const QString& name, const QByteArray& data, std::stop_token stop);
    SyncFileBytes download(const QString& name, std::stop_token stop);

    QString displayName_;
    QString box_;
    QString token_;
    std::optional<QUrl> baseURL_;
    RelayTransport transport_;
    std::mutex lock_;
    QHash<QString, QString> etags_;
    QHash<QString, Cached> cache_;
};

} // namespace kol

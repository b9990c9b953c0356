#include "sync/SyncHasher.h"

#include "crypto/SyncCrypto.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

namespace kol {

namespace {

// Feeds the digest's byte stream to any sink; the keyed and unkeyed digests differ only in the sink
// and in the per-item hash.
template <typename Sink, typename HashOf>
void feedDigest(const std::vector<SyncItem>& items, Sink& sink, HashOf hashOf)
{
    for (const SyncItem& item : items) {
        const QString head = item.id + QLatin1Char('|') + item.type + QLatin1Char('|') + QString::number(item.modified)
            + QLatin1Char('|') + item.device + QLatin1Char('|') + (item.deleted ? QStringLiteral("true") : QStringLiteral("false"))
            + QLatin1Char('|');
        sink.addData(head.toUtf8());
        sink.addData(item.data ? hashOf(*item.data).toUtf8() : QByteArray("-"));
    }
}

} // namespace

SyncHasher::SyncHasher(QByteArray key) : key_(std::move(key)) {}

QByteArray SyncHasher::canonical(const JSONValue& value)
{
    try {
        const std::string text = value.text();
        return QByteArray(text.data(), qsizetype(text.size()));
    } catch (const JSONWriteError&) {
        return {};
    }
}

QString SyncHasher::hash(const JSONValue& value) const
{
    return hexString(QMessageAuthenticationCode::hash(canonical(value), key_, QCryptographicHash::Sha256));
}

QString SyncHasher::digest(const std::vector<SyncItem>& items) const
{
    QMessageAuthenticationCode mac(QCryptographicHash::Sha256, key_);
    feedDigest(items, mac, [this](const JSONValue& data) { return hash(data); });
    return hexString(mac.result());
}

QString SyncHasher::check() const
{
    const QByteArray code = QMessageAuthenticationCode::hash(QByteArrayLiteral("kolvenmark-sync/hash-key-check"), key_,
                                                             QCryptographicHash::Sha256);
    return hexString(code.left(16));
}

QString SyncHasher::legacyHash(const JSONValue& value)
{
    return hexString(QCryptographicHash::hash(canonical(value), QCryptographicHash::Sha256));
}

QString SyncHasher::legacyDigest(const std::vector<SyncItem>& items)
{
    QCryptographicHash sha(QCryptographicHash::Sha256);
    feedDigest(items, sha, [](const JSONValue& data) { return legacyHash(data); });
    return hexString(sha.result());
}

} // namespace kol

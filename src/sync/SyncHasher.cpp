#include "sync/SyncHasher.h"

#include "crypto/SyncCrypto.h"
#include "platform/CryptoLibrary.h"
#include "platform/ParallelFor.h"

#include <QCryptographicHash>
#include <openssl/core_names.h>

#include <memory>
#include <new>

namespace kol {

namespace {

// HMAC-SHA256 through OpenSSL, which uses the processor's SHA instructions: every item of a pass is
// hashed, several MiB in all, and QMessageAuthenticationCode is several times slower at that.
class KeyedSha256 {
public:
    explicit KeyedSha256(const QByteArray& key) : context_(crypto_.EVP_MAC_CTX_new(algorithm()), Free{crypto_})
    {
        char digestName[] = "SHA256";
        const OSSL_PARAM parameters[] = {
            crypto_.OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
            crypto_.OSSL_PARAM_construct_end(),
        };
        if (!context_
            || crypto_.EVP_MAC_init(context_.get(), reinterpret_cast<const unsigned char*>(key.constData()), size_t(key.size()),
                            parameters) != 1)
            throw std::bad_alloc(); // OpenSSL fails here only without memory
    }

    void addData(QByteArrayView bytes)
    {
        if (crypto_.EVP_MAC_update(context_.get(), reinterpret_cast<const unsigned char*>(bytes.data()), size_t(bytes.size()))
            != 1)
            throw std::bad_alloc();
    }

    QByteArray result()
    {
        QByteArray out(EVP_MAX_MD_SIZE, Qt::Uninitialized);
        size_t size = 0;
        if (crypto_.EVP_MAC_final(context_.get(), reinterpret_cast<unsigned char*>(out.data()), &size, size_t(out.size())) != 1)
            throw std::bad_alloc();
        out.resize(qsizetype(size));
        return out;
    }

    static QByteArray hash(QByteArrayView bytes, const QByteArray& key)
    {
        KeyedSha256 mac(key);
        mac.addData(bytes);
        return mac.result();
    }

private:
    EVP_MAC* algorithm() const
    {
        // Fetched once: the lookup takes OpenSSL's global locks.
        static EVP_MAC* const hmac = crypto_.EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        return hmac;
    }
    struct Free {
        const CryptoFunctions& crypto;
        void operator()(EVP_MAC_CTX* context) const { crypto.EVP_MAC_CTX_free(context); }
    };
    const CryptoFunctions& crypto_ = requireCryptoLibrary();
    std::unique_ptr<EVP_MAC_CTX, Free> context_;
};

// Feeds the digest's byte stream to any sink; the keyed and unkeyed digests differ only in the sink
// and in the per-item hash. The items' hashes do not depend on one another, and a pass digests
// several MiB of items: they are computed side by side on the pool (the caller's thread taking
// its share), then fed in order.
template <typename Sink, typename HashOf>
void feedDigest(const std::vector<SyncItem>& items, Sink& sink, HashOf hashOf)
{
    std::vector<QByteArray> hashes(items.size());
    parallelFor(items.size(), [&](size_t i) {
        hashes[i] = items[i].data ? hashOf(*items[i].data).toUtf8() : QByteArray("-");
    });
    for (size_t i = 0; i < items.size(); ++i) {
        const SyncItem& item = items[i];
        const QString head = item.id + QLatin1Char('|') + item.type + QLatin1Char('|') + QString::number(item.modified)
            + QLatin1Char('|') + item.device + QLatin1Char('|') + (item.deleted ? QStringLiteral("true") : QStringLiteral("false"))
            + QLatin1Char('|');
        sink.addData(head.toUtf8());
        sink.addData(hashes[i]);
    }
}

} // namespace

SyncHasher::SyncHasher(QByteArray key) : key_(std::move(key)) {}

QByteArray SyncHasher::canonical(const JSONValue& value)
{
    try {
        QByteArray text;
        JSONTextWriter(text).value(value);
        return text;
    } catch (const JSONWriteError&) {
        return {};
    }
}

QString SyncHasher::hash(const JSONValue& value) const
{
    return hexString(KeyedSha256::hash(canonical(value), key_));
}

QString SyncHasher::digest(const std::vector<SyncItem>& items) const
{
    KeyedSha256 mac(key_);
    feedDigest(items, mac, [this](const JSONValue& data) { return hash(data); });
    return hexString(mac.result());
}

QString SyncHasher::check() const
{
    const QByteArray code = KeyedSha256::hash("kolvenmark-sync/hash-key-check", key_);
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

#include "relay/RelayWire.h"

#include "model/Json.h"

#include "crypto/SyncCrypto.h"

#include <QRegularExpression>
#include <nlohmann/json.hpp>
#include <new>
#include <openssl/evp.h>

namespace kol::RelayWire {

std::optional<QDateTime> parseDate(const QString& text)
{
    static const QRegularExpression shape(QStringLiteral(
        R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{1,9})?(Z|[+-]\d{2}:\d{2})$)"));
    if (!shape.match(text).hasMatch())
        return std::nullopt;
    QString normalized = text;
    // Qt reads at most milliseconds: further digits of the fraction are dropped.
    static const QRegularExpression longFraction(QStringLiteral(R"((\.\d{3})\d+)"));
    normalized.replace(longFraction, QStringLiteral("\\1"));
    const QDateTime date = QDateTime::fromString(normalized, Qt::ISODateWithMs);
    if (!date.isValid())
        return std::nullopt;
    return date.toUTC();
}

QString sha256Hex(QByteArrayView data)
{
    Sha256 digest;
    digest.add(data);
    return digest.hex();
}

// Every box file is hashed on each read, so this takes OpenSSL's digest, which uses the processor's
// SHA instructions: several times faster than QCryptographicHash on large files.
struct Sha256::Context {
    struct Free {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> state{EVP_MD_CTX_new()};
};

Sha256::Sha256() : context_(std::make_unique<Context>())
{
    restart();
}

Sha256::~Sha256() = default;

void Sha256::restart()
{
    // OpenSSL fails here only without memory.
    if (!context_->state || EVP_DigestInit_ex(context_->state.get(), EVP_sha256(), nullptr) != 1)
        throw std::bad_alloc();
}

void Sha256::add(QByteArrayView data)
{
    if (!data.isEmpty() && EVP_DigestUpdate(context_->state.get(), data.data(), size_t(data.size())) != 1)
        throw std::bad_alloc();
}

QString Sha256::hex()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(context_->state.get(), digest, &size) != 1)
        throw std::bad_alloc();
    return hexString(QByteArrayView(reinterpret_cast<const char*>(digest), qsizetype(size)));
}

bool isLowerHex(const QString& text, qsizetype length)
{
    if (text.size() != length)
        return false;
    for (const QChar c : text)
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    return true;
}

std::optional<QByteArray> strippedETag(const std::optional<QByteArray>& header)
{
    if (!header)
        return std::nullopt;
    QByteArray text = *header;
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove(0, 1);
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t'))
        text.chop(1);
    if (text.isEmpty())
        return std::nullopt;
    if (text.startsWith("W/"))
        text.remove(0, 2);
    return text;
}

std::optional<QString> errorCode(const QByteArray& body)
{
    return json::stringMemberOf(body, "error");
}

} // namespace kol::RelayWire

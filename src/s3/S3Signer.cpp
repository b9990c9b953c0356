/*
 * Turns a request description into Signature Version 4 headers and offers the single steps to
 * callers that sign in another form. sign settles the payload hash, selects and canonicalises the
 * headers and assembles the canonical request; signature hashes that text, ties it to time and
 * scope, and keys it with signingKey. The order of the joined pieces is fixed by the protocol,
 * because the server rebuilds the same text to compare. The crypto functions are reached through
 * requireCryptoLibrary, and the only state kept is the cached hash of an empty payload.
 */
#include "s3/S3Signer.h"

#include "platform/CryptoLibrary.h"
#include "platform/Error.h"

#include <QTimeZone>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace kol::S3Signer {
namespace {

bool unreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'
        || c == '.' || c == '_' || c == '~';
}

// Collapses every run of spaces and tabs to one space and drops them at both ends; line breaks stay.
QString foldBlanks(const QString& value)
{
    QString out;
    out.reserve(value.size());
    bool pending = false;
    for (QChar c : value) {
        if (c == u' ' || c == u'\t') {
            // A blank is only remembered here and written when a later character arrives, which
            // drops trailing ones; while out is still empty nothing is remembered, which drops
            // leading ones. " a \t b " gives "a b".
            pending = !out.isEmpty();
            continue;
        }
        if (pending)
            out += u' ';
        pending = false;
        out += c;
    }
    return out;
}

// One SHA-256 run: construct, add the data in order, finish once. crypto must stay declared before
// ctx, because members are initialised in that order and ctx is created through it.
struct DigestContext {
    const CryptoFunctions& crypto = requireCryptoLibrary();
    EVP_MD_CTX* ctx = crypto.EVP_MD_CTX_new();
    DigestContext() { crypto.EVP_DigestInit_ex(ctx, crypto.EVP_sha256(), nullptr); }
    ~DigestContext() { crypto.EVP_MD_CTX_free(ctx); }
    void add(const void* data, size_t size) { crypto.EVP_DigestUpdate(ctx, data, size); }
    QByteArray finish()
    {
        // The buffer has room for the largest digest and is cut to the size reported, 32 bytes for
        // SHA-256.
        QByteArray out(EVP_MAX_MD_SIZE, Qt::Uninitialized);
        unsigned size = 0;
        crypto.EVP_DigestFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()), &size);
        out.resize(int(size));
        return out;
    }
};

} // namespace

// Works on UTF-8 bytes, not characters, so "é" becomes %C3%A9. "a b/c" gives a%20b/c with
// keepSlash and a%20b%2Fc without.
QString encode(const QString& text, bool keepSlash)
{
    static const char digits[] = "0123456789ABCDEF";
    const QByteArray bytes = text.toUtf8();
    QString out;
    out.reserve(bytes.size() * 3);
    for (char raw : bytes) {
        const auto c = static_cast<unsigned char>(raw);
        if (unreserved(c) || (keepSlash && c == '/')) {
            out += QLatin1Char(char(c));
        } else {
            out += u'%';
            out += QLatin1Char(digits[c >> 4]);
            out += QLatin1Char(digits[c & 0xF]);
        }
    }
    return out;
}

// Pairs are encoded before they are sorted, because the protocol orders the encoded text. An empty
// value still yields "name=".
QString canonicalQuery(const S3QueryPairs& pairs)
{
    QList<QPair<QString, QString>> encoded;
    encoded.reserve(pairs.size());
    for (const auto& [name, value] : pairs)
        encoded.append({encode(name, false), encode(value, false)});
    // Encoded texts are plain ASCII, so comparing UTF-16 code units is byte order.
    std::stable_sort(encoded.begin(), encoded.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first)
            return a.first < b.first;
        return a.second < b.second;
    });
    QStringList parts;
    parts.reserve(encoded.size());
    for (const auto& [name, value] : encoded)
        parts.append(name + u'=' + value);
    return parts.join(u'&');
}

CanonicalHeaders canonicalHeaders(const S3Headers& headers)
{
    QList<QPair<QString, QString>> lines;
    lines.reserve(headers.size());
    for (const auto& [name, value] : headers)
        lines.append({name.toLower(), foldBlanks(value)});
    std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    CanonicalHeaders result;
    QStringList names;
    for (const auto& [name, value] : lines) {
        // Each line, the last included, ends with a line break; sign adds one more, which makes
        // the empty line the protocol wants before the header names.
        result.block += name + u':' + value + u'\n';
        names.append(name);
    }
    result.names = names.join(u';');
    return result;
}

// Both texts come from one UTC instant, so the day in the scope agrees with the timestamp: 23:30
// on 5 March 2024 at UTC-2 gives 20240306T013000Z and day 20240306.
Timestamps timestamps(const QDateTime& instant)
{
    const QDateTime utc = instant.toTimeZone(QTimeZone::utc());
    Timestamps result;
    result.day = utc.date().toString(QStringLiteral("yyyyMMdd"));
    result.amz = result.day + u'T' + utc.time().toString(QStringLiteral("HHmmss")) + u'Z';
    return result;
}

QByteArray hmac(const QByteArray& key, const QString& message)
{
    const QByteArray data = message.toUtf8();
    QByteArray out(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned size = 0;
    const CryptoFunctions& crypto = requireCryptoLibrary();
    crypto.HMAC(crypto.EVP_sha256(), key.constData(), int(key.size()), reinterpret_cast<const unsigned char*>(data.constData()),
         size_t(data.size()), reinterpret_cast<unsigned char*>(out.data()), &size);
    out.resize(int(size));
    return out;
}

// Each HMAC result is the key of the next step, in the fixed order day, region, service,
// terminator. The derived key therefore fits one day and one region only.
QByteArray signingKey(const SecretText& secret, const QString& day, const QString& region)
{
    QByteArray first = QByteArrayLiteral("AWS4");
    first.append(secret.utf8().data(), qsizetype(secret.utf8().size()));
    QByteArray key = hmac(first, day);
    // This buffer holds the secret in the clear, so it is overwritten as soon as the first step
    // has used it.
    wipeBytes(first.data(), size_t(first.size()));
    key = hmac(key, region);
    key = hmac(key, QStringLiteral("s3"));
    return hmac(key, QStringLiteral("aws4_request"));
}

QString hex(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

QString sha256Hex(const QByteArray& bytes)
{
    DigestContext digest;
    digest.add(bytes.constData(), size_t(bytes.size()));
    return hex(digest.finish());
}

const QString& emptyPayloadHash()
{
    static const QString hash = sha256Hex(QByteArray());
    return hash;
}

QString sha256Hex(const QString& file, std::optional<std::pair<uint64_t, uint64_t>> range)
{
    constexpr uint64_t block = 1 << 20;
    const QByteArray path = file.toLocal8Bit();
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw FileError(errno, file);
    // Closed on every way out; an error while closing a file only read changes nothing.
    const std::unique_ptr<const int, void (*)(const int*)> closer(&fd, [](const int* f) { ::close(*f); });
    // Without a range the count is practically unlimited and the loop stops at the end of the
    // file. An empty or reversed range gives 0, skips the loop and yields the hash of no data.
    uint64_t wanted = UINT64_MAX;
    if (range) {
        wanted = range->second > range->first ? range->second - range->first : 0;
        if (::lseek(fd, off_t(range->first), SEEK_SET) < 0)
            throw FileError(errno, file);
    }
    DigestContext digest;
    std::unique_ptr<char[]> buffer(new char[block]);
    while (wanted > 0) {
        // The request is cut to what is left: for [0, 1572864) a full first read of 1048576 bytes
        // is followed by one of at most 524288.
        const ssize_t got = ::read(fd, buffer.get(), size_t(std::min(block, wanted)));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw FileError(errno, file);
        }
        if (got == 0)
            break;
        digest.add(buffer.get(), size_t(got));
        wanted -= uint64_t(got);
    }
    return hex(digest.finish());
}

QString credentialScope(const QString& day, const QString& region)
{
    return day + u'/' + region + QStringLiteral("/s3/aws4_request");
}

QString signature(const QString& canonicalRequest, const Timestamps& time, const QString& region,
                  const SecretText& secret)
{
    const QString toSign = QStringLiteral("AWS4-HMAC-SHA256\n") + time.amz + u'\n'
        + credentialScope(time.day, region) + u'\n' + sha256Hex(canonicalRequest.toUtf8());
    QByteArray key = signingKey(secret, time.day, region);
    const QString result = hex(hmac(key, toSign));
    wipeBytes(key.data(), size_t(key.size()));
    return result;
}

Signed sign(const Request& request, const QString& region, const S3Credentials& credentials, const QDateTime& now)
{
    Signed result;
    if (credentials.accessKey.isEmpty())
        return result;
    const Timestamps time = timestamps(now);
    // A hash computed by the caller wins over a body in memory; with neither, the payload counts
    // as empty.
    const QString payload = request.payloadHash ? *request.payloadHash
        : request.body                          ? sha256Hex(*request.body)
                                                : emptyPayloadHash();
    // The host is signed but not returned in result.headers, so the request must go out with
    // exactly this Host value. The x-amz- and content-md5 headers added below must also be sent as
    // signed.
    S3Headers signedHeaders{{QStringLiteral("host"), request.hostHeader},
                            {QStringLiteral("x-amz-date"), time.amz},
                            {QStringLiteral("x-amz-content-sha256"), payload}};
    for (const auto& header : request.headers) {
        if (header.first.startsWith(QLatin1String("x-amz-")) || header.first == QLatin1String("content-md5"))
            signedHeaders.append(header);
    }
    const CanonicalHeaders canonical = canonicalHeaders(signedHeaders);
    result.canonicalRequest = request.method + u'\n' + request.encodedPath + u'\n' + canonicalQuery(request.query)
        + u'\n' + canonical.block + u'\n' + canonical.names + u'\n' + payload;
    const QString signatureText = signature(result.canonicalRequest, time, region, credentials.secretKey);
    result.headers = {{QStringLiteral("x-amz-date"), time.amz},
                      {QStringLiteral("x-amz-content-sha256"), payload},
                      {QStringLiteral("Authorization"),
                       QStringLiteral("AWS4-HMAC-SHA256 Credential=") + credentials.accessKey + u'/'
                           + credentialScope(time.day, region) + QStringLiteral(", SignedHeaders=") + canonical.names
                           + QStringLiteral(", Signature=") + signatureText}};
    return result;
}

} // namespace kol::S3Signer

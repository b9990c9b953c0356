/*
 * Puts length and readiness checks in front of C functions that take bare pointers, and turns
 * their status codes into `CryptoError`. `encrypt` and `encryptInPlace` share `seal` and differ
 * only in where the output lies, while `decrypt` and `hkdf` make their own checks. Each of these
 * asks `isReady` first, so a library that did not start is reported before a wrong length.
 * `randomBytes` and the hexadecimal helpers throw no `CryptoError`: they signal failure through an
 * empty or absent result.
 */
#include "crypto/SyncCrypto.h"

#include "crypto/kolvenmark_sodium.h"
#include "model/Text.h"

#include <mutex>

namespace kol::SyncCrypto {

QString codeName(CryptoErrorCode code)
{
    switch (code) {
    case CryptoErrorCode::unavailable:
        return QStringLiteral("unavailable");
    case CryptoErrorCode::authenticationFailed:
        return QStringLiteral("authenticationFailed");
    case CryptoErrorCode::invalidLength:
        return QStringLiteral("invalidLength");
    }
    // Reached only by a value outside the enumerators; without a `default`, a compiler can warn
    // when a new code is not handled above.
    return {};
}

CryptoError::CryptoError(CryptoErrorCode code) : Error(codeName(code)), code_(code) {}

// The local static is initialised once even when several threads make the first call together.
bool isReady()
{
    // A failed start is not retried: every later call reports the layer unavailable until restart.
    static const bool ready = kol_sodium_init() == 0;
    return ready;
}

static const unsigned char* bytes(QByteArrayView view)
{
    return reinterpret_cast<const unsigned char*>(view.data());
}

// Checks and seals `length` bytes of `message` into `out` (which may be `message` itself).
static void seal(unsigned char* out, const unsigned char* message, qsizetype length, QByteArrayView key,
                 QByteArrayView nonce, QByteArrayView associated)
{
    if (!isReady())
        throw CryptoError(CryptoErrorCode::unavailable);
    // The C call receives key and nonce without their sizes, so a shorter view would be read past
    // its end.
    if (key.size() != keySize || nonce.size() != nonceSize)
        throw CryptoError(CryptoErrorCode::invalidLength);
    const int status = kol_xchacha20poly1305_encrypt(out, message, uint64_t(length), bytes(associated),
                                                     uint64_t(associated.size()), bytes(nonce), bytes(key));
    if (status != 0)
        throw CryptoError(CryptoErrorCode::unavailable);
}

QByteArray encrypt(QByteArrayView plaintext, QByteArrayView key, QByteArrayView nonce, QByteArrayView associated)
{
    // Left uninitialised because sealing fills it: 100 bytes of plaintext give 116, the last 16
    // being the tag.
    QByteArray out(plaintext.size() + tagSize, Qt::Uninitialized);
    seal(reinterpret_cast<unsigned char*>(out.data()), bytes(plaintext), plaintext.size(), key, nonce, associated);
    return out;
}

void encryptInPlace(char* buffer, qsizetype length, QByteArrayView key, QByteArrayView nonce, QByteArrayView associated)
{
    // One pointer serves as input and output. The room for the tag after `length` cannot be
    // checked from here.
    auto* data = reinterpret_cast<unsigned char*>(buffer);
    seal(data, data, length, key, nonce, associated);
}

QByteArray decrypt(QByteArrayView sealed, QByteArrayView key, QByteArrayView nonce, QByteArrayView associated)
{
    if (!isReady())
        throw CryptoError(CryptoErrorCode::unavailable);
    // The minimum keeps the size computed below from going negative; exactly 16 bytes is a sealed
    // empty plaintext.
    if (key.size() != keySize || nonce.size() != nonceSize || sealed.size() < tagSize)
        throw CryptoError(CryptoErrorCode::invalidLength);
    QByteArray out(sealed.size() - tagSize, Qt::Uninitialized);
    const int status = kol_xchacha20poly1305_decrypt(reinterpret_cast<unsigned char*>(out.data()), bytes(sealed),
                                                     uint64_t(sealed.size()), bytes(associated),
                                                     uint64_t(associated.size()), bytes(nonce), bytes(key));
    // Any nonzero status counts as a failed tag, and the throw discards `out`, so no unverified
    // bytes reach the caller.
    if (status != 0)
        throw CryptoError(CryptoErrorCode::authenticationFailed);
    return out;
}

QByteArray hkdf(QByteArrayView key, const QString& info, qsizetype length)
{
    if (!isReady())
        throw CryptoError(CryptoErrorCode::unavailable);
    // HKDF-SHA256 can yield at most 255 blocks of 32 bytes, which is 8160.
    if (key.isEmpty() || length < 1 || length > hkdfMaxLength)
        throw CryptoError(CryptoErrorCode::invalidLength);
    // A named local keeps the UTF-8 bytes alive while the C call reads them through a bare
    // pointer.
    const QByteArray infoBytes = info.toUtf8();
    QByteArray out(length, '\0');
    const int status = kol_hkdf_sha256(reinterpret_cast<unsigned char*>(out.data()), uint64_t(length), bytes(key),
                                       uint64_t(key.size()), nullptr, 0, bytes(infoBytes),
                                       uint64_t(infoBytes.size()));
    if (status != 0)
        throw CryptoError(CryptoErrorCode::unavailable);
    return out;
}

QByteArray randomBytes(qsizetype count)
{
    // Callers have to test for an empty result before using it as a key or nonce, since nothing is
    // thrown.
    if (count < 1 || !isReady())
        return {};
    QByteArray out(count, '\0');
    if (kol_random_bytes(reinterpret_cast<unsigned char*>(out.data()), uint64_t(count)) != 0)
        return {};
    return out;
}

} // namespace kol::SyncCrypto

namespace kol {

std::optional<QByteArray> bytesFromHex(QByteArrayView utf8)
{
    if (utf8.size() % 2 != 0)
        return std::nullopt;
    QByteArray out(utf8.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < out.size(); ++i) {
        const int high = Text::hexDigitValue(static_cast<unsigned char>(utf8[2 * i]));
        const int low = Text::hexDigitValue(static_cast<unsigned char>(utf8[2 * i + 1]));
        // A negative digit value marks a byte that is no hexadecimal digit; the partly filled
        // `out` is dropped.
        if (high < 0 || low < 0)
            return std::nullopt;
        // For "3f", high is 3 and low is 15, so 3 << 4 | 15 gives 63.
        out[i] = char(high << 4 | low);
    }
    return out;
}

// The temporary UTF-8 array lives until the full expression ends, and the result owns its own
// bytes.
std::optional<QByteArray> bytesFromHex(const QString& text) { return bytesFromHex(QByteArrayView(text.toUtf8())); }

QString hexString(QByteArrayView bytes)
{
    static const char digits[] = "0123456789abcdef";
    QString out(bytes.size() * 2, Qt::Uninitialized);
    QChar* write = out.data();
    for (const char byte : bytes) {
        // Where `char` is signed, a byte such as 0xa7 is negative and its shift would index before
        // `digits`; unsigned, it gives 10 and 7, written "a7".
        const auto value = static_cast<unsigned char>(byte);
        *write++ = QLatin1Char(digits[value >> 4]);
        *write++ = QLatin1Char(digits[value & 0x0f]);
    }
    return out;
}

} // namespace kol

#pragma once
// The checked front end of the crypto layer: sealing and opening with XChaCha20-Poly1305, HKDF-SHA256
// without salt and random bytes, plus the hexadecimal form of bytes. Sync and team sharing both use
// it; team code also calls the C layer (crypto/kolvenmark_sodium.h) for salted HKDF and Argon2id.
// The errors carry no user text: each caller turns them into its own.

#include "platform/Error.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>

namespace kol::SyncCrypto {

enum class CryptoErrorCode {
    unavailable,          // libsodium could not start, or one of its calls failed
    authenticationFailed, // the tag does not verify
    invalidLength,        // a key, nonce, sealed input or output length of the wrong size
};

class CryptoError : public Error {
public:
    explicit CryptoError(CryptoErrorCode code);
    CryptoErrorCode code() const { return code_; }
    bool operator==(const CryptoError& other) const { return code_ == other.code_; }

private:
    CryptoErrorCode code_;
};

// The case name ("unavailable", …): the text form the callers record.
QString codeName(CryptoErrorCode code);

inline constexpr qsizetype keySize = 32;
inline constexpr qsizetype nonceSize = 24;
inline constexpr qsizetype tagSize = 16;
inline constexpr qsizetype hkdfMaxLength = 8160;

// True once libsodium started; settled on first use for the life of the process.
bool isReady();

// Ciphertext followed by the 16-byte tag; the nonce and associated data are the caller's to keep.
QByteArray encrypt(QByteArrayView plaintext, QByteArrayView key, QByteArrayView nonce, QByteArrayView associated);
// The same sealing done where the plaintext lies: its `length` bytes at `buffer` become ciphertext
// and the tag follows them, so the buffer needs room for length + 16 bytes. Large plaintexts that
// hold secrets are sealed this way, leaving no copy of them behind.
void encryptInPlace(char* buffer, qsizetype length, QByteArrayView key, QByteArrayView nonce, QByteArrayView associated);
QByteArray decrypt(QByteArrayView sealed, QByteArrayView key, QByteArrayView nonce, QByteArrayView associated);
// HKDF-SHA256 without salt; `info` is used as its UTF-8 bytes. 1 to 8160 bytes.
QByteArray hkdf(QByteArrayView key, const QString& info, qsizetype length);
// `count` random bytes; empty when count < 1 or libsodium is not ready.
QByteArray randomBytes(qsizetype count);

} // namespace kol::SyncCrypto

namespace kol {

// Bytes from hexadecimal text (its UTF-8 bytes, digits of either case, no separators): absent on an
// odd count or any other byte; the empty text gives empty bytes.
std::optional<QByteArray> bytesFromHex(QByteArrayView utf8);
std::optional<QByteArray> bytesFromHex(const QString& text);
// Two lower-case digits per byte, high nibble first.
QString hexString(QByteArrayView bytes);

} // namespace kol

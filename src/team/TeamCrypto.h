#pragma once
// Every primitive of team sharing beyond the sealing of the sync crypto layer: X25519 agreement that
// refuses weak secrets, Ed25519 signatures over a context, salted HKDF, Argon2id, SHA-256 over
// several parts, the per-member key envelope carrying the epoch keys, and the relay address of a box.
// All functions are pure and thread-safe. Decryption failures keep SyncCrypto's error.

#include "platform/Error.h"
#include "relay/TeamStorage.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>

namespace kol::TeamCrypto {

enum class CryptoErrorCode {
    invalidKey,        // a secret or seed is not a usable 32-byte key
    weakSharedSecret,  // an agreement failed or gave an unusable secret
    malformed,         // lengths, parameters, an undecodable key map, or the libsodium layer failed
};

// No user text: callers turn it into their own error or reader issue.
class CryptoError : public Error {
public:
    explicit CryptoError(CryptoErrorCode code);
    CryptoErrorCode code() const { return code_; }
    bool operator==(const CryptoError& other) const { return code_ == other.code_; }

private:
    CryptoErrorCode code_;
};

inline constexpr qsizetype keySize = 32;
inline constexpr qsizetype signatureSize = 64;
inline constexpr qsizetype memberIDSize = 16;
inline constexpr qsizetype folderIDSize = 16;
inline constexpr qint64 maxEpoch = 0xFFFFFFFFLL;

// Epoch (1 to 2^32 - 1) to its 32-byte key. Wider keys let a bad epoch be refused, not truncated.
using KeyMap = std::map<qint64, QByteArray>;

// "kolvenmark-team/v1/file" and "kolvenmark-team/v1/journal-entry".
const QByteArray& fileContext();
const QByteArray& entryContext();

// 32 random bytes. Throws malformed when libsodium is not ready: an empty key would give every new
// identity the same keys, hence the same member id.
QByteArray randomKey();

QByteArray encryptionPublicKey(QByteArrayView secret);  // invalidKey
QByteArray signingPublicKey(QByteArrayView seed);       // invalidKey
// Throws weakSharedSecret on any failure, including an all-zero result.
QByteArray sharedSecret(QByteArrayView secret, QByteArrayView publicKey);
// The weak-secret rule: exactly 32 bytes, not all zero (and never usable without libsodium).
bool isUsableSharedSecret(QByteArrayView shared);

// HKDF-SHA256, extract with `salt` (may be empty), expand with `info`'s bytes. malformed on an empty
// key, a length outside 1...8160 or a failed layer.
QByteArray hkdf(QByteArrayView key, QByteArrayView salt, QByteArrayView info, qsizetype length);
// Argon2id 1.3. malformed on an empty password, a salt other than 16 bytes, a length below 16, or a
// failure of the layer (memory refused).
QByteArray argon2id(QByteArrayView password, QByteArrayView salt, uint64_t opsLimit, uint64_t memLimit,
                    qsizetype length);
// Throws std::runtime_error when libsodium cannot be opened: a digest has no result without it.
QByteArray sha256(std::initializer_list<QByteArrayView> parts);

// Ed25519 over context ‖ data. invalidKey for a seed other than 32 bytes.
QByteArray sign(QByteArrayView data, QByteArrayView context, QByteArrayView seed);
// False, never a throw, for a signature other than 64 bytes, an unusable key or a bad signature.
bool verify(QByteArrayView data, QByteArrayView signature, QByteArrayView context, QByteArrayView signingKey);

// u16 count, then (u32 epoch, key) in ascending epoch order. malformed for more than 65,535 entries
// or an epoch outside 1...2^32 - 1.
QByteArray encodeKeys(const KeyMap& keys);
// malformed: shorter than 2 bytes, length not 2 + 36·n, epoch 0, or an epoch seen twice.
KeyMap decodeKeys(QByteArrayView data);

// The key envelope of one recipient: ephemeral public key ‖ sealed key map. A fresh ephemeral key per
// call; the second form takes it given, so independent implementations can be compared byte for byte.
QByteArray seal(const KeyMap& keys, QByteArrayView folderID, qint64 epoch, QByteArrayView memberID,
                QByteArrayView recipientKey);
QByteArray seal(const KeyMap& keys, QByteArrayView folderID, qint64 epoch, QByteArrayView memberID,
                QByteArrayView recipientKey, QByteArrayView ephemeralSecret);
// malformed for 48 bytes or fewer or an epoch out of range; SyncCrypto's authenticationFailed when
// the envelope is not this member's, for this folder and epoch.
KeyMap open(QByteArrayView sealed, QByteArrayView folderID, qint64 epoch, QByteArrayView memberID,
            QByteArrayView encryptionSecret);

// The box of a folder's 32-byte relay secret; none for an empty secret.
std::optional<RelayAddress> relayAddress(QByteArrayView secret);
// The same construction with other HKDF labels (an invitation box).
std::optional<RelayAddress> relayAddress(QByteArrayView secret, const QString& idLabel, const QString& tokenLabel);

} // namespace kol::TeamCrypto

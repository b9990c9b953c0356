#pragma once
// Everything device sync needs, derived from the one 32-byte sync secret: the key that seals the
// sync files, the key id written in their header, and the relay box id and bearer token. Nothing of
// it is stored; it is derived again whenever a key material is built.

#include <QByteArray>
#include <QString>

namespace kol {

class SyncKeyMaterial {
public:
    // Throws SyncCrypto::CryptoError: invalidLength unless the secret has 32 bytes, unavailable when
    // libsodium is not ready.
    explicit SyncKeyMaterial(const QByteArray& secret);

    const QByteArray& secret() const { return secret_; }
    const QByteArray& encryptionKey() const { return encryptionKey_; }
    const QByteArray& keyID() const { return keyID_; }          // 8 bytes; a key's identity
    const QString& relayBoxID() const { return relayBoxID_; }   // 32 lower-case hex characters
    const QString& relayToken() const { return relayToken_; }   // 43 characters of unpadded base64url

    bool operator==(const SyncKeyMaterial&) const = default;

private:
    QByteArray secret_;
    QByteArray encryptionKey_;
    QByteArray keyID_;
    QString relayBoxID_;
    QString relayToken_;
};

} // namespace kol

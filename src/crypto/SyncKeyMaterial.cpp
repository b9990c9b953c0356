/*
 * Checks the length, then derives four values from the secret with HKDF, each under a context
 * string of its own, so that the same secret gives the same values each time while none of them
 * equals the secret.
 */
#include "crypto/SyncKeyMaterial.h"

#include "crypto/SyncCrypto.h"

namespace kol {

SyncKeyMaterial::SyncKeyMaterial(const QByteArray& secret)
{
    using namespace SyncCrypto;
    if (secret.size() != 32)
        throw CryptoError(CryptoErrorCode::invalidLength);
    encryptionKey_ = hkdf(secret, QStringLiteral("kolvenmark-sync/v1/encryption"), 32);
    keyID_ = hkdf(secret, QStringLiteral("kolvenmark-sync/v1/key-id"), 8);
    relayBoxID_ = hexString(hkdf(secret, QStringLiteral("kolvenmark-sync/v1/relay-id"), 16));
    relayToken_ = QString::fromLatin1(hkdf(secret, QStringLiteral("kolvenmark-sync/v1/relay-token"), 32)
                                          .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    secret_ = secret;
}

} // namespace kol

/*
 * Decides whether the bytes of an update feed carry a valid Ed25519 signature, using libsodium
 * functions looked up at run time. A caller takes the signature text from the reply with header()
 * and gives it to verify(), which decodes it and checks it over the unparsed body. Missing or
 * malformed input gives an absent value or false, not an exception.
 */
#include "updates/FeedSignature.h"

#include "crypto/SodiumLibrary.h"

namespace kol::FeedSignature {

std::optional<QByteArray> header(const QList<QPair<QByteArray, QByteArray>>& headers)
{
    for (const auto& [name, value] : headers)
        if (name.compare(headerName, Qt::CaseInsensitive) == 0)
            return value;
    return std::nullopt;
}

std::optional<QByteArray> decode(const QByteArray& value)
{
    const SodiumFunctions* sodium = sodiumLibrary();
    if (!sodium)
        return std::nullopt;
    // The spare byte leaves room for a 65-byte value, which the length test below then refuses.
    unsigned char bytes[crypto_sign_BYTES + 1];
    size_t length = 0;
    const char* end = nullptr;
    if (sodium->sodium_base642bin(bytes, sizeof bytes, value.constData(), size_t(value.size()), nullptr, &length, &end,
                                  sodium_base64_VARIANT_ORIGINAL)
            != 0
        || end != value.constData() + value.size() || length != crypto_sign_BYTES)
        return std::nullopt;
    return QByteArray(reinterpret_cast<const char*>(bytes), crypto_sign_BYTES);
}

bool verify(const std::optional<QByteArray>& signature, const QByteArray& body, const std::optional<QByteArray>& key)
{
    // Without libsodium no feed is believed.
    const SodiumFunctions* sodium = sodiumLibrary();
    // The key's length is checked first because crypto_sign_verify_detached takes a bare pointer
    // and reads 32 bytes from it.
    if (!signature || !key || key->size() != crypto_sign_PUBLICKEYBYTES || !sodium)
        return false;
    const auto bytes = decode(*signature);
    if (!bytes)
        return false;
    return sodium->crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(bytes->constData()),
                                               reinterpret_cast<const unsigned char*>(body.constData()),
                                               static_cast<unsigned long long>(body.size()),
                                               reinterpret_cast<const unsigned char*>(key->constData()))
        == 0;
}

} // namespace kol::FeedSignature

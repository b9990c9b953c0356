// Sealed sync files come from other devices through the relay: decoding any bytes must end in a
// document or a SyncFileError, and a document read must seal and read back as itself.
#include "crypto/SyncFileCodec.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The seeds are sealed under this secret: 32 bytes of 0x42.
    static const kol::SyncKeyMaterial key(QByteArray(32, 0x42));
    const QByteArrayView file(reinterpret_cast<const char*>(data), qsizetype(size));
    kol::SyncFileCodec::Decoded decoded;
    try {
        decoded = kol::SyncFileCodec::decode(file, key, QStringLiteral("0123456789abcdef0123456789abcdef.kolsync"));
    } catch (const kol::SyncFileError&) {
        return 0;
    }
    const QByteArray again = kol::SyncFileCodec::encode(decoded.document, key, decoded.header.nonce);
    if (!(kol::SyncFileCodec::decode(again, key).document == decoded.document))
        std::abort();
    return 0;
}

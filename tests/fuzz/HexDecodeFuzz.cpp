// Hexadecimal texts come from stored keys and box listings: decoding any bytes gives bytes or
// nothing, and what decodes is the input's own digits.
#include "crypto/SyncCrypto.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView text(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<QByteArray> bytes = kol::bytesFromHex(text);
    if (!bytes)
        return 0;
    if (bytes->size() * 2 != text.size() || kol::hexString(*bytes) != QString::fromLatin1(text.toByteArray().toLower()))
        std::abort();
    return 0;
}

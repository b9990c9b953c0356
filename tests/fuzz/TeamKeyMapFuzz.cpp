// The key map inside an envelope: decoding any bytes must end in a map or malformed, and a map
// read must encode back into the same bytes.
#include "team/TeamCrypto.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    kol::TeamCrypto::KeyMap keys;
    try {
        keys = kol::TeamCrypto::decodeKeys(bytes);
    } catch (const kol::TeamCrypto::CryptoError& error) {
        if (error.code() != kol::TeamCrypto::CryptoErrorCode::malformed)
            std::abort();
        return 0;
    }
    if (kol::TeamCrypto::encodeKeys(keys) != bytes)
        std::abort();
    return 0;
}

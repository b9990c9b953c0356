// The key map inside an envelope: decoding any bytes must end in a map or malformed, and a map read
// must encode (in ascending epochs, whatever order it was read in) into bytes that read as itself.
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
    const QByteArray encoded = kol::TeamCrypto::encodeKeys(keys);
    if (encoded.size() != bytes.size() || kol::TeamCrypto::decodeKeys(encoded) != keys)
        std::abort();
    return 0;
}

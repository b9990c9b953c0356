// Item contents from other devices and team boxes are free JSON: reading any text must end in a
// value or a DecodeError, give exactly what the reader built on nlohmann::json's parser gives, and
// a value read must write and read back as itself.
// Inputs up to 10 KiB, the size of the sync documents among the seeds (up to 9 KB).
// libFuzzer options: -max_len=10240
#include "../support/JSONOracle.h"
#include "crypto/JSONValue.h"
#include "model/Errors.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<kol::JSONValue> expected = kol::test::oracleParse(text);
    kol::JSONValue value;
    try {
        value = kol::JSONValue::parse(text);
    } catch (const kol::DecodeError&) {
        if (expected)
            std::abort();
        return 0;
    }
    if (!expected || !kol::test::identical(value, *expected))
        std::abort();
    // Reading refuses what cannot be written, so writing cannot fail here.
    const std::string written = value.text();
    const kol::JSONValue back = kol::JSONValue::parse(written);
    if (!(back == value) || back.text() != written)
        std::abort();
    return 0;
}

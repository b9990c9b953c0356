// Session objects come from files, archives, sync and team items: decoding any input must end in a
// record or a DecodeError, and a decoded record must read back as itself once written.
#include "model/Session.h"
#include "model/Text.h"

#include <cstdint>
#include <cstdlib>

namespace {

// The one rule that changes a value on reading: a leading "r" of the resolution goes.
QString stripResolution(const QString& raw)
{
    const qsizetype first = kol::Text::firstCharacterLength(raw);
    return raw.left(first) == QLatin1String("r") ? raw.mid(first) : raw;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 64 * 1024)
        return 0;
    const nlohmann::json input = nlohmann::json::parse(data, data + size, nullptr, false);
    if (input.is_discarded())
        return 0;
    kol::Session first;
    try {
        first = kol::Session::fromJson(input);
    } catch (const kol::DecodeError&) {
        return 0;
    }
    const nlohmann::json written = first.toJson();
    const kol::Session second = kol::Session::fromJson(nlohmann::json::parse(written.dump()));
    kol::Session expected = first;
    expected.rdp.resolution.rawValue = stripResolution(first.rdp.resolution.rawValue);
    if (!(second == expected))
        std::abort();
    if (expected.rdp.resolution == first.rdp.resolution && second.toJson() != written)
        std::abort();
    return 0;
}

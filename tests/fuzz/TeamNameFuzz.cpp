// Display names come from other members: a cleaned name must be 1 to 48 UTF-8 bytes without control
// characters and clean to itself; a name bounded for display is at most 200 characters and "…".
#include "model/Text.h"
#include "team/TeamIdentity.h"
#include "team/TeamJournal.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 4096)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    if (const auto clean = kol::TeamPublicIdentity::cleanName(text)) {
        if (clean->isEmpty() || kol::Text::utf8Size(*clean) > 48 || kol::Text::hasControlCharacter(*clean)
            || kol::TeamPublicIdentity::cleanName(*clean) != clean)
            std::abort();
    }
    if (const auto bounded = kol::TeamJournalPayload::boundedName(text)) {
        if (bounded->isEmpty() || kol::Text::characterCount(*bounded) > 201)
            std::abort();
    }
    return 0;
}

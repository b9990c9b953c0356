// A journal body is another member's plaintext: framing any bytes must end in entries or a
// TeamFileError, and the entries must frame back into the same bytes.
#include "team/TeamFileCodec.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QList<kol::TeamFileCodec::JournalEntry> entries;
    try {
        entries = kol::TeamFileCodec::parseJournalBody(bytes);
    } catch (const kol::TeamFileError&) {
        return 0;
    }
    if (kol::TeamFileCodec::encodeJournalBody(entries) != bytes)
        std::abort();
    return 0;
}

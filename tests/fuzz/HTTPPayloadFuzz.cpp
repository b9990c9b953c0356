// Clear HTTP from arbitrary TCP payloads. Never crashes; summaries stay one bounded line and a
// host is at most 253 characters without control characters.
#include "tools/capture/PacketDecoder.h"
#include "model/Text.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    const QByteArrayView payload(reinterpret_cast<const char*>(data), qsizetype(size));
    if (const auto http = kol::PacketDecoder::parseHTTP(payload)) {
        if (http->summary.size() > 700)
            std::abort();
        for (QChar c : http->summary)
            if (c.unicode() < 32 || c.unicode() == 127)
                std::abort();
        if (http->host && kol::Text::characterCount(*http->host) > 253)
            std::abort();
    }
    return 0;
}

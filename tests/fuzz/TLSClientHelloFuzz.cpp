// TLS server names from arbitrary TCP payloads. Never crashes; a name found is 1 to 253
// printable ASCII characters without spaces.
#include "tools/capture/PacketDecoder.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    const QByteArrayView payload(reinterpret_cast<const char*>(data), qsizetype(size));
    if (const auto name = kol::PacketDecoder::parseTLSClientHello(payload)) {
        if (name->isEmpty() || name->size() > 253)
            std::abort();
        for (QChar c : *name)
            if (c.unicode() < 33 || c.unicode() > 126)
                std::abort();
    }
    return 0;
}

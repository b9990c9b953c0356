// DHCP message types from arbitrary UDP payloads. Never crashes; a text is found only in a
// payload long enough to hold the fixed part and the magic cookie.
#include "tools/capture/PacketDecoder.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    const QByteArrayView payload(reinterpret_cast<const char*>(data), qsizetype(size));
    if (const auto info = kol::PacketDecoder::dhcpInfo(payload))
        if (size < 242 || info->isEmpty())
            std::abort();
    return 0;
}

// Packet decoding from arbitrary frames, for each link type, then the capture analysis over the
// packets. Never crashes; lengths and texts stay within their bounds.
#include "tools/capture/CaptureAnalysis.h"
#include "model/Text.h"
#include "tools/capture/CaptureFormat.h"
#include "tools/capture/PacketDecoder.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 70000)
        return 0;
    using Kind = kol::PcapReader::LinkType::Kind;
    const QByteArrayView frame(reinterpret_cast<const char*>(data), qsizetype(size));
    kol::CaptureAnalysis analysis({QStringLiteral("10.0.0.2"), QStringLiteral("fd00::2")});
    int64_t index = 0;
    for (Kind kind : {Kind::ethernet, Kind::loopback, Kind::rawIP}) {
        const kol::PcapReader::Record record{1.5, int64_t(size), int64_t(size), 40};
        const kol::DecodedPacket p =
            kol::PacketDecoder::decode(frame, kol::PcapReader::LinkType::of(kind), record, index++, 1.0);
        if (p.payloadLength < 0 || p.payloadLength > int64_t(size))
            std::abort();
        if (p.info.size() > 2000 || p.service.size() > 200 || (p.name && kol::Text::characterCount(*p.name) > 253))
            std::abort();
        if (p.dns && p.dns->answers.size() > 64)
            std::abort();
        if (p.exposesPassword && !p.isCleartext)
            std::abort();
        analysis.add(p);
    }
    if (analysis.packets != 3 || analysis.findings().size() > 6 || analysis.topHosts().size() > 8)
        std::abort();
    analysis.topServices();
    analysis.topNames();
    // Full lines are 71 characters and a line feed; the last holds its own bytes only.
    const qsizetype lines = qsizetype((size + 15) / 16);
    const qsizetype expected = size == 0 ? 0 : (lines - 1) * 72 + 55 + qsizetype(size) - (lines - 1) * 16;
    if (kol::CaptureFormat::hexDump(frame).size() != expected)
        std::abort();
    return 0;
}

// The splitter that cuts the server's byte stream into packets, fed in pieces of varying size.
#include "files/SFTPError.h"
#include "files/SFTPWire.h"

#include <cstdlib>

using namespace kol;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte sets the size of the pieces; a small cap keeps long frames reachable.
    const size_t piece = size_t(data[0] % 64) + 1;
    ++data;
    --size;
    // 64 KiB: the default buffer (megabytes, zero-filled for each input) would measure nothing
    // but its own filling, and one of two frames would move its tail at nearly every piece.
    constexpr size_t buffer = 65536;
    SFTPFrameSplitter whole(4096, buffer);
    const auto all = whole.push(data, size);

    SFTPFrameSplitter split(4096, buffer);
    std::vector<Bytes> packets;
    bool overflow = false;
    size_t taken = 0;
    for (size_t at = 0; at < size && !overflow; at += piece) {
        auto result = split.push(data + at, std::min(piece, size - at));
        for (auto& p : result.packets) {
            if (p.size() > 4096)
                abort();
            taken += p.size() + 4;
            packets.push_back(std::move(p));
        }
        overflow = result.overflow;
    }
    // Pieces or not, the same packets come out, and nothing is lost or invented.
    if (packets != all.packets || overflow != all.overflow)
        abort();
    if (!overflow && taken + split.buffered() != size)
        abort();
    for (auto& packet : packets) {
        if (packet.empty())
            continue;
        SFTPReader reader(packet, 1);
        try {
            reader.u32();
            reader.attributes();
        } catch (const SFTPError&) {
        }
    }
    return 0;
}

// The X11 refusal line filter on arbitrary output: it either passes a chunk unchanged or removes
// exactly one whole refusal line (keeping the sequences before it), and only within the first
// 65,536 bytes.
// The first byte splits the rest into two reads. With its high bit set, a session's worth of
// plain output comes first, so the two reads fall 200 bytes before the end of the filter's
// window: a line across that end, or after it, is reached without a 64 KiB input.
#include "terminal/X11RefusalLineFilter.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t split = data[0] & 0x7f;
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t cut = split < input.size() ? split : input.size();

    kol::X11RefusalLineFilter f;
    int64_t offset = 0; // where the next read starts in the session's output
    if (data[0] & 0x80) {
        static const std::string before = std::string(size_t(kol::X11RefusalLineFilter::window - 201), 'x') + '\n';
        if (f.filter(before) != before)
            std::abort();
        offset = int64_t(before.size());
    }
    int removed = 0;
    for (std::string_view chunk : {input.substr(0, cut), input.substr(cut)}) {
        const int64_t chunkStart = offset;
        offset += int64_t(chunk.size());
        const std::string out = f.filter(chunk);
        if (out == chunk)
            continue;
        ++removed;
        // One contiguous piece went away: a common head and tail around it. Repeated text can
        // make several cut points fit; one of them must remove a whole refusal line that ends
        // within the window.
        if (out.size() >= chunk.size())
            std::abort();
        const size_t removedSize = chunk.size() - out.size();
        size_t head = 0;
        while (head < out.size() && out[head] == chunk[head])
            ++head;
        size_t tail = 0;
        while (tail < out.size() && out[out.size() - 1 - tail] == chunk[chunk.size() - 1 - tail])
            ++tail;
        bool explained = false;
        for (size_t p = out.size() > tail ? out.size() - tail : 0; p <= head && !explained; ++p) {
            const std::string_view gone = chunk.substr(p, removedSize);
            explained = gone.find("X11 forwarding request failed on channel ") != std::string_view::npos
                && gone.back() == '\n' && chunkStart + int64_t(p + removedSize) <= kol::X11RefusalLineFilter::window;
        }
        if (!explained)
            std::abort();
    }
    if (removed > 1 || (removed == 1 && !f.done()))
        std::abort();
    return 0;
}

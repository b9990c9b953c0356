// The graphics and clipboard sequence filter on arbitrary output, cut into arbitrary chunks.
// Invariants: the result does not depend on the chunking; apart from a pending ESC that is
// emitted later and a CAN that cancels an unfinished sequence, the output keeps input bytes in
// order (whole sequences dropped, nothing invented); and the output holds no clipboard write,
// file transfer or kitty image in plain form.
#include "terminal/TerminalGraphicsFilter.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

std::string withoutEsc(std::string_view s)
{
    std::string out;
    for (char c : s)
        if (c != '\x1b')
            out.push_back(c);
    return out;
}


bool isSubsequence(std::string_view small, std::string_view big)
{
    size_t j = 0;
    for (char c : big)
        if (j < small.size() && small[j] == c)
            ++j;
    return j == small.size();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const unsigned step = data[0] % 17 + 1; // chunk length for the second pass
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

    kol::TerminalGraphicsFilter whole;
    const std::string once = whole.filter(input);

    kol::TerminalGraphicsFilter chunked;
    std::string pieces;
    for (size_t at = 0; at < input.size(); at += step)
        pieces += chunked.filter(input.substr(at, step));
    if (pieces != once)
        std::abort();
    if (once.size() > input.size())
        std::abort();
    // A CAN may be inserted to cancel an unfinished sequence in front of a dropped one.
    std::string kept = withoutEsc(once);
    std::erase(kept, '\x18');
    if (!isSubsequence(kept, withoutEsc(input)))
        std::abort();

    // What passed holds no clipboard write, file transfer or kitty image in plain form.
    for (std::string_view removed : {"\x1b]52;", "\x1b]1337;File", "\x1b]1337;MultipartFile", "\x1b_G"})
        if (once.find(removed) != std::string::npos)
            std::abort();
    return 0;
}

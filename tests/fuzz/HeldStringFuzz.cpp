// The emulator's holding back of output that libvterm 0.1.4 would misread when it arrives cut
// between two writes (an open OSC or DCS string, a trailing ESC, a cut UTF-8 character), on
// arbitrary output cut at arbitrary places. Invariant: for valid UTF-8 output, cut or whole, the
// screen, the cursor, the title and the working folder come out the same (libvterm shows broken
// UTF-8 differently depending on where a write ends; that is only run, not compared).
#include "terminal/TerminalEmulator.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

bool validUtf8(std::string_view s)
{
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        const size_t length = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        if (length == 0 || i + length > s.size())
            return false;
        for (size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += length;
    }
    return true;
}

bool same(const kol::TerminalEmulator& a, const kol::TerminalEmulator& b)
{
    if (a.title() != b.title() || a.workingDirectory() != b.workingDirectory() || a.cursorRow() != b.cursorRow()
        || a.cursorColumn() != b.cursorColumn() || a.altScreen() != b.altScreen())
        return false;
    for (int line = -a.scrollbackSize(); line < a.rows(); ++line)
        if (a.lineText(line) != b.lineText(line))
            return false;
    return a.scrollbackSize() == b.scrollbackSize();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    // The first two bytes choose where the output is cut.
    const std::string_view input(reinterpret_cast<const char*>(data + 2), size - 2);
    const size_t first = input.empty() ? 0 : data[0] % (input.size() + 1);
    const size_t step = data[1] % 61 + 1;

    kol::TerminalEmulator whole(6, 30, 50);
    whole.write(input);

    kol::TerminalEmulator cut(6, 30, 50);
    cut.write(input.substr(0, first));
    for (size_t at = first; at < input.size(); at += step)
        cut.write(input.substr(at, step));
    if (validUtf8(input) && (cut.heldBytes() != whole.heldBytes() || !same(whole, cut)))
        std::abort();
    return 0;
}

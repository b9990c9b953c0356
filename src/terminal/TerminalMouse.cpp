/*
 * Builds the byte sequences that tell a program about mouse actions. A caller first makes the
 * flags with encodeButton, then passes them to buttonReport or motionReport, which share one
 * formatter. The flags and the report must use the same encoding, since a release is expressed in
 * the flags for some encodings and in the final letter for the SGR ones.
 */
#include "terminal/TerminalMouse.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

namespace kol::TerminalMouse {

namespace {

// Writes one or two bytes, so v must be below 2048. 233 becomes C3 A9.
void appendUtf8(std::string& out, unsigned v)
{
    if (v < 0x80) {
        out.push_back(char(v));
    } else {
        out.push_back(char(0xC0 | (v >> 6)));
        out.push_back(char(0x80 | (v & 0x3F)));
    }
}

// Positions count from 0 and negative ones are raised to 0; the report counts from 1. The release
// argument matters just to the two SGR encodings.
std::string report(MouseEncoding encoding, int flags, int column, int row, int pixelX, int pixelY, bool release)
{
    column = std::max(0, column);
    row = std::max(0, row);
    switch (encoding) {
    case MouseEncoding::Default: {
        std::string out = "\x1b[M";
        // One byte holds at most 255, so column 222 (222 + 1 + 32) is the last with a value of its
        // own; those beyond it report the same byte.
        for (int v : {flags, column + 1, row + 1})
            out.push_back(char(std::min(255, 32 + v)));
        return out;
    }
    case MouseEncoding::Utf8: {
        std::string out = "\x1b[M";
        // The cap of 2047 is the largest value appendUtf8 can write in two bytes.
        for (int v : {flags, column + 1, row + 1})
            appendUtf8(out, unsigned(std::min(2047, 32 + v)));
        return out;
    }
    case MouseEncoding::Sgr:
        return "\x1b[<" + std::to_string(flags) + ';' + std::to_string(column + 1) + ';' + std::to_string(row + 1)
            + (release ? 'm' : 'M');
    case MouseEncoding::SgrPixels:
        return "\x1b[<" + std::to_string(flags) + ';' + std::to_string(std::max(0, pixelX) + 1) + ';'
            + std::to_string(std::max(0, pixelY) + 1) + (release ? 'm' : 'M');
    case MouseEncoding::Urxvt:
        return "\x1b[" + std::to_string(32 + flags) + ';' + std::to_string(column + 1) + ';' + std::to_string(row + 1)
            + 'M';
    }
    return {};
}

} // namespace

bool allows(MouseTracking tracking, MouseAction action)
{
    switch (action) {
    case MouseAction::Down:
        return tracking == MouseTracking::Normal || tracking == MouseTracking::ButtonEvent
            || tracking == MouseTracking::AnyEvent;
    case MouseAction::Up:
        return tracking != MouseTracking::Off;
    case MouseAction::Dragged:
        return tracking == MouseTracking::ButtonEvent || tracking == MouseTracking::AnyEvent;
    }
    return false;
}

int encodeButton(int button, bool release, bool shift, bool meta, bool control, MouseEncoding encoding)
{
    bool sgr = encoding == MouseEncoding::Sgr || encoding == MouseEncoding::SgrPixels;
    // Outside SGR a release becomes 3, which loses the button. A right press with Shift and
    // Control gives 2 | 4 | 16 = 22.
    int flags = (release && !sgr) ? 3 : button;
    if (shift)
        flags |= 4;
    if (meta)
        flags |= 8;
    if (control)
        flags |= 16;
    return flags;
}

std::string buttonReport(MouseEncoding encoding, int flags, int column, int row, int pixelX, int pixelY, bool release)
{
    return report(encoding, flags, column, row, pixelX, pixelY, release);
}

// Motion is marked by adding 32, a bit that the buttons and modifiers leave free: a drag with the
// left button has flags 32, and 35 with no button.
std::string motionReport(MouseEncoding encoding, int flags, int column, int row, int pixelX, int pixelY)
{
    return report(encoding, flags + 32, column, row, pixelX, pixelY, false);
}

std::string sgrRelease(std::string_view chunk, int button)
{
    // Four bytes is the shortest match, which also keeps the subtraction below from wrapping
    // round.
    if (chunk.size() < 4 || chunk.substr(0, 3) != "\x1b[<" || chunk.back() != 'm')
        return std::string(chunk);
    std::string_view body = chunk.substr(3, chunk.size() - 4);
    for (unsigned char b : body)
        if (b >= 0x80)
            return std::string(chunk);
    std::vector<std::string_view> fields;
    size_t start = 0;
    while (true) {
        size_t semi = body.find(';', start);
        fields.push_back(body.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start));
        if (semi == std::string_view::npos)
            break;
        start = semi + 1;
    }
    // Two reports joined in one chunk split into five fields and so pass through unchanged.
    if (fields.size() != 3)
        return std::string(chunk);
    std::string_view first = fields[0];
    if (!first.empty() && first[0] == '+')
        first.remove_prefix(1);
    long long value = 0;
    auto [ptr, ec] = std::from_chars(first.data(), first.data() + first.size(), value);
    if (first.empty() || ec != std::errc() || ptr != first.data() + first.size())
        return std::string(chunk);
    // The OR keeps the modifier bits and sets the button: 4 with button 2 gives 6. It relies on
    // the incoming button bits being 0. The position fields are copied without being parsed.
    return "\x1b[<" + std::to_string(value | button) + ';' + std::string(fields[1]) + ';' + std::string(fields[2]) + 'm';
}

} // namespace kol::TerminalMouse

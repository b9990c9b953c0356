#include "terminal/TerminalModes.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace kol {

namespace {

constexpr unsigned char BEL = 0x07, CAN = 0x18, SUB = 0x1A, ESC = 0x1B;
constexpr size_t maxCsi = 64;
constexpr size_t maxKeyboardStack = 16;

std::vector<long> numbers(std::string_view text)
{
    std::vector<long> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t semi = text.find(';', start);
        std::string_view piece = text.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start);
        long value = -1;
        if (!piece.empty()) {
            auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
            if (ec != std::errc() || ptr != piece.data() + piece.size())
                value = -1;
        }
        out.push_back(value);
        if (semi == std::string_view::npos)
            break;
        start = semi + 1;
    }
    return out;
}

} // namespace

void TerminalModes::feed(std::string_view bytes)
{
    const char* data = bytes.data();
    const size_t n = bytes.size();
    size_t i = 0;
    while (i < n) {
        if (state_ == State::Ground) {
            const void* hit = std::memchr(data + i, ESC, n - i);
            if (!hit)
                return;
            i = size_t(static_cast<const char*>(hit) - data) + 1;
            state_ = State::Esc;
            continue;
        }
        if (state_ == State::Csi) {
            // Parameter and intermediate bytes are kept in one step, up to the cap.
            size_t end = i;
            while (end < n && static_cast<unsigned char>(data[end]) >= 0x20 && static_cast<unsigned char>(data[end]) < 0x40)
                ++end;
            if (end > i) {
                const size_t kept = std::min(end - i, maxCsi - std::min(maxCsi, csi_.size()));
                csi_.append(data + i, kept);
                i += kept;
                if (i < end) {
                    state_ = State::Ground; // too long: none of ours
                    ++i;
                }
                continue;
            }
        }
        unsigned char b = static_cast<unsigned char>(data[i++]);
        // Read as libvterm reads it (UTF-8, so no 8-bit controls): CAN and SUB abort any sequence,
        // ESC starts a new one anywhere, other C0 controls act without breaking the sequence.
        if (b == CAN || b == SUB) {
            state_ = State::Ground;
            continue;
        }
        if (b == ESC) {
            state_ = State::Esc;
            continue;
        }
        switch (state_) {
        case State::Ground:
            break;
        case State::Esc:
            if (b == '[') {
                csi_.clear();
                state_ = State::Csi;
            } else if (b == ']' || b == 'P') {
                state_ = State::String;
            } else if (b == 'c') {
                reset();
            } else if (b == '=' || b == '>') {
                applicationKeypad_ = b == '=';
                state_ = State::Ground;
            } else if (b >= 0x30 && b != 0x7F && b < 0x80) {
                // intermediate bytes (0x20-0x2F) and bytes of UTF-8 characters before [ or ] are
                // passed over, as libvterm does
                state_ = State::Ground;
            }
            break;
        case State::Csi:
            if (b >= 0x40 && b <= 0x7E) {
                handleCsi(char(b));
                state_ = State::Ground;
            } else if (b < 0x20 || b >= 0x7F) {
                // executed (or ignored, as bytes of UTF-8 characters are) by libvterm; the
                // sequence goes on
            } else if (csi_.size() >= maxCsi) {
                state_ = State::Ground;
            } else {
                csi_.push_back(char(b));
            }
            break;
        case State::String:
            // BEL ends the string; 0x9C is a UTF-8 byte here, not a terminator.
            if (b == BEL)
                state_ = State::Ground;
            break;
        }
    }
}

void TerminalModes::handleCsi(char final)
{
    std::string_view params = csi_;
    // An intermediate byte makes it another command, and a private marker (< = > ?) anywhere but
    // first a malformed one: none of ours.
    for (size_t i = 0; i < params.size(); ++i)
        if ((params[i] >= 0x20 && params[i] <= 0x2F) || (i > 0 && params[i] >= 0x3C && params[i] <= 0x3F))
            return;
    char lead = params.empty() ? 0 : params[0];
    if (final == 'r' && !(lead >= 0x3C && lead <= 0x3F)) {
        // DECSTBM: the first row of the scrolling region (its first number, sub-parameters aside).
        long top = 0;
        for (size_t i = 0; i < params.size() && params[i] >= '0' && params[i] <= '9' && top < 100000; ++i)
            top = top * 10 + (params[i] - '0');
        scrollTop_ = top > 0 ? int(top - 1) : 0;
        return;
    }
    if ((final == 'h' || final == 'l') && lead == '?') {
        for (long mode : numbers(params.substr(1)))
            setPrivateMode(mode, final == 'h');
        return;
    }
    if (final == 's' && lead == '>') {
        // XTSHIFTESCAPE: 1 lets the program receive Shift-modified mouse events.
        std::vector<long> values = numbers(params.substr(1));
        shiftMouse_ = !values.empty() && values[0] == 1;
        return;
    }
    if ((final == 'm' || final == 'n') && lead == '>') {
        // XTMODKEYS: level 2 makes every modified key a CSI sequence; "n" and an empty level reset it.
        std::vector<long> values = numbers(params.substr(1));
        if (!values.empty() && values[0] == 4)
            modifyOtherKeys_ = final == 'm' && values.size() > 1 && values[1] > 0 ? int(values[1]) : 0;
        return;
    }
    if (final == 'u' && (lead == '>' || lead == '<' || lead == '=')) {
        std::vector<long> values = numbers(params.substr(1));
        long first = values.empty() || values[0] < 0 ? -1 : values[0];
        if (lead == '>') {
            if (keyboardFlags_.size() >= maxKeyboardStack)
                keyboardFlags_.erase(keyboardFlags_.begin());
            keyboardFlags_.push_back(first < 0 ? 0u : unsigned(first));
        } else if (lead == '<') {
            long count = first < 0 ? 1 : first;
            while (count-- > 0 && !keyboardFlags_.empty())
                keyboardFlags_.pop_back();
        } else {
            unsigned flags = first < 0 ? 0u : unsigned(first);
            long how = values.size() > 1 && values[1] > 0 ? values[1] : 1;
            if (keyboardFlags_.empty())
                keyboardFlags_.push_back(0);
            unsigned& top = keyboardFlags_.back();
            if (how == 1)
                top = flags;
            else if (how == 2)
                top |= flags;
            else if (how == 3)
                top &= ~flags;
        }
    }
}

void TerminalModes::setPrivateMode(long mode, bool on)
{
    switch (mode) {
    case 9:
        tracking_ = on ? MouseTracking::X10 : MouseTracking::Off;
        break;
    case 1000:
        tracking_ = on ? MouseTracking::Normal : MouseTracking::Off;
        break;
    case 1002:
        tracking_ = on ? MouseTracking::ButtonEvent : MouseTracking::Off;
        break;
    case 1003:
        tracking_ = on ? MouseTracking::AnyEvent : MouseTracking::Off;
        break;
    case 1005:
        encoding_ = on ? MouseEncoding::Utf8 : MouseEncoding::Default;
        break;
    case 1006:
        encoding_ = on ? MouseEncoding::Sgr : MouseEncoding::Default;
        break;
    case 1015:
        encoding_ = on ? MouseEncoding::Urxvt : MouseEncoding::Default;
        break;
    case 1016:
        encoding_ = on ? MouseEncoding::SgrPixels : MouseEncoding::Default;
        break;
    case 1007:
        alternateScroll_ = on;
        break;
    case 2004:
        bracketedPaste_ = on;
        break;
    default:
        break;
    }
}

} // namespace kol

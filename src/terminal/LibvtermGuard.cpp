#include "terminal/LibvtermGuard.h"

#include <cstring>

namespace kol {

namespace {

constexpr unsigned char BEL = 0x07, CAN = 0x18, SUB = 0x1A, ESC = 0x1B, DEL = 0x7F;

// Characters of width one or two that are surely not combining: Latin letters and signs, box
// drawing and blocks (what full-screen programs repeat), CJK ideographs.
bool surelyPrintable(char32_t c)
{
    return (c >= 0xA0 && c < 0x300) || (c >= 0x2500 && c < 0x25A0) || (c >= 0x4E00 && c < 0xA000);
}

// The character whose last byte ends `text` (a run of bytes of 0x80 and above), when it is
// whole, well formed and short; 0 otherwise.
char32_t lastCharacter(std::string_view text)
{
    size_t lead = text.size();
    while (lead > 0 && text.size() - lead < 4 && (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80)
        --lead;
    if (lead == 0)
        return 0;
    --lead;
    const unsigned char b = static_cast<unsigned char>(text[lead]);
    const size_t length = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (length != text.size() - lead)
        return 0;
    char32_t c = b & (0x7F >> length);
    for (size_t k = lead + 1; k < text.size(); ++k)
        c = (c << 6) | (static_cast<unsigned char>(text[k]) & 0x3F);
    return c;
}

const std::string& clampedRepeat()
{
    static const std::string repeat = "\x18\x1b[" + std::to_string(LibvtermGuard::maxRepeat) + "b";
    return repeat;
}

} // namespace

void LibvtermGuard::notePrinted(std::string_view text, bool endOfPiece)
{
    std::string tail;
    tail.swap(tail_);
    // Control bytes print nothing; the last byte before them is the last character.
    size_t end = text.size();
    while (end > 0 && (static_cast<unsigned char>(text[end - 1]) < 0x20 || text[end - 1] == char(DEL)))
        --end;
    if (end == 0)
        return;
    const unsigned char last = static_cast<unsigned char>(text[end - 1]);
    if (last < 0x80) {
        repeatable_ = true;
        return;
    }
    size_t start = end;
    while (start > 0 && static_cast<unsigned char>(text[start - 1]) >= 0x80)
        --start;
    std::string run(text.substr(start, end - start));
    // The first bytes of a character cut at the end of the previous piece: libvterm joins them.
    if (start == 0 && run.size() < 4)
        run.insert(0, tail);
    const char32_t character = lastCharacter(run);
    repeatable_ = surelyPrintable(character);
    // A character cut by the end of this piece waits for its last bytes.
    if (endOfPiece && end == text.size() && character == 0 && run.size() < 4)
        tail_ = std::move(run);
}

LibvtermGuard::CsiByte LibvtermGuard::csiStep(unsigned char b)
{
    switch (csiPart_) {
    case CsiPart::Leader:
        if (b >= 0x3C && b <= 0x3F) {
            csiPlain_ = false;
            return CsiByte::Inside;
        }
        csiPart_ = CsiPart::Arguments;
        [[fallthrough]];
    case CsiPart::Arguments:
        if (b >= '0' && b <= '9') {
            if (csiSeparators_ == 0 && csiFirst_ <= maxRepeat)
                csiFirst_ = csiFirst_ * 10 + (b - '0');
            return CsiByte::Inside;
        }
        if (b == ':' || b == ';') {
            ++csiSeparators_;
            return CsiByte::Inside;
        }
        csiPart_ = CsiPart::Intermediates;
        [[fallthrough]];
    case CsiPart::Intermediates:
        if (b >= 0x20 && b <= 0x2F) {
            csiPlain_ = false;
            return CsiByte::Inside;
        }
        // libvterm ends the sequence at any other byte; only 0x40-0x7E make it a command.
        return b >= 0x40 && b <= 0x7E ? CsiByte::Final : CsiByte::Invalid;
    }
    return CsiByte::Invalid;
}

// libvterm 0.1.4 writes past its buffers on a CSI sequence with 16 or more separators (it has
// room for 16 arguments) and on control bytes between the ESC and the backslash that end an OSC
// or DCS string (it then copies the string with a length of -1); it never returns from a repeat
// (CSI b) of a character of no width. The first is cancelled (CAN) where its 16th separator
// would be and the rest of it left out; the control bytes of the second are left out (BEL
// included: after that ESC libvterm rings it and goes on with the string); the third is
// cancelled, and a repeat of a huge count is brought down to maxRepeat.
bool LibvtermGuard::filter(std::string_view bytes, std::string& out)
{
    bool changed = false;
    size_t copied = 0; // bytes of `bytes` already in `out` (once something changed)
    auto replace = [&](size_t at, std::string_view insert) {
        if (!changed) {
            out.assign(bytes.data(), at);
            changed = true;
        } else {
            out.append(bytes.data() + copied, at - copied);
        }
        out.append(insert);
        copied = at + 1;
    };
    size_t i = 0;
    while (i < bytes.size()) {
        if (state_ == State::Ground) {
            const void* hit = std::memchr(bytes.data() + i, ESC, bytes.size() - i);
            const size_t end = hit ? size_t(static_cast<const char*>(hit) - bytes.data()) : bytes.size();
            notePrinted(bytes.substr(i, end - i), !hit);
            if (!hit)
                break;
            i = end + 1;
            state_ = State::Esc;
            continue;
        }
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        const bool inString = state_ == State::String || state_ == State::StringEsc;
        if (b == CAN || b == SUB) {
            if (state_ == State::Drop)
                replace(i, {}); // its CAN was already given
            state_ = State::Ground;
        } else if (b == ESC) {
            state_ = inString ? State::StringEsc : State::Esc;
        } else if (state_ == State::StringEsc && (b < 0x20 || b == DEL)) {
            replace(i, {});
        } else if (b < 0x20 || b == DEL) {
            // libvterm acts on a control (or ignores NUL and DEL) and stays where it was; BEL
            // ends a string.
            if (b == BEL && state_ == State::String)
                state_ = State::Ground;
        } else {
            switch (state_) {
            case State::Ground:
                break;
            case State::StringEsc:
                if (b == '\\') {
                    state_ = State::Ground;
                    break;
                }
                state_ = State::Esc; // the string ends; this byte follows a new ESC
                continue;
            case State::String:
                break;
            case State::Esc:
                if (b == '[') {
                    state_ = State::Csi;
                    csiPart_ = CsiPart::Leader;
                    csiSeparators_ = 0;
                    csiPlain_ = true;
                    csiFirst_ = 0;
                } else if (b == ']' || b == 'P') {
                    state_ = State::String;
                } else if (b >= 0x30 && b < 0x80) {
                    state_ = State::Ground;
                }
                break;
            case State::Csi:
                switch (csiStep(b)) {
                case CsiByte::Inside:
                    if ((b == ':' || b == ';') && csiSeparators_ > maxSeparators) {
                        replace(i, "\x18");
                        state_ = State::Drop;
                    }
                    break;
                case CsiByte::Final:
                    state_ = State::Ground;
                    if (b == 'b' && !repeatable_)
                        replace(i, "\x18");
                    else if (b == 'b' && csiPlain_ && csiFirst_ > maxRepeat)
                        replace(i, clampedRepeat());
                    break;
                case CsiByte::Invalid:
                    state_ = State::Ground;
                    break;
                }
                break;
            case State::Drop:
                replace(i, {});
                if (csiStep(b) != CsiByte::Inside)
                    state_ = State::Ground;
                break;
            }
        }
        ++i;
    }
    if (changed)
        out.append(bytes.data() + copied, bytes.size() - copied);
    return changed;
}

} // namespace kol

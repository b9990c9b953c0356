// The tracker of the modes a program sets, on arbitrary output cut into arbitrary chunks.
// Invariants: the result does not depend on the chunking; and it agrees with libvterm fed the
// same bytes, since the view trusts it where libvterm 0.1.4 exposes nothing: bracketed paste
// exactly, and mouse tracking wherever both know the mode (libvterm has no X10 mode, and its
// full reset keeps the mouse mode, which ours, like xterm's, clears), on ASCII output.
#include "terminal/LibvtermGuard.h"
#include "terminal/TerminalModes.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vterm.h>

namespace {

struct Probe {
    std::string out;
    static void collect(const char* s, size_t n, void* user) { static_cast<Probe*>(user)->out.append(s, n); }
};

bool same(const kol::TerminalModes& a, const kol::TerminalModes& b)
{
    return a.mouseTracking() == b.mouseTracking() && a.mouseEncoding() == b.mouseEncoding()
        && a.bracketedPaste() == b.bracketedPaste() && a.shiftMouseEvents() == b.shiftMouseEvents()
        && a.keyboardFlags() == b.keyboardFlags() && a.modifyOtherKeys() == b.modifyOtherKeys()
        && a.alternateScroll() == b.alternateScroll() && a.applicationKeypad() == b.applicationKeypad();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const unsigned step = data[0] % 13 + 1;
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

    kol::TerminalModes whole;
    whole.feed(input);
    kol::TerminalModes chunked;
    for (size_t at = 0; at < input.size(); at += step)
        chunked.feed(input.substr(at, step));
    if (!same(whole, chunked))
        std::abort();

    // libvterm reads the output through the emulator's guard, as in a tab. Where the guard
    // cancels a sequence (many CSI separators, control bytes between ESC and \) libvterm cannot
    // know its mode: those inputs are not compared. Compared on ASCII output only: libvterm reads
    // stray UTF-8 bytes inside sequences its own way.
    size_t separators = 0;
    for (size_t i = 0; i < input.size(); ++i) {
        if (static_cast<unsigned char>(input[i]) >= 0x80)
            return 0;
        separators += input[i] == ';' || input[i] == ':';
        if (input[i] == '\x1b' && i + 1 < input.size() && static_cast<unsigned char>(input[i + 1]) < 0x20)
            return 0;
    }
    if (separators > 15)
        return 0;
    // libvterm 0.1.4 sets or resets only the first mode of "CSI ? a;b h"; the tracker, like
    // xterm and the programs that send it, takes every one: not compared.
    // Intermediate bytes between the ESC and the [ are passed over by both, and so are control
    // bytes inside the sequence, before its "?" too (they are carried out; ESC, CAN and SUB end
    // the sequence instead).
    const auto passedOver = [](char c) {
        return static_cast<unsigned char>(c) < 0x20 && c != '\x1b' && c != '\x18' && c != '\x1a';
    };
    for (size_t i = 0; i < input.size(); ++i) {
        if (input[i] != '\x1b')
            continue;
        size_t j = i + 1;
        while (j < input.size() && input[j] >= 0x20 && input[j] <= 0x2F)
            ++j;
        if (j >= input.size() || input[j] != '[')
            continue;
        size_t question = j + 1;
        while (question < input.size() && passedOver(input[question]))
            ++question;
        if (question >= input.size() || input[question] != '?')
            continue;
        for (size_t k = question + 1; k < input.size(); ++k) {
            const unsigned char c = static_cast<unsigned char>(input[k]);
            if (c == ';' || c == ':')
                return 0;
            if ((c >= 0x40 && c <= 0x7E) || c == 0x1b || c == 0x18 || c == 0x1a)
                break;
        }
    }

    VTerm* vt = vterm_new(10, 20);
    vterm_set_utf8(vt, 1);
    Probe probe;
    vterm_output_set_callback(vt, &Probe::collect, &probe);
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_reset(screen, 1);
    kol::LibvtermGuard guard;
    std::string guarded;
    const std::string_view toLibvterm = guard.filter(input, guarded) ? std::string_view(guarded) : input;
    vterm_input_write(vt, toLibvterm.data(), toLibvterm.size());

    probe.out.clear();
    vterm_keyboard_start_paste(vt);
    const bool libvtermPaste = !probe.out.empty();
    if (libvtermPaste != whole.bracketedPaste())
        std::abort();

    probe.out.clear();
    vterm_mouse_move(vt, 1, 1, VTERM_MOD_NONE);
    vterm_mouse_button(vt, 1, true, VTERM_MOD_NONE);
    const bool libvtermTracks = !probe.out.empty();
    const kol::MouseTracking ours = whole.mouseTracking();
    const bool oursTracks = ours == kol::MouseTracking::Normal || ours == kol::MouseTracking::ButtonEvent
        || ours == kol::MouseTracking::AnyEvent;
    if (oursTracks && !libvtermTracks)
        std::abort();
    if (!libvtermTracks && ours != kol::MouseTracking::Off && ours != kol::MouseTracking::X10)
        std::abort();
    vterm_free(vt);
    return 0;
}

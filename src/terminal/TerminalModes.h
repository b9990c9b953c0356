#pragma once
// Modes a program sets that the view needs and libvterm 0.1.4 does not expose: mouse tracking and
// its encoding, bracketed paste, Shift-modified mouse events and the progressive keyboard flags;
// and the top of the scrolling region, which a resize may leave below the screen.
// Fed the same bytes as the emulator; keeps its place across chunks.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kol {

enum class MouseTracking : uint8_t { Off, X10, Normal, ButtonEvent, AnyEvent };
enum class MouseEncoding : uint8_t { Default, Utf8, Sgr, Urxvt, SgrPixels };

class TerminalModes {
public:
    void feed(std::string_view bytes);
    void reset() { *this = TerminalModes(); }

    MouseTracking mouseTracking() const { return tracking_; }
    MouseEncoding mouseEncoding() const { return encoding_; }
    bool bracketedPaste() const { return bracketedPaste_; }
    bool shiftMouseEvents() const { return shiftMouse_; }
    // The flags of the progressive keyboard protocol currently in force (0 when none).
    unsigned keyboardFlags() const { return keyboardFlags_.empty() ? 0u : keyboardFlags_.back(); }
    // xterm's modifyOtherKeys level (CSI > 4 ; level m); 0 when the program never set it.
    int modifyOtherKeys() const { return modifyOtherKeys_; }
    // Whether the wheel sends cursor keys on the alternate screen when no mouse tracking is on
    // (private mode 1007, on unless the program turns it off).
    bool alternateScroll() const { return alternateScroll_; }
    // The numeric pad sends application sequences (DECKPAM, ESC =) rather than its characters.
    bool applicationKeypad() const { return applicationKeypad_; }
    // The first row (from 0) of the scrolling region the program last set; 0 when none.
    int scrollRegionTop() const { return scrollTop_; }

private:
    enum class State : uint8_t { Ground, Esc, Csi, String };
    void handleCsi(char final);
    void setPrivateMode(long mode, bool on);

    State state_ = State::Ground;
    std::string csi_;
    MouseTracking tracking_ = MouseTracking::Off;
    MouseEncoding encoding_ = MouseEncoding::Default;
    bool bracketedPaste_ = false;
    bool shiftMouse_ = false;
    std::vector<unsigned> keyboardFlags_;
    int modifyOtherKeys_ = 0;
    bool alternateScroll_ = true;
    bool applicationKeypad_ = false;
    int scrollTop_ = 0;
};

} // namespace kol

#pragma once
// Removes image and clipboard escape sequences from a terminal's output before the emulator sees
// them: sixel DCS strings, kitty APC graphics, OSC 1337 file transfers and OSC 52 clipboard writes.
// Every other byte passes unchanged and in order, except that a CAN is inserted before a dropped
// sequence when the output would otherwise end inside an unfinished one (so what follows the
// dropped sequence cannot be joined into a new sequence of a removed kind). The state carries over between chunks, so a
// sequence split over several reads is judged as a whole; at most 32 header bytes and one ESC
// are ever held back.

#include <cstdint>
#include <string>
#include <string_view>

namespace kol {

class TerminalGraphicsFilter {
public:
    enum class Kind : uint8_t { Dcs, Apc, Osc, Sos };
    enum class Mode : uint8_t { Ground, Esc, Control, Header, String, Drop };
    enum class Verdict : uint8_t { Drop, Pass, Undecided };

    static constexpr size_t maxHeader = 32;

    std::string filter(std::string_view chunk);
    // Back to the initial state (a new run of the session must not inherit a pending sequence).
    void reset() { *this = TerminalGraphicsFilter(); }

    static Verdict classify(Kind kind, std::string_view held);

    Mode mode() const { return mode_; }
    size_t heldSize() const { return held_.size(); }

private:
    void step(unsigned char byte, std::string& out);
    void stepEsc(unsigned char byte, std::string& out);
    void stepHeader(unsigned char byte, std::string& out);
    void startDrop(std::string& out);

    Mode mode_ = Mode::Ground;
    Kind kind_ = Kind::Dcs;
    bool csi_ = false;    // in Control: a CSI sequence rather than one with intermediates
    bool sawEsc_ = false; // in Drop: right after an ESC
    bool outputOpen_ = false; // the output so far ends inside an unfinished sequence
    std::string held_;
};

} // namespace kol

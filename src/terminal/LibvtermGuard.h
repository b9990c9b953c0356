#pragma once
// The filter in front of libvterm 0.1.4: it follows the output the way libvterm's parser reads it
// and rewrites the few inputs on which libvterm would write past its buffers or never return, so
// that no program (nor `cat` of a file) can crash or freeze a tab with its output.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kol {

class LibvtermGuard {
public:
    // Highest count of a repeat (REP) handed on: libvterm stops at the end of the row anyway,
    // but adds the count to the column before it looks.
    static constexpr long maxRepeat = 65535;
    static constexpr int maxSeparators = 15;

    // Reads `bytes`, the next piece of the output. `out` is written only when something had to
    // change (the result is then true); otherwise the bytes go to libvterm as they are.
    bool filter(std::string_view bytes, std::string& out);
    // Back to the ground state, as after CAN; what libvterm last printed is kept, as libvterm does.
    void cancel() { state_ = State::Ground; }

private:
    enum class State : uint8_t { Ground, Esc, Csi, Drop, String, StringEsc };
    enum class CsiPart : uint8_t { Leader, Arguments, Intermediates };
    enum class CsiByte : uint8_t { Inside, Final, Invalid };
    CsiByte csiStep(unsigned char b);
    void notePrinted(std::string_view text, bool endOfPiece);

    State state_ = State::Ground;
    CsiPart csiPart_ = CsiPart::Leader;
    int csiSeparators_ = 0;
    bool csiPlain_ = true; // no leader and no intermediate byte: a command libvterm knows as such
    long csiFirst_ = 0;    // the first argument, saturated
    // Whether the last character libvterm printed can be repeated: REP repeats it by its width,
    // and with no character yet, or one of no width (a lone combining mark, a C1 control sent
    // as text), libvterm loops for ever. Unsure cases count as not repeatable.
    bool repeatable_ = false;
    std::string tail_; // the first bytes of a character cut at the end of the last piece
};

} // namespace kol

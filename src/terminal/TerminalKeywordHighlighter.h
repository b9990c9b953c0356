#pragma once
// Colours words of interest in a terminal's output: error words red, warnings yellow, success words
// green, INFO/NOTICE and IPv4 addresses cyan. Only text printed in the default foreground on the
// normal screen is touched, so the program's own colours and full-screen programs are left alone.
// Every input byte reaches the output in order; colour sequences are inserted around the words.

#include <cstdint>
#include <string>
#include <string_view>

namespace kol {

class TerminalKeywordHighlighter {
public:
    enum class Color : uint8_t { Red, Yellow, Green, Cyan };
    enum class State : uint8_t { Ground, Esc, Intermediate, Csi, String, StringEsc };

    static constexpr std::string_view redStart = "\x1b[91m";
    static constexpr std::string_view yellowStart = "\x1b[93m";
    static constexpr std::string_view greenStart = "\x1b[92m";
    static constexpr std::string_view cyanStart = "\x1b[96m";
    static constexpr std::string_view reset = "\x1b[39m";
    static constexpr size_t maxCsi = 64;

    std::string process(std::string_view chunk);

    bool foregroundIsDefault() const { return foregroundIsDefault_; }
    bool onAlternateScreen() const { return onAlternateScreen_; }
    State state() const { return state_; }

    // 64-bit FNV-1a of the bytes.
    static uint64_t fnv1a(std::string_view bytes);

private:
    void step(unsigned char byte);
    void handleCsi(unsigned char final);
    void applySgr();
    void colorize(std::string_view run, std::string& out) const;

    State state_ = State::Ground;
    std::string csi_;
    bool foregroundIsDefault_ = true;
    bool onAlternateScreen_ = false;
};

} // namespace kol

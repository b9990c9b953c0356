// The terminal grid against libvterm's own screen layer on arbitrary output cut into arbitrary
// chunks, with resizes between them: after every chunk both hold the same cells, cursor and screen;
// at the end the same scroll-back. A difference aborts with its description.
//
// Input: byte 0 and 1 choose the first size; then records of one length byte (0xF0 and above: a
// resize to the sizes in the next two bytes) followed by that many bytes of output.
// Slower than the others by design: every input starts two terminals (ours and libvterm's screen)
// and compares both whole grids after every chunk, so that a difference is caught at the chunk
// that made it. The oracle is left out of coverage instrumentation (OracleCoverage.ignore), but
// the limit admits the seeds, 3 KB captures of full-screen programs (htop, less, top, vim), and
// at that length it runs below a thousand inputs a second.
// libFuzzer options: -max_len=3072
#include "../terminal/ScreenOracle.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// Two inputs make libvterm 0.1.4 itself fail, in its parser and state which both sides share:
// REP (CSI b) with no character before it repeats for ever, and an OSC string whose terminating
// ESC is followed by BEL reads past its buffer. The application's output filter keeps them from
// libvterm; the harness leaves them out the same way so the fuzzer looks for differences rather
// than meeting those two again and again.
class FaultFilter {
public:
    std::string operator()(std::string_view in)
    {
        std::string out;
        for (char ch : in) {
            const unsigned char b = static_cast<unsigned char>(ch);
            if (state_ == State::Esc) {
                if (b == '[') {
                    state_ = State::Csi;
                    csi_ = "\x1b[";
                    continue;
                }
                state_ = State::Ground;
                if (b == 0x07)
                    continue; // ESC BEL: left out whole
                out.push_back('\x1b');
            }
            if (state_ == State::Csi) {
                if (b >= 0x20 && b < 0x40) {
                    csi_.push_back(char(b));
                    continue;
                }
                if (b < 0x20 && b != 0x18 && b != 0x1A && b != 0x1B) {
                    csi_.push_back(char(b)); // a control inside the sequence acts and the sequence goes on
                    continue;
                }
                state_ = State::Ground;
                if (b == 'b') {
                    for (char c : csi_) // the REP goes; controls within it stay
                        if (static_cast<unsigned char>(c) < 0x20 && c != '\x1b')
                            out.push_back(c);
                    continue;
                }
                out += csi_;
            }
            if (b == 0x1B) {
                state_ = State::Esc;
                continue;
            }
            out.push_back(char(b));
        }
        return out;
    }

private:
    enum class State { Ground, Esc, Csi };
    State state_ = State::Ground;
    std::string csi_;
};

// libvterm 0.1.4's UTF-8 decoder can hand a broken sequence over as an uninitialised value (two
// instances fed the same bytes show different characters). The harness makes the text valid
// UTF-8 (a broken byte becomes '?', a sequence cut at the end of a chunk waits for the next) so
// that a difference means a difference of the grids.
class Utf8Filter {
public:
    std::string operator()(std::string_view in)
    {
        std::string data = pending_ + std::string(in);
        pending_.clear();
        std::string out;
        size_t i = 0;
        while (i < data.size()) {
            const unsigned char b = static_cast<unsigned char>(data[i]);
            const size_t length = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
            if (length == 0) {
                out.push_back('?');
                ++i;
                continue;
            }
            if (i + length > data.size()) {
                bool continues = true;
                for (size_t k = i + 1; k < data.size(); ++k)
                    continues = continues && (static_cast<unsigned char>(data[k]) & 0xC0) == 0x80;
                if (continues) {
                    pending_ = data.substr(i);
                    break;
                }
            }
            size_t k = 1;
            while (k < length && i + k < data.size() && (static_cast<unsigned char>(data[i + k]) & 0xC0) == 0x80)
                ++k;
            uint32_t cp = length == 1 ? b : b & (0x7F >> length);
            for (size_t j = 1; j < k; ++j)
                cp = cp << 6 | (static_cast<unsigned char>(data[i + j]) & 0x3F);
            const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
            if (k < length || cp < least[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) {
                out.push_back('?');
                i += k;
                continue;
            }
            out.append(data, i, length);
            i += length;
        }
        return out;
    }

private:
    std::string pending_;
};

int dimension(uint8_t b, int most) { return 1 + b % most; }
// At least two columns: in a one-column terminal libvterm's screen layer writes a wide
// character's right half through a null pointer (the grid keeps the left half and goes on).
int columnsFrom(uint8_t b) { return 2 + b % 99; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    kol::test::ScreenOracle pair(dimension(data[0], 30), columnsFrom(data[1]), 40);
    size_t at = 2;
    FaultFilter filter;
    Utf8Filter utf8;
    while (at < size) {
        const uint8_t length = data[at++];
        if (length >= 0xF0) {
            if (at + 2 > size)
                break;
            pair.resize(dimension(data[at], 30), columnsFrom(data[at + 1]));
            at += 2;
        } else {
            const size_t n = std::min<size_t>(length, size - at);
            pair.write(utf8(filter(std::string_view(reinterpret_cast<const char*>(data + at), n))));
            at += n;
        }
        const std::string d = pair.difference(false);
        if (!d.empty()) {
            std::fprintf(stderr, "grids differ: %s\n", d.c_str());
            std::abort();
        }
    }
    const std::string d = pair.difference(true);
    if (!d.empty()) {
        std::fprintf(stderr, "grids differ: %s\n", d.c_str());
        std::abort();
    }
    return 0;
}

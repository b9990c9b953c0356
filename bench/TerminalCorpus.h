/*
 * Builds one large string in memory by appending whole blocks of 40 lines or screen updates, the
 * kind of each block drawn with equal chance, until the target size is reached. Each draw advances
 * the one generator in makeCorpus, so adding, dropping or reordering a draw changes the bytes that
 * follow it. Results taken before and after such a change no longer compare.
 */
#pragma once
// The terminal output the terminal benchmarks replay: about 64 MiB of plain text, SGR-coloured
// listings, UTF-8 with wide characters and escape-heavy screen updates, always the same bytes.

#include <cstddef>
#include <cstdint>
#include <string>

namespace kol::bench {

constexpr size_t corpusSize = 64u << 20;

// A xorshift generator with a fixed seed, so a fresh one repeats the same sequence.
struct Rng {
    // Must not be zero: shifts and xors would keep it zero forever.
    uint64_t s = 0x9e3779b97f4a7c15ULL;
    uint32_t next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return uint32_t(s >> 11);
    }
    // Gives 0 to n - 1; n must not be zero, as it divides.
    uint32_t below(uint32_t n) { return next() % n; }
};

inline std::string makeCorpus()
{
    static const char* words[] = {"total", "drwxr-xr-x", "root", "fichier", "connexion", "error", "warning",
                                  "ok", "done", "192.168.1.254", "systemd", "kernel:", "eth0", "réseau",
                                  "données", "/var/log/syslog", "started", "failed", "INFO", "user"};
    static const char* utf8[] = {"été", "naïve", "Ωμέγα", "Привет", "日本語", "中文字符", "émoji ✓", "→ ←", "ça"};
    Rng rng;
    std::string out;
    out.reserve(corpusSize + 4096);
    while (out.size() < corpusSize) {
        switch (rng.below(4)) {
        case 0: // plain text
            for (int l = 0; l < 40; ++l) {
                int n = 4 + int(rng.below(12));
                for (int w = 0; w < n; ++w) {
                    // The bound must match the array's length, here 20 entries.
                    out += words[rng.below(20)];
                    out += ' ';
                }
                out += "\r\n";
            }
            break;
        case 1: // an SGR-coloured listing
            for (int l = 0; l < 40; ++l) {
                out += "-rw-r--r-- 1 user user ";
                out += std::to_string(rng.below(1000000));
                out += " déc. 16 19:";
                // 10 to 59, so the minutes have two digits.
                out += std::to_string(10 + rng.below(50));
                out += ' ';
                static const char* colours[] = {"\x1b[01;34m", "\x1b[01;32m", "\x1b[38;5;208m", "\x1b[38;2;10;200;90m", "\x1b[0m"};
                out += colours[rng.below(5)];
                out += "nom_de_fichier_";
                out += std::to_string(l);
                out += "\x1b[0m\r\n";
            }
            break;
        case 2: // UTF-8, wide characters included
            for (int l = 0; l < 40; ++l) {
                int n = 4 + int(rng.below(10));
                for (int w = 0; w < n; ++w) {
                    out += utf8[rng.below(9)];
                    out += ' ';
                }
                out += "\r\n";
            }
            break;
        case 3: // escape-heavy: cursor moves, erases, titles, scroll regions, alternate screen
            out += "\x1b]0;titre de la fenêtre\x07";
            out += "\x1b[?1049h\x1b[H\x1b[2J\x1b[1;20r";
            for (int l = 0; l < 40; ++l) {
                out += "\x1b[";
                // Rows 1 to 24 of a 24-row screen; rows 21 to 24 lie below the scroll region set
                // above.
                out += std::to_string(1 + rng.below(24));
                out += ';';
                out += std::to_string(1 + rng.below(80));
                out += "H\x1b[K\x1b[7m statut \x1b[27m\x1b[1m";
                out += words[rng.below(20)];
                out += "\x1b[22m\x1b[3A\x1b[2C";
            }
            out += "\x1b[r\x1b[?1049l";
            break;
        }
    }
    // Only ever shortens, since the loop ends at or past the size; the cut may split a character
    // or an escape sequence.
    out.resize(corpusSize);
    return out;
}

} // namespace kol::bench

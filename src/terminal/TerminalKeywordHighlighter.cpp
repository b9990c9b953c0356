/*
 * Copies terminal output through unchanged except for colour sequences inserted around known words
 * and IPv4 addresses. process cuts each chunk into text runs and control bytes; after an ESC, step
 * follows the sequence byte by byte. A finished CSI goes to handleCsi and applySgr, which track
 * whether the foreground is the default and whether the alternate screen is shown, and those two
 * flags decide whether a run goes to colorize. Parser state and flags last from one chunk to the
 * next, but a word is judged only within its own run.
 */
#include "terminal/TerminalKeywordHighlighter.h"

#include <bitset>
#include <charconv>
#include <optional>
#include <unordered_map>
#include <vector>

namespace kol {

namespace {

constexpr unsigned char TAB = 0x09, BEL = 0x07, CAN = 0x18, SUB = 0x1A, ESC = 0x1B;
// The 64-bit FNV-1a constants. colorize hashes inline with the same pair, so its results must stay
// equal to those of fnv1a, which fills the tables.
constexpr uint64_t fnvBasis = 0xcbf29ce484222325ULL;
constexpr uint64_t fnvPrime = 0x100000001b3ULL;

using Color = TerminalKeywordHighlighter::Color;
using Table = std::unordered_map<uint64_t, Color>;

// Most words are no keyword: a bit per hash bucket answers that without a table probe.
constexpr size_t filterBits = 1 << 14;

// Keys are hashes; the words themselves are not kept. colorize asks upperOnly with the word as
// written and, failing that, anyCase with its ASCII letters lowered, so INFO is coloured and info
// is not.
struct Tables {
    Table upperOnly;
    Table anyCase;
    std::bitset<filterBits> upperFilter;
    std::bitset<filterBits> anyFilter;
};

const Tables& tables()
{
    static const Tables t = [] {
        Tables r;
        auto add = [](Table& table, Color c, std::initializer_list<std::string_view> words) {
            for (std::string_view w : words)
                table.emplace(TerminalKeywordHighlighter::fnv1a(w), c);
        };
        add(r.upperOnly, Color::Green, {"OK", "PASS", "PASSED", "SUCCESS", "DONE"});
        add(r.upperOnly, Color::Cyan, {"INFO", "NOTICE"});
        // Entries in anyCase must have their ASCII letters in lower case and be 2 to 16 bytes
        // long, or the lookup never reaches them. The literal before "chec" is split because its c
        // would be read as another hex digit of the escape.
        add(r.anyCase, Color::Red,
            {"error", "errors", "erreur", "erreurs", "fail", "failed", "fails", "failure", "failures",
             "fatal", "critical", "crit", "denied", "refused", "panic", "exception", "traceback",
             "segfault", "unreachable", "unable", "cannot", "invalid", "killed", "aborted", "abort",
             "\xc3\xa9" "chec", "echec", "refus\xc3\xa9", "refuse", "interdit", "introuvable"});
        add(r.anyCase, Color::Yellow,
            {"warn", "warning", "warnings", "avertissement", "avertissements", "deprecated", "timeout",
             "timeouts", "retry", "retrying", "attention", "obsol\xc3\xa8te"});
        add(r.anyCase, Color::Green,
            {"success", "successful", "successfully", "succeeded", "passed", "done", "enabled", "active",
             "running", "started", "connected", "listening", "r\xc3\xa9ussi", "succ\xc3\xa8s",
             "termin\xc3\xa9", "actif"});
        // The filters must use the same modulus as colorize, or listed words would be missed.
        for (const auto& [hash, colour] : r.upperOnly)
            r.upperFilter.set(hash % filterBits);
        for (const auto& [hash, colour] : r.anyCase)
            r.anyFilter.set(hash % filterBits);
        return r;
    }();
    return t;
}

bool isWordByte(unsigned char b)
{
    // Bytes from 0x80 up count as letters, which keeps UTF-8 accents inside a word. The underscore
    // makes error_count one word, which matches nothing.
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_' || b >= 0x80;
}

bool isDigit(unsigned char b) { return b >= '0' && b <= '9'; }

std::string_view startOf(Color c)
{
    switch (c) {
    case Color::Red: return TerminalKeywordHighlighter::redStart;
    case Color::Yellow: return TerminalKeywordHighlighter::yellowStart;
    case Color::Green: return TerminalKeywordHighlighter::greenStart;
    case Color::Cyan: return TerminalKeywordHighlighter::cyanStart;
    }
    return TerminalKeywordHighlighter::reset;
}

bool isIpv4(std::string_view word)
{
    int parts = 0;
    size_t start = 0;
    while (true) {
        size_t dot = word.find('.', start);
        std::string_view part = word.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (part.empty() || part.size() > 3)
            return false;
        int value = 0;
        for (char c : part)
            value = value * 10 + (c - '0');
        if (value > 255)
            return false;
        ++parts;
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    return parts == 4;
}

} // namespace

uint64_t TerminalKeywordHighlighter::fnv1a(std::string_view bytes)
{
    uint64_t h = fnvBasis;
    for (unsigned char b : bytes) {
        h ^= b;
        h *= fnvPrime;
    }
    return h;
}

std::string TerminalKeywordHighlighter::process(std::string_view chunk)
{
    std::string out;
    out.reserve(chunk.size() + 16);
    const size_t n = chunk.size();
    size_t i = 0;
    while (i < n) {
        if (state_ == State::Ground) {
            size_t end = i;
            while (end < n) {
                unsigned char b = static_cast<unsigned char>(chunk[end]);
                if (b < 0x20 && b != TAB)
                    break;
                ++end;
            }
            if (end > i) {
                std::string_view run = chunk.substr(i, end - i);
                // The closing sequence is fixed and could not bring back a colour the program had
                // chosen, so words are coloured only over the default foreground. The alternate
                // screen, where full-screen programs draw, is left as it is.
                if (foregroundIsDefault_ && !onAlternateScreen_)
                    colorize(run, out);
                else
                    out.append(run);
            }
            if (end >= n)
                break;
            unsigned char control = static_cast<unsigned char>(chunk[end]);
            out.push_back(char(control));
            if (control == ESC)
                state_ = State::Esc;
            i = end + 1;
            continue;
        }
        unsigned char b = static_cast<unsigned char>(chunk[i]);
        out.push_back(char(b));
        step(b);
        ++i;
    }
    return out;
}

void TerminalKeywordHighlighter::step(unsigned char b)
{
    switch (state_) {
    case State::Ground:
        if (b == ESC)
            state_ = State::Esc;
        return;
    case State::Esc:
        if (b == 'P' || b == 'X' || b == ']' || b == '^' || b == '_') {
            state_ = State::String;
        } else if (b == '[') {
            csi_.clear();
            state_ = State::Csi;
        } else if (b >= 0x20 && b <= 0x2F) {
            state_ = State::Intermediate;
        } else if (b == ESC) {
            state_ = State::Esc;
        } else if (b == 'c') {
            // ESC c is the terminal's full reset, which restores the default colour and the main
            // screen.
            foregroundIsDefault_ = true;
            onAlternateScreen_ = false;
            state_ = State::Ground;
        } else {
            state_ = State::Ground;
        }
        return;
    case State::Intermediate:
        if (b == CAN || b == SUB || (b >= 0x30 && b <= 0x7E))
            state_ = State::Ground;
        else if (b == ESC)
            state_ = State::Esc;
        return;
    case State::Csi:
        if (b == CAN || b == SUB) {
            state_ = State::Ground;
        } else if (b == ESC) {
            state_ = State::Esc;
        } else if (b >= 0x40 && b <= 0x7E) {
            handleCsi(b);
            state_ = State::Ground;
        } else if (csi_.size() < maxCsi) {
            csi_.push_back(char(b));
        } else {
            // This bounds csi_: a longer sequence is given up without reaching handleCsi.
            state_ = State::Ground;
        }
        return;
    case State::String:
    case State::StringEsc: {
        // Read before the state changes: a backslash ends the string only right after an ESC, and
        // an ordinary byte there returns to String.
        bool sawEsc = state_ == State::StringEsc;
        if (b == BEL || b == CAN || b == SUB || (sawEsc && b == '\\'))
            state_ = State::Ground;
        else if (b == ESC)
            state_ = State::StringEsc;
        else
            state_ = State::String;
        return;
    }
    }
}

void TerminalKeywordHighlighter::handleCsi(unsigned char final)
{
    if (final == 'm') {
        // A private marker or intermediate byte makes it another command: ESC[>4;2m sets a
        // keyboard option, and its numbers are not text attributes.
        for (unsigned char b : csi_)
            if ((b >= 0x20 && b <= 0x2F) || (b >= 0x3C && b <= 0x3F))
                return;
        applySgr();
        return;
    }
    if ((final == 'h' || final == 'l') && !csi_.empty() && csi_[0] == '?') {
        // One sequence may list several modes, as in ESC[?25;1049h, so each piece is tried. 47,
        // 1047 and 1049 are xterm's alternate screen switches.
        std::string_view rest = std::string_view(csi_).substr(1);
        size_t start = 0;
        while (start <= rest.size()) {
            size_t semi = rest.find(';', start);
            std::string_view piece = rest.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start);
            if (!piece.empty()) {
                long value = 0;
                auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
                if (ec == std::errc() && ptr == piece.data() + piece.size()
                    && (value == 47 || value == 1047 || value == 1049))
                    onAlternateScreen_ = final == 'h';
            }
            if (semi == std::string_view::npos)
                break;
            start = semi + 1;
        }
    }
}

void TerminalKeywordHighlighter::applySgr()
{
    std::vector<long> params;
    if (csi_.empty()) {
        params.push_back(0);
    } else {
        std::string text = csi_;
        for (char& c : text)
            if (c == ':')
                c = ';';
        size_t start = 0;
        while (true) {
            size_t semi = text.find(';', start);
            std::string_view piece = std::string_view(text).substr(start, semi == std::string::npos ? std::string::npos : semi - start);
            long value = 0;
            auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
            // An empty piece counts as 0, so ESC[1;m ends with a reset. So does a piece that is
            // not a number or is too large.
            if (ec != std::errc() || ptr != piece.data() + piece.size())
                value = 0;
            params.push_back(value);
            if (semi == std::string::npos)
                break;
            start = semi + 1;
        }
    }
    for (size_t k = 0; k < params.size(); ++k) {
        long p = params[k];
        if (p == 0 || p == 39) {
            foregroundIsDefault_ = true;
        } else if ((p >= 30 && p <= 37) || (p >= 90 && p <= 97)) {
            foregroundIsDefault_ = false;
        } else if (p == 38) {
            foregroundIsDefault_ = false;
            // The operands of an extended colour are skipped: 38;5;n has two, 38;2;r;g;b has four.
            // The last 0 in 38;5;0 would otherwise be read as a reset.
            k += (k + 1 < params.size() && params[k + 1] == 2) ? 4 : 2;
        } else if (p == 48 || p == 58) {
            // Background and underline colours leave the foreground flag alone, but their operands
            // must be skipped too: the 31 in 48;5;31 is not red text.
            k += (k + 1 < params.size() && params[k + 1] == 2) ? 4 : 2;
        }
    }
}

void TerminalKeywordHighlighter::colorize(std::string_view run, std::string& out) const
{
    const Tables& t = tables();
    const size_t n = run.size();
    size_t i = 0;
    size_t copied = 0; // bytes of run already in out
    while (i < n) {
        unsigned char b = static_cast<unsigned char>(run[i]);
        if (!isWordByte(b)) {
            ++i;
            continue;
        }
        const size_t start = i;
        const bool numeric = isDigit(b);
        int dots = 0;
        uint64_t exact = fnvBasis, lower = fnvBasis;
        while (i < n) {
            unsigned char c = static_cast<unsigned char>(run[i]);
            if (isWordByte(c)) {
                unsigned char lc = (c >= 'A' && c <= 'Z') ? c + 32 : c;
                exact = (exact ^ c) * fnvPrime;
                lower = (lower ^ lc) * fnvPrime;
                ++i;
            } else if (c == '.' && numeric && i + 1 < n && isDigit(static_cast<unsigned char>(run[i + 1]))) {
                ++dots;
                ++i;
            } else {
                break;
            }
        }
        const size_t len = i - start;
        std::optional<Color> color;
        if (dots > 0) {
            if (dots == 3 && isIpv4(run.substr(start, len)))
                color = Color::Cyan;
        } else if (len >= 2 && len <= 16) {
            // A clear bit proves the word is absent; a set bit may be shared with another hash, so
            // the table still decides.
            auto found = t.upperFilter.test(exact % filterBits) ? t.upperOnly.find(exact) : t.upperOnly.end();
            if (found != t.upperOnly.end()) {
                color = found->second;
            } else if (t.anyFilter.test(lower % filterBits)) {
                found = t.anyCase.find(lower);
                if (found != t.anyCase.end())
                    color = found->second;
            }
            if (color && start > 0) {
                char before = run[start - 1];
                if (before == '-' || before == '.' || before == '/')
                    color.reset();
            }
            if (color && i < n) {
                char after = run[i];
                // A word byte must follow the mark: error.log stays plain, while the error that
                // ends a sentence is coloured despite its full stop.
                if ((after == '-' || after == '.' || after == '/') && i + 1 < n
                    && isWordByte(static_cast<unsigned char>(run[i + 1])))
                    color.reset();
            }
        }
        if (color) {
            // In "build failed: x" the word spans 6 to 12: the first six bytes are copied, then
            // the coloured word, and copied becomes 12 so that the tail follows later.
            out.append(run.substr(copied, start - copied));
            out.append(startOf(*color));
            out.append(run.substr(start, len));
            out.append(reset);
            copied = i;
        }
    }
    out.append(run.substr(copied));
}

} // namespace kol

// The keyword highlighter on arbitrary output, cut into arbitrary chunks. Invariants: every input
// byte is in the output in order and the only additions are whole colour sequences; its tracking
// of the program's colours and screens does not depend on the chunking.
#include "terminal/TerminalKeywordHighlighter.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace {

using H = kol::TerminalKeywordHighlighter;
constexpr std::array<std::string_view, 5> inserts = {H::redStart, H::yellowStart, H::greenStart, H::cyanStart, H::reset};

// Whether `out` is `in` with whole colour sequences inserted (a search with memory of dead ends).
bool explains(std::string_view in, std::string_view out)
{
    std::set<std::pair<size_t, size_t>> dead;
    std::set<std::pair<size_t, size_t>> stack{{0, 0}};
    while (!stack.empty()) {
        auto [i, j] = *stack.begin();
        stack.erase(stack.begin());
        if (dead.count({i, j}))
            continue;
        dead.insert({i, j});
        if (i == in.size() && j == out.size())
            return true;
        if (i < in.size() && j < out.size() && in[i] == out[j])
            stack.insert({i + 1, j + 1});
        for (std::string_view s : inserts)
            if (out.substr(j, s.size()) == s)
                stack.insert({i, j + s.size()});
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 8192)
        return 0;
    const unsigned step = data[0] % 23 + 1;
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

    H whole;
    const std::string once = whole.process(input);
    if (!explains(input, once))
        std::abort();

    H chunked;
    std::string pieces;
    for (size_t at = 0; at < input.size(); at += step)
        pieces += chunked.process(input.substr(at, step));
    if (!explains(input, pieces))
        std::abort();
    if (chunked.foregroundIsDefault() != whole.foregroundIsDefault()
        || chunked.onAlternateScreen() != whole.onAlternateScreen() || chunked.state() != whole.state())
        std::abort();
    return 0;
}

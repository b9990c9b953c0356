#pragma once
// Hides ssh's "X11 forwarding request failed on channel N" line, once, within the first 65,536
// bytes of a session's output. A fresh filter is installed at every start of the session process.
// Nothing is held between calls: a line split across two reads passes unchanged.

#include <cstdint>
#include <string>
#include <string_view>

namespace kol {

class X11RefusalLineFilter {
public:
    static constexpr int64_t window = 65536;

    // Returns the bytes to pass on: the chunk itself, or the chunk without the line.
    std::string filter(std::string_view chunk);

    int64_t seen() const { return seen_; }
    bool done() const { return done_; }

private:
    int64_t seen_ = 0;
    bool done_ = false;
};

} // namespace kol

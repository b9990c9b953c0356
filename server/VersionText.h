#pragma once
// A version as the application reads one: digits separated by dots, each part optionally led by
// "+", then optionally "-" and any suffix; blanks and tabs around it are allowed; a part too large
// for a 64-bit number is not a version. Shared by the maker's tools, which check what they publish
// and what they count.

#include <cstdint>
#include <limits>
#include <string_view>

namespace kol::server {

inline bool isVersion(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    const std::string_view head = text.substr(0, text.find('-'));
    if (head.empty())
        return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = head.find('.', start);
        std::string_view part = head.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (!part.empty() && part.front() == '+')
            part.remove_prefix(1);
        if (part.empty())
            return false;
        std::int64_t value = 0;
        for (const char c : part) {
            if (c < '0' || c > '9')
                return false;
            if (value > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10)
                return false;
            value = value * 10 + (c - '0');
        }
        if (dot == std::string_view::npos)
            return true;
        start = dot + 1;
    }
}

} // namespace kol::server

#pragma once
// The one reading and order of version strings for updates: the running version, each release of
// the feed, the obsolete floors. A string that is not a version is never guessed at; callers treat
// it as absent.

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace kol {

struct VersionNumber {
    std::vector<int64_t> parts;  // never empty, each 0 or more
    bool isPrerelease = false;   // the text had a "-" suffix (its text plays no part)

    // Spaces and tabs at both ends are trimmed (line breaks are not). Dot-separated components of
    // ASCII digits, each optionally after one "+", each fitting 64 bits; then optionally "-" and
    // anything. Anything else is not a version.
    static std::optional<VersionNumber> parse(const QString& text);

    // Missing parts count as 0; at equal numbers a prerelease comes first; two prereleases with
    // the same numbers are equal whatever their suffixes.
    friend bool operator<(const VersionNumber& a, const VersionNumber& b);
    friend bool operator>(const VersionNumber& a, const VersionNumber& b) { return b < a; }
    friend bool operator<=(const VersionNumber& a, const VersionNumber& b) { return !(b < a); }
    friend bool operator>=(const VersionNumber& a, const VersionNumber& b) { return !(a < b); }
    friend bool operator==(const VersionNumber& a, const VersionNumber& b) { return !(a < b) && !(b < a); }
};

} // namespace kol

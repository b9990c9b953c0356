#pragma once
// Fuzzy subsequence matching and substring tests of the palette, insensitive to case and
// diacritics. A "character" is a grapheme cluster: every cluster folds to exactly one character,
// so positions in a folded text are positions in the text as the user sees it.

#include <QList>
#include <QString>
#include <optional>
#include <string>
#include <string_view>

namespace kol::FuzzySearch {

// Longest needle that can match (white space removed) and the part of a candidate looked at.
inline constexpr int maxNeedle = 64;
inline constexpr int maxHaystack = 200;

using Folded = std::u32string;
// A folded text read in place (a part of a list's one block of texts).
using FoldedView = std::u32string_view;

struct Match {
    int score = 0;
    QList<int> positions; // one per needle character, in candidate characters, increasing
    bool operator==(const Match&) const = default;
};

// The fifteen characters that end a word.
bool isSeparator(char32_t c);

// One folded character per grapheme cluster: decomposed, marks dropped, case-folded, first
// character kept (the cluster's own first character when folding leaves nothing).
Folded fold(const QString& text);
// The folded text without white space (the needle of a query or a substring term).
Folded needle(const QString& text);

std::optional<Match> match(const QString& query, const QString& candidate);
// The same on texts folded beforehand: `haystack` is the whole folded candidate (only its first
// 200 characters are looked at).
std::optional<Match> match(FoldedView needle, FoldedView haystack);
// The score of `match` alone, without finding the positions.
std::optional<int> score(FoldedView needle, FoldedView haystack);
// The plain form of the table (every predecessor column looked at); `match` must agree with it.
std::optional<Match> matchReference(FoldedView needle, FoldedView haystack);
// Whether `needle` is a subsequence of the part of `haystack` looked at: whether `match` finds
// anything (for a needle of 1 to 64 characters).
bool matches(FoldedView needle, FoldedView haystack);

bool contains(const QString& term, const QString& text);
bool contains(FoldedView needle, FoldedView folded);
// The first place of `needle` in `folded` at or after `from`, or npos (an empty needle: npos).
size_t find(FoldedView needle, FoldedView folded, size_t from = 0);

} // namespace kol::FuzzySearch

#include "palette/FuzzySearch.h"

#include "model/Text.h"

#include <QTextBoundaryFinder>
#include <algorithm>
#include <climits>
#include <vector>

namespace kol::FuzzySearch {

namespace {

constexpr int unset = INT_MIN;

bool isBlank(char32_t c)
{
    return Text::isWhitespace(c) || Text::isNewline(c);
}

char32_t foldCluster(QStringView cluster)
{
    const QString decomposed = cluster.toString().normalized(QString::NormalizationForm_D);
    QString kept;
    for (qsizetype i = 0; i < decomposed.size();) {
        const char32_t c = decomposed.at(i).isHighSurrogate() && i + 1 < decomposed.size()
                               ? QChar::surrogateToUcs4(decomposed.at(i), decomposed.at(i + 1))
                               : char32_t(decomposed.at(i).unicode());
        const qsizetype width = c > 0xFFFF ? 2 : 1;
        const QChar::Category category = QChar::category(c);
        if (category != QChar::Mark_NonSpacing && category != QChar::Mark_SpacingCombining
            && category != QChar::Mark_Enclosing)
            kept.append(decomposed.mid(i, width));
        i += width;
    }
    const QString folded = kept.toCaseFolded();
    const QString& source = folded.isEmpty() ? cluster.toString() : folded;
    if (source.isEmpty())
        return 0;
    const QList<uint> codes = source.left(2).toUcs4();
    return codes.isEmpty() ? char32_t(source.at(0).unicode()) : char32_t(codes.first());
}

// Adds the score of placing needle character r at haystack column j after column k.
int stepScore(int previous, int k, int j)
{
    return k == j - 1 ? previous + 6 : previous - std::min(j - 1 - k, 3);
}

bool isSubsequence(FoldedView needle, FoldedView haystack, size_t n)
{
    size_t at = 0;
    for (size_t j = 0; j < n && at < needle.size(); ++j) {
        if (haystack[j] == needle[at])
            ++at;
    }
    return at == needle.size();
}

template <typename Best>
std::optional<Match> table(FoldedView needle, FoldedView haystack, Best bestPredecessor)
{
    const int m = int(needle.size());
    const int n = int(std::min<size_t>(haystack.size(), maxHaystack));
    if (m == 0 || n < m || m > maxNeedle)
        return std::nullopt;
    if (!isSubsequence(needle, haystack, size_t(n)))
        return std::nullopt;
    thread_local std::vector<int> score;
    thread_local std::vector<int> previous;
    score.assign(size_t(m) * size_t(n), unset);
    previous.assign(size_t(m) * size_t(n), -1);
    for (int j = 0; j < n; ++j) {
        if (haystack[size_t(j)] != needle[0])
            continue;
        const int base = j == 0 ? 13 : isSeparator(haystack[size_t(j - 1)]) ? 9 : 1;
        score[size_t(j)] = base - std::min(j, 3);
    }
    for (int r = 1; r < m; ++r) {
        const int* above = &score[size_t(r - 1) * size_t(n)];
        int* row = &score[size_t(r) * size_t(n)];
        int* from = &previous[size_t(r) * size_t(n)];
        bestPredecessor(above, row, from, r, n, needle[size_t(r)], haystack);
    }
    const int* last = &score[size_t(m - 1) * size_t(n)];
    int column = -1;
    for (int j = 0; j < n; ++j) {
        if (last[j] != unset && (column < 0 || last[j] > last[column]))
            column = j;
    }
    if (column < 0)
        return std::nullopt;
    Match result;
    result.score = last[column] - n / 10;
    result.positions.resize(m);
    for (int r = m - 1; r >= 0; --r) {
        result.positions[r] = column;
        column = previous[size_t(r) * size_t(n) + size_t(column)];
    }
    return result;
}

void finishCell(int* row, int* from, int j, int best, int bestK, FoldedView haystack)
{
    if (bestK < 0)
        return;
    row[j] = best + 1 + (isSeparator(haystack[size_t(j - 1)]) ? 8 : 0);
    from[j] = bestK;
}

std::optional<Match> fastTable(FoldedView needle, FoldedView haystack);

} // namespace

bool isSeparator(char32_t c)
{
    switch (c) {
    case U' ': case U'-': case U'_': case U'.': case U'/': case U'\u00B7': case U'@': case U':':
    case U'(': case U')': case U'\u203A': case U'>': case U'\\': case U'\u00AB': case U'\u00BB':
        return true;
    default:
        return false;
    }
}

Folded fold(const QString& text)
{
    Folded result;
    result.reserve(size_t(text.size()));
    // Printable ASCII: every character is a cluster of its own and folds to its lower case.
    bool ascii = true;
    for (QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7E) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        for (QChar c : text) {
            const char16_t u = c.unicode();
            result.push_back(u >= 'A' && u <= 'Z' ? char32_t(u + 32) : char32_t(u));
        }
        return result;
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        // A cluster of one printable ASCII character folds as in the loop above (most clusters of
        // a text holding one "·" or "é").
        const char16_t u = text.at(start).unicode();
        if (end - start == 1 && u >= 0x20 && u <= 0x7E)
            result.push_back(u >= 'A' && u <= 'Z' ? char32_t(u + 32) : char32_t(u));
        else
            result.push_back(foldCluster(QStringView(text).mid(start, end - start)));
        start = end;
    }
    return result;
}

Folded needle(const QString& text)
{
    Folded folded = fold(text);
    folded.erase(std::remove_if(folded.begin(), folded.end(), isBlank), folded.end());
    return folded;
}

std::optional<Match> match(const QString& query, const QString& candidate)
{
    const Folded wanted = needle(query);
    if (wanted.empty() || wanted.size() > size_t(maxNeedle))
        return std::nullopt;
    return match(wanted, fold(candidate));
}

// O(m·n): a gap of three or more characters costs 3 whatever its length, so the best of those
// columns is a running maximum; the three nearest columns are looked at one by one. Columns are
// offered in increasing order and only a strictly better score replaces the kept one, so the
// smallest column wins ties as in the plain form.
std::optional<Match> match(FoldedView needle, FoldedView haystack)
{
    return fastTable(needle, haystack);
}

// The same cells as the table, kept only where a row's character is: a row holds the columns of
// its needle character in increasing order with their scores, and the next row reads them with
// one pointer (columns four or more behind all cost 3, so their best is a running maximum). The
// score is asked for many items at a keystroke; titles hold each character only a few times.
std::optional<int> score(FoldedView needle, FoldedView haystack)
{
    const int m = int(needle.size());
    const int n = int(std::min<size_t>(haystack.size(), maxHaystack));
    if (m == 0 || n < m || m > maxNeedle)
        return std::nullopt;
    int columns[2][maxHaystack], values[2][maxHaystack];
    int count = 0;
    for (int j = 0; j < n; ++j) {
        if (haystack[size_t(j)] != needle[0])
            continue;
        const int base = j == 0 ? 13 : isSeparator(haystack[size_t(j - 1)]) ? 9 : 1;
        columns[0][count] = j;
        values[0][count++] = base - std::min(j, 3);
    }
    int row = 0;
    for (int r = 1; r < m && count > 0; ++r) {
        const int* above = columns[row];
        const int* aboveValues = values[row];
        int* here = columns[row ^ 1];
        int* hereValues = values[row ^ 1];
        int next = 0, far = 0, farBest = unset;
        for (int j = r; j < n; ++j) {
            if (haystack[size_t(j)] != needle[size_t(r)])
                continue;
            while (far < count && above[far] <= j - 4)
                farBest = std::max(farBest, aboveValues[far++]);
            int best = farBest == unset ? unset : farBest - 3;
            for (int q = far; q < count && above[q] < j; ++q)
                best = std::max(best, stepScore(aboveValues[q], above[q], j));
            if (best == unset)
                continue;
            here[next] = j;
            hereValues[next++] = best + 1 + (isSeparator(haystack[size_t(j - 1)]) ? 8 : 0);
        }
        count = next;
        row ^= 1;
    }
    if (count == 0)
        return std::nullopt;
    return *std::max_element(values[row], values[row] + count) - n / 10;
}

namespace {

std::optional<Match> fastTable(FoldedView needle, FoldedView haystack)
{
    return table(needle, haystack, [](const int* above, int* row, int* from, int r, int n, char32_t wanted,
                                       FoldedView hay) {
        int farBest = unset, farK = -1; // best of columns r-1 … j-4
        for (int j = r; j < n; ++j) {
            const int far = j - 4;
            if (far >= r - 1 && above[far] != unset && above[far] > farBest) {
                farBest = above[far];
                farK = far;
            }
            if (hay[size_t(j)] != wanted)
                continue;
            int best = farK >= 0 ? farBest - 3 : unset, bestK = farK;
            for (int k = std::max(r - 1, j - 3); k <= j - 1; ++k) {
                if (above[k] == unset)
                    continue;
                const int value = stepScore(above[k], k, j);
                if (bestK < 0 || value > best) {
                    best = value;
                    bestK = k;
                }
            }
            finishCell(row, from, j, best, bestK, hay);
        }
    });
}

} // namespace

std::optional<Match> matchReference(FoldedView needle, FoldedView haystack)
{
    return table(needle, haystack, [](const int* above, int* row, int* from, int r, int n, char32_t wanted,
                                       FoldedView hay) {
        for (int j = r; j < n; ++j) {
            if (hay[size_t(j)] != wanted)
                continue;
            int best = unset, bestK = -1;
            for (int k = r - 1; k <= j - 1; ++k) {
                if (above[k] == unset)
                    continue;
                const int value = stepScore(above[k], k, j);
                if (bestK < 0 || value > best) {
                    best = value;
                    bestK = k;
                }
            }
            finishCell(row, from, j, best, bestK, hay);
        }
    });
}

bool contains(const QString& term, const QString& text)
{
    return contains(needle(term), fold(text));
}

bool contains(FoldedView needle, FoldedView folded)
{
    return find(needle, folded) != FoldedView::npos;
}

size_t find(FoldedView needle, FoldedView folded, size_t from)
{
    // A plain loop: the standard find on 32-bit characters compares one character at a time
    // through its traits, which is the most of a keystroke over many items.
    if (needle.empty() || needle.size() > folded.size())
        return FoldedView::npos;
    const char32_t first = needle[0];
    const size_t rest = needle.size() - 1;
    const char32_t* text = folded.data();
    const size_t last = folded.size() - needle.size();
    for (size_t i = from; i <= last; ++i) {
        if (text[i] != first)
            continue;
        size_t k = 0;
        while (k < rest && text[i + 1 + k] == needle[k + 1])
            ++k;
        if (k == rest)
            return i;
    }
    return FoldedView::npos;
}

bool matches(FoldedView needle, FoldedView haystack)
{
    const size_t n = std::min<size_t>(haystack.size(), maxHaystack);
    return !needle.empty() && needle.size() <= size_t(maxNeedle) && needle.size() <= n
           && isSubsequence(needle, haystack, n);
}

} // namespace kol::FuzzySearch

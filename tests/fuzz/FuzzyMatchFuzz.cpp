// The fast table of the fuzzy matcher finds the same score and positions as the plain one, and
// its positions point at needle characters in increasing order.
#include "palette/FuzzySearch.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 2048)
        return 0;
    const QString input = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype split = input.indexOf(QLatin1Char('\n'));
    const QString query = split < 0 ? input.left(4) : input.left(split);
    const QString text = split < 0 ? input : input.mid(split + 1);
    const kol::FuzzySearch::Folded needle = kol::FuzzySearch::needle(query);
    const kol::FuzzySearch::Folded haystack = kol::FuzzySearch::fold(text);
    const auto fast = kol::FuzzySearch::match(needle, haystack);
    if (fast != kol::FuzzySearch::matchReference(needle, haystack))
        std::abort();
    if (fast.has_value() != kol::FuzzySearch::score(needle, haystack).has_value())
        std::abort();
    if (!fast)
        return 0;
    if (fast->positions.size() != qsizetype(needle.size()))
        std::abort();
    for (qsizetype r = 0; r < fast->positions.size(); ++r) {
        const int p = fast->positions[r];
        if (p < 0 || p >= kol::FuzzySearch::maxHaystack || haystack[size_t(p)] != needle[size_t(r)])
            std::abort();
        if (r > 0 && p <= fast->positions[r - 1])
            std::abort();
    }
    return 0;
}

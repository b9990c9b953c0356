/*
 * Reads a version string into numbers plus a prerelease flag, and orders two such results. The
 * header builds its other comparisons on the operator< here, so a change to that order changes
 * equality too.
 */
#include "updates/VersionNumber.h"

#include <QList>

#include <limits>

namespace kol {

std::optional<VersionNumber> VersionNumber::parse(const QString& text)
{
    qsizetype begin = 0, end = text.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    const QStringView trimmed = QStringView(text).sliced(begin, end - begin);

    const qsizetype dash = trimmed.indexOf(QLatin1Char('-'));
    const QStringView head = dash < 0 ? trimmed : trimmed.first(dash);
    if (head.isEmpty())
        return std::nullopt;

    VersionNumber version;
    version.isPrerelease = dash >= 0;
    for (const QStringView component : head.split(QLatin1Char('.'))) {
        QStringView digits = component;
        if (digits.startsWith(QLatin1Char('+')))
            digits = digits.sliced(1);
        // split() keeps empty components, so "1..2", "1." and a lone "+" all end here.
        if (digits.isEmpty())
            return std::nullopt;
        int64_t value = 0;
        for (const QChar c : digits) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return std::nullopt;
            const int digit = c.unicode() - '0';
            // Tests before multiplying, as signed overflow is undefined: after 922337203685477580
            // a 7 still fits, while an 8 is refused.
            if (value > (std::numeric_limits<int64_t>::max() - digit) / 10)
                return std::nullopt;
            value = value * 10 + digit;
        }
        version.parts.push_back(value);
    }
    return version;
}

bool operator<(const VersionNumber& a, const VersionNumber& b)
{
    const size_t count = std::max(a.parts.size(), b.parts.size());
    for (size_t i = 0; i < count; ++i) {
        const int64_t x = i < a.parts.size() ? a.parts[i] : 0;
        const int64_t y = i < b.parts.size() ? b.parts[i] : 0;
        if (x != y)
            return x < y;
    }
    // Reached only when all the numbers match: "1.2-beta" comes before "1.2" but after "1.1".
    return a.isPrerelease && !b.isPrerelease;
}

} // namespace kol

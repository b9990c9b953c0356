/*
 * Implements the character rules that the model uses to trim, check, measure and parse text. The
 * trimming functions share the trimmed() template and differ only in the predicate they pass. The
 * counting functions walk grapheme clusters, while the control check walks code points and the
 * parser walks UTF-16 units.
 */
#include "model/Text.h"

#include <QList>
#include <QStringView>
#include <QTextBoundaryFinder>
#include <algorithm>

namespace kol::Text {

bool isWhitespace(char32_t c)
{
    return c == U'\t' || QChar::category(c) == QChar::Separator_Space;
}

bool isNewline(char32_t c)
{
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isControl(char32_t c)
{
    const auto category = QChar::category(c);
    return category == QChar::Other_Control || category == QChar::Other_Format;
}

QString trimmedWhitespace(const QString& text)
{
    return trimmed(text, [](char32_t c) { return isWhitespace(c); });
}

QString trimmedWhitespaceAndNewlines(const QString& text)
{
    return trimmed(text, [](char32_t c) { return isWhitespace(c) || isNewline(c); });
}

QString trimmedSpacesAndTabs(const QString& text)
{
    return trimmed(text, [](char32_t c) { return c == U' ' || c == U'\t'; });
}

bool hasControlCharacter(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar unit = text[i];
        // A valid pair is judged as one code point, and its second half is skipped so that it is
        // not mistaken for an unpaired surrogate.
        if (unit.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            if (isControl(QChar::surrogateToUcs4(unit, text[i + 1])))
                return true;
            ++i;
            continue;
        }
        const char32_t c = unit.unicode();
        // Category Cf includes the zero-width joiner U+200D, so an emoji sequence built with it
        // also counts as having a control character.
        if (unit.isSurrogate() || isControl(c) || c == 0x2028 || c == 0x2029)
            return true;
    }
    return false;
}

qsizetype characterCount(const QString& text)
{
    if (text.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    // The finder starts at position 0 and returns -1 after the end, so each successful step closes
    // one cluster.
    while (finder.toNextBoundary() >= 0)
        ++count;
    return count;
}

qsizetype firstCharacterLength(const QString& text)
{
    if (text.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    return finder.toNextBoundary();
}

std::optional<qint64> parseDecimal(const QString& text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    if (i == text.size())
        return std::nullopt;
    // Accumulate negatively so that the lowest value fits.
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (u < '0' || u > '9')
            return std::nullopt;
        const int digit = u - '0';
        // Division truncates toward zero, which gives the smallest value that can still take this
        // digit. At -922337203685477580 a next digit 8 fits exactly, while 9 moves the limit to
        // -922337203685477579 and is refused.
        if (value < (std::numeric_limits<qint64>::min() + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // The lowest value has no positive counterpart: 9223372036854775808 is refused without a
        // sign and accepted with a minus.
        if (value == std::numeric_limits<qint64>::min())
            return std::nullopt;
        value = -value;
    }
    return value;
}

bool isAsciiDigits(QStringView text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

qsizetype utf8Size(const QString& text) { return text.toUtf8().size(); }

} // namespace kol::Text

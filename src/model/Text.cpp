#include "model/Text.h"

#include <QList>
#include <QStringView>
#include <QTextBoundaryFinder>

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

template <typename Predicate>
static QString trimmed(const QString& text, Predicate drop)
{
    // None of the white-space or newline characters lies outside the basic plane, so UTF-16 units
    // can be tested one by one.
    qsizetype begin = 0, end = text.size();
    while (begin < end && drop(text[begin].unicode()))
        ++begin;
    while (end > begin && drop(text[end - 1].unicode()))
        --end;
    return text.mid(begin, end - begin);
}

QString trimmedWhitespace(const QString& text)
{
    return trimmed(text, [](char32_t c) { return isWhitespace(c); });
}

QString trimmedWhitespaceAndNewlines(const QString& text)
{
    return trimmed(text, [](char32_t c) { return isWhitespace(c) || isNewline(c); });
}

bool hasControlCharacter(const QString& text)
{
    for (const uint c : text.toUcs4()) {
        if (isControl(c))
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
        if (value < (std::numeric_limits<qint64>::min() + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        if (value == std::numeric_limits<qint64>::min())
            return std::nullopt;
        value = -value;
    }
    return value;
}

qsizetype utf8Size(const QString& text) { return text.toUtf8().size(); }

} // namespace kol::Text

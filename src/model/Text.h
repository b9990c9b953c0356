#pragma once
// Text rules shared by the model. White space is the Unicode space separators (Zs) and the tab;
// newlines are U+000A to U+000D, U+0085, U+2028 and U+2029. "Characters" are grapheme clusters.

#include <QString>
#include <QStringView>
#include <optional>

namespace kol::Text {

bool isWhitespace(char32_t c);
bool isNewline(char32_t c);
// Control characters: general categories Cc and Cf.
bool isControl(char32_t c);

// The text without the UTF-16 units that `drop` accepts at either end. Every white-space and newline
// character lies in the basic plane, so the predicates below are tested unit by unit.
template <typename Predicate>
QString trimmed(const QString& text, Predicate drop)
{
    qsizetype begin = 0, end = text.size();
    while (begin < end && drop(char32_t(text[begin].unicode())))
        ++begin;
    while (end > begin && drop(char32_t(text[end - 1].unicode())))
        --end;
    return text.mid(begin, end - begin);
}

// Without white space at either end (newlines stay).
QString trimmedWhitespace(const QString& text);
// Without white space and newlines at either end.
QString trimmedWhitespaceAndNewlines(const QString& text);
// Without U+0020 spaces and tabs at either end (the blanks of configuration and export files).
QString trimmedSpacesAndTabs(const QString& text);

// A control or format character (Cc, Cf), a line or paragraph separator (U+2028, U+2029), or an
// unpaired UTF-16 surrogate, which has no UTF-8 form.
bool hasControlCharacter(const QString& text);

// Number of grapheme clusters.
qsizetype characterCount(const QString& text);
// Length in UTF-16 units of the first grapheme cluster (0 for the empty text).
qsizetype firstCharacterLength(const QString& text);

// A decimal integer with an optional "+" or "-" sign and nothing else; absent when it does not fit
// in 64 bits.
std::optional<qint64> parseDecimal(const QString& text);

// One or more of the digits 0 to 9 and nothing else.
bool isAsciiDigits(QStringView text);

// The value of a hexadecimal digit (0 to 9, a to f, A to F), or -1 for any other character.
inline int hexDigitValue(char32_t c)
{
    if (c >= '0' && c <= '9')
        return int(c - '0');
    if (c >= 'a' && c <= 'f')
        return int(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return int(c - 'A' + 10);
    return -1;
}

// Length in UTF-8 bytes.
qsizetype utf8Size(const QString& text);

} // namespace kol::Text

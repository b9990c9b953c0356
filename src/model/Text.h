#pragma once
// Text rules shared by the model. White space is the Unicode space separators (Zs) and the tab;
// newlines are U+000A to U+000D, U+0085, U+2028 and U+2029. "Characters" are grapheme clusters.

#include <QString>
#include <optional>

namespace kol::Text {

bool isWhitespace(char32_t c);
bool isNewline(char32_t c);
// Control characters: general categories Cc and Cf.
bool isControl(char32_t c);

// Without white space at either end (newlines stay).
QString trimmedWhitespace(const QString& text);
// Without white space and newlines at either end.
QString trimmedWhitespaceAndNewlines(const QString& text);

bool hasControlCharacter(const QString& text);

// Number of grapheme clusters.
qsizetype characterCount(const QString& text);
// Length in UTF-16 units of the first grapheme cluster (0 for the empty text).
qsizetype firstCharacterLength(const QString& text);

// A decimal integer with an optional "+" or "-" sign and nothing else; absent when it does not fit
// in 64 bits.
std::optional<qint64> parseDecimal(const QString& text);

// Length in UTF-8 bytes.
qsizetype utf8Size(const QString& text);

} // namespace kol::Text

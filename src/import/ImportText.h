#pragma once
// Text handling shared by the readers of other tools' files: decoding of bytes written on
// Windows or elsewhere, line splitting and the small value readers every format uses.

#include "model/Text.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace kol::ImportText {

// The bytes as UTF-8 when they are valid UTF-8 (an initial byte-order mark is kept as U+FEFF).
std::optional<QString> strictUtf8(const QByteArray& bytes);
// Windows-1252, with the printable characters of 0x80–0x9F; none when a byte that code page
// leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) occurs.
std::optional<QString> windows1252(const QByteArray& bytes);
// UTF-8 with every invalid sequence replaced by U+FFFD.
QString lossyUtf8(const QByteArray& bytes);
// UTF-16 without byte-order mark handling; none for an odd byte count. An unpaired surrogate
// becomes U+FFFD.
std::optional<QString> utf16(const QByteArray& bytes, bool littleEndian);

// UTF-8 when valid, else Windows-1252, else UTF-8 with replacements: the reading of text files
// that may come from a Windows tool.
QString decodeLegacyText(const QByteArray& bytes);

// The text without one leading U+FEFF.
QString withoutByteOrderMark(const QString& text);

// Lines split at every newline (U+000A–U+000D, U+0085, U+2028, U+2029); a carriage return
// followed by a line feed ends one line. Empty lines are kept.
QStringList lines(const QString& text);


// A decimal integer with an optional sign, after trimming spaces and tabs; none otherwise.
std::optional<qint64> integer(const QString& text);

// The text without its control and format characters (general categories Cc and Cf).
QString withoutControlCharacters(const QString& text);

} // namespace kol::ImportText

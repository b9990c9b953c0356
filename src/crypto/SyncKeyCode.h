#pragma once
// The text form of a sync secret that people copy, print, type and scan: 56 symbols of a 32-symbol
// alphabet without I, L, O and U (52 carry the 256 bits, 4 a check), shown as 14 groups of 4, and
// read back with a forgiving parser (any letter case, separators, look-alike letters, the QR prefix).

#include "platform/Error.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace kol::SyncKeyCode {

enum class ParseErrorCode { wrongLength, invalidCharacter, checkMismatch };

class ParseError : public Error {
public:
    explicit ParseError(ParseErrorCode code);
    ParseErrorCode code() const { return code_; }
    bool operator==(const ParseError& other) const { return code_ == other.code_; }

private:
    ParseErrorCode code_;
};

// "0123456789ABCDEFGHJKMNPQRSTVWXYZ": a symbol's value is its position.
const QString& alphabet();

// The 32-byte secret a typed, stored or scanned code stands for; throws ParseError.
QByteArray parse(const QString& text);
// The 56-symbol compact code of a 32-byte secret.
QString compactString(const QByteArray& secret);
// The compact code cut into its 14 groups of 4 symbols; the last is the check.
QStringList groups(const QByteArray& secret);

// The parts the code is made of.
QString encodeBits(const QByteArray& bytes, int count);
// 32 bytes, or empty when a symbol is unknown, the count is wrong or left-over bits are not zero.
QByteArray decodeBits(const QString& symbols);
QString checkSymbols(const QByteArray& secret);

} // namespace kol::SyncKeyCode

#include "crypto/SyncKeyCode.h"

#include "model/Text.h"
#include "platform/SecretText.h"

#include <QCryptographicHash>
#include <QTextBoundaryFinder>

namespace kol::SyncKeyCode {

static QString errorName(ParseErrorCode code)
{
    switch (code) {
    case ParseErrorCode::wrongLength:
        return QStringLiteral("wrongLength");
    case ParseErrorCode::invalidCharacter:
        return QStringLiteral("invalidCharacter");
    case ParseErrorCode::checkMismatch:
        return QStringLiteral("checkMismatch");
    }
    return {};
}

ParseError::ParseError(ParseErrorCode code) : Error(errorName(code)), code_(code) {}

const QString& alphabet()
{
    static const QString symbols = QStringLiteral("0123456789ABCDEFGHJKMNPQRSTVWXYZ");
    return symbols;
}

static constexpr int dataSymbols = 52;
static constexpr int checkCount = 4;
static constexpr int codeSymbols = dataSymbols + checkCount;
static constexpr qsizetype secretSize = 32;

QString encodeBits(const QByteArray& bytes, int count)
{
    const QString& symbols = alphabet();
    QString out;
    out.reserve(count);
    quint32 accumulator = 0;
    int waiting = 0;
    for (const char byte : bytes) {
        accumulator = (accumulator << 8) | static_cast<unsigned char>(byte);
        waiting += 8;
        while (waiting >= 5) {
            waiting -= 5;
            out += symbols[(accumulator >> waiting) & 31];
        }
        accumulator &= (1u << waiting) - 1;
    }
    if (waiting > 0)
        out += symbols[(accumulator << (5 - waiting)) & 31];
    Q_ASSERT(out.size() == count);
    return out;
}

QByteArray decodeBits(const QString& text)
{
    const QString& symbols = alphabet();
    QByteArray out;
    out.reserve(secretSize + 1);
    quint32 accumulator = 0;
    int waiting = 0;
    for (const QChar symbol : text) {
        const qsizetype value = symbols.indexOf(symbol);
        if (value < 0)
            return {};
        accumulator = (accumulator << 5) | quint32(value);
        waiting += 5;
        if (waiting >= 8) {
            waiting -= 8;
            out += char((accumulator >> waiting) & 0xff);
            if (out.size() > secretSize)
                return {};
        }
        accumulator &= (1u << waiting) - 1;
    }
    if (out.size() != secretSize || accumulator != 0)
        return {};
    return out;
}

QString checkSymbols(const QByteArray& secret)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArrayView("kolvenmark-sync/key-check"));
    hash.addData(secret);
    const QByteArray digest = hash.result();
    const auto byte = [&](int i) { return quint32(static_cast<unsigned char>(digest[i])); };
    const quint32 v = byte(0) * 4096 + byte(1) * 16 + byte(2) / 16;
    const QString& symbols = alphabet();
    const QChar check[] = {symbols[(v >> 15) % 32], symbols[(v >> 10) % 32], symbols[(v >> 5) % 32], symbols[v % 32]};
    return QString(check, 4);
}

QString compactString(const QByteArray& secret)
{
    Q_ASSERT(secret.size() == secretSize);
    return encodeBits(secret, dataSymbols) + checkSymbols(secret);
}

QStringList groups(const QByteArray& secret)
{
    const QString code = compactString(secret);
    QStringList out;
    for (qsizetype i = 0; i < code.size(); i += 4)
        out << code.mid(i, 4);
    return out;
}

// A line break as the parser sees one: the first code point of the character is a newline (CR LF
// is one character, so it is skipped as a whole).
static bool isLineBreak(QStringView character)
{
    const char16_t first = character.front().unicode();
    return (first >= 0x0a && first <= 0x0d) || first == 0x85 || first == 0x2028 || first == 0x2029;
}

namespace {
// The working copies of a code hold the secret: they are wiped however the parse ends.
struct WipedOnExit {
    QString& a;
    QString& b;
    ~WipedOnExit()
    {
        wipeString(a);
        wipeString(b);
    }
};
} // namespace

QByteArray parse(const QString& text)
{
    static const QString prefix = QStringLiteral("KOLSYNC1:");
    QString rest = Text::trimmedWhitespaceAndNewlines(text).toUpper();
    QString kept;
    const WipedOnExit wipe{rest, kept};
    if (rest.startsWith(prefix)) {
        // The prefix counts only when it ends on a character boundary (no mark joined to the colon).
        QTextBoundaryFinder boundary(QTextBoundaryFinder::Grapheme, rest);
        boundary.setPosition(prefix.size());
        if (boundary.isAtBoundary())
            rest.remove(0, prefix.size());
    }

    const QString& symbols = alphabet();
    kept.reserve(codeSymbols);
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, rest);
    qsizetype start = 0;
    while (start < rest.size()) {
        qsizetype end = characters.toNextBoundary();
        if (end < 0)
            end = rest.size();
        const QStringView character = QStringView(rest).mid(start, end - start);
        start = end;
        if (isLineBreak(character))
            continue;
        if (character.size() != 1)
            throw ParseError(ParseErrorCode::invalidCharacter);
        const QChar c = character.front();
        if (c == QLatin1Char('-') || c == QLatin1Char(' ') || c == QLatin1Char('_'))
            continue;
        if (c == QLatin1Char('O'))
            kept += QLatin1Char('0');
        else if (c == QLatin1Char('I') || c == QLatin1Char('L'))
            kept += QLatin1Char('1');
        else if (symbols.contains(c))
            kept += c;
        else
            throw ParseError(ParseErrorCode::invalidCharacter);
    }
    if (kept.size() != codeSymbols)
        throw ParseError(ParseErrorCode::wrongLength);
    const QByteArray secret = decodeBits(kept.left(dataSymbols));
    if (secret.isEmpty())
        throw ParseError(ParseErrorCode::invalidCharacter);
    if (kept.mid(dataSymbols) != checkSymbols(secret))
        throw ParseError(ParseErrorCode::checkMismatch);
    return secret;
}

} // namespace kol::SyncKeyCode

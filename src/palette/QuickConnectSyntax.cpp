/*
 * Parses the two quick-connect forms by position, without trimming anything first. A refused text
 * gives no value from bracketed and stays untouched in stripScheme, so a caller can go on with the
 * text it had.
 */
#include "palette/QuickConnectSyntax.h"

namespace kol::QuickConnectSyntax {

namespace {

std::optional<qint64> decimal(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    for (QChar c : text) {
        // toLongLong would also accept a sign or surrounding blanks, so the digits are checked
        // first.
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

} // namespace

std::optional<Bracketed> bracketed(const QString& text)
{
    if (text.size() <= 2 || !text.startsWith(QLatin1Char('[')))
        return std::nullopt;
    const qsizetype close = text.indexOf(QLatin1Char(']'));
    // An empty address is refused even when a port follows: in "[]:22" the closing bracket is at
    // 1.
    if (close <= 1)
        return std::nullopt;
    Bracketed result{text.mid(1, close - 1), std::nullopt};
    const QString after = text.mid(close + 1);
    if (after.isEmpty())
        return result;
    if (!after.startsWith(QLatin1Char(':')))
        return std::nullopt;
    result.port = decimal(after.mid(1));
    if (!result.port)
        return std::nullopt;
    return result;
}

void stripScheme(QString& text, SessionType& type, bool& typed)
{
    const qsizetype marker = text.indexOf(QLatin1String("://"));
    if (marker <= 0)
        return;
    const std::optional<SessionType> scheme = fromString<SessionType>(text.left(marker).toLower());
    if (!scheme || *scheme == SessionType::shell || *scheme == SessionType::browser)
        return;
    text = text.mid(marker + 3);
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    if (!typed) {
        type = *scheme;
        typed = true;
    }
}

} // namespace kol::QuickConnectSyntax

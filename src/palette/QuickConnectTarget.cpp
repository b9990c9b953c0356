/*
 * Reads an address by peeling a working copy from the left: type word, scheme, user, then host and
 * port. The order matters, because each step hands the next only what it has not consumed. The
 * first piece that fails refuses the whole input, and the host is checked once its port has been
 * split off. The display text is composed from the parsed fields, not from the typed input.
 */
#include "palette/QuickConnectTarget.h"

#include "model/SessionSafety.h"
#include "model/Text.h"
#include "palette/QuickConnectSyntax.h"

namespace kol {

namespace {

constexpr int maxLength = 255;

bool validPort(qint64 port)
{
    return port >= 1 && port <= 65535;
}

bool isAsciiNameCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' || u == '.'
           || u == '_';
}

bool isHexAddressCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F') || (u >= '0' && u <= '9') || u == ':' || u == '.';
}

bool isHostName(const QString& host)
{
    if (host.isEmpty() || !SessionSafety::isSafeToken(host))
        return false;
    // A colon selects the IPv6 rules: brackets at either end are ignored, and what is left must be
    // hex digits, colons and dots with at least one colon.
    if (host.contains(QLatin1Char(':'))) {
        QString address = host;
        while (!address.isEmpty() && (address.front() == QLatin1Char('[') || address.front() == QLatin1Char(']')))
            address.remove(0, 1);
        while (!address.isEmpty() && (address.back() == QLatin1Char('[') || address.back() == QLatin1Char(']')))
            address.chop(1);
        return std::all_of(address.begin(), address.end(), isHexAddressCharacter)
               && address.contains(QLatin1Char(':'));
    }
    // Empty labels are refused: ".a", "a." and "a..b".
    if (host.startsWith(QLatin1Char('.')) || host.endsWith(QLatin1Char('.')) || host.contains(QLatin1String("..")))
        return false;
    return std::all_of(host.begin(), host.end(), isAsciiNameCharacter);
}

bool hasBlank(const QString& text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) {
        return Text::isWhitespace(c.unicode()) || Text::isNewline(c.unicode());
    });
}

} // namespace

std::optional<QuickConnectTarget> QuickConnectTarget::parse(const QString& input)
{
    QuickConnectTarget target;
    target.text = Text::trimmedWhitespace(input);
    if (target.text.isEmpty() || Text::characterCount(target.text) > maxLength)
        return std::nullopt;

    // A leading type word, then one or more spaces.
    bool typed = false;
    QString rest = target.text;
    const qsizetype space = target.text.indexOf(QLatin1Char(' '));
    if (space > 0) {
        // Only spaces and tabs are trimmed here, as the application's quick connect does: any other
        // blank left in front of the address refuses it instead of reaching the host name.
        const QString second = Text::trimmedSpacesAndTabs(target.text.mid(space + 1));
        const std::optional<SessionType> word = fromString<SessionType>(target.text.left(space).toLower());
        // An unknown first word leaves the rest as the whole text, so its space is still there for
        // the blank check below.
        if (word && !second.isEmpty()) {
            target.type = *word;
            typed = true;
            rest = second;
        }
    }
    if (hasBlank(rest))
        return std::nullopt;
    QuickConnectSyntax::stripScheme(rest, target.type, typed);

    // The last "@" separates user from host, so in "a@b@srv" the user handed to isSafeUser is
    // "a@b".
    const qsizetype at = rest.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
        const QString user = rest.left(at);
        if (!SessionSafety::isSafeUser(user))
            return std::nullopt;
        target.user = user;
        rest = rest.mid(at + 1);
    }

    // Brackets are tried before colons are counted, since an IPv6 address holds several.
    // "[fe80::1]:22" gives host "fe80::1" and port 22.
    if (const auto bracketed = QuickConnectSyntax::bracketed(rest)) {
        target.host = bracketed->address;
        if (bracketed->port) {
            if (!validPort(*bracketed->port))
                return std::nullopt;
            target.port = int(*bracketed->port);
        }
    } else if (rest.count(QLatin1Char(':')) == 1) {
        const qsizetype colon = rest.indexOf(QLatin1Char(':'));
        // Digits only: the application's quick connect reads no sign, so "+22" would become part of
        // the host there.
        const QString digits = rest.mid(colon + 1);
        const std::optional<qint64> port =
            Text::isAsciiDigits(digits) ? Text::parseDecimal(digits) : std::optional<qint64>();
        if (!port || !validPort(*port))
            return std::nullopt;
        target.port = int(*port);
        target.host = rest.left(colon);
    } else {
        // No colon means a plain name; two or more mean an unbracketed IPv6 address such as
        // "fe80::1", which cannot carry a port.
        target.host = rest;
    }
    if (!isHostName(target.host))
        return std::nullopt;

    if (!target.user && !target.port && !typed && !target.host.contains(QLatin1Char(':'))
        && !target.host.contains(QLatin1Char('.')) && target.host.toLower() != QLatin1String("localhost"))
        return std::nullopt;
    return target;
}

QString QuickConnectTarget::display() const
{
    QString result = toString(type) + QLatin1Char(' ');
    if (user)
        result += *user + QLatin1Char('@');
    result += host;
    if (port)
        result += QLatin1Char(':') + QString::number(*port);
    return result;
}

} // namespace kol

/*
 * Decides whether a line of terminal output is a password prompt that fits a session's user and
 * host, and recognises login name questions along with the name typed after them. forSession fills
 * in the expectations from the session, and resolve may later add the host name and make the list
 * of accepted hosts binding. Until then accepts refuses hosts by the excluded list alone. Names
 * are compared in lower case.
 */
#include "terminal/PasswordPrompt.h"

#include "launch/LaunchText.h"
#include "model/Session.h"

namespace kol {

PasswordPrompt PasswordPrompt::any()
{
    PasswordPrompt prompt;
    prompt.allowsBarePrompt = true;
    return prompt;
}

QStringList PasswordPrompt::jumpHostNames(const QString& jumpHosts)
{
    QStringList names;
    for (const QString& raw : jumpHosts.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        QString piece = Text::trimmedWhitespace(raw);
        const qsizetype at = piece.lastIndexOf(QLatin1Char('@'));
        // Cutting at the last @ leaves the host even when the user name holds one.
        if (at >= 0)
            piece = piece.mid(at + 1);
        const qsizetype close = piece.indexOf(QLatin1Char(']'));
        // "[fe80::1]:22" gives "fe80::1" and "gw:2222" gives "gw". An address with several colons
        // and no brackets is kept whole, as its last part can't be told from a port.
        if (piece.startsWith(QLatin1Char('[')) && close >= 0)
            piece = piece.mid(1, close - 1);
        else if (piece.count(QLatin1Char(':')) == 1)
            piece = piece.left(piece.indexOf(QLatin1Char(':')));
        if (!piece.isEmpty())
            names << piece.toLower();
    }
    return names;
}

PasswordPrompt PasswordPrompt::forSession(const Session& session)
{
    PasswordPrompt prompt;
    prompt.user = session.username;
    prompt.allowsBarePrompt = session.type == SessionType::telnet;
    prompt.typesUserAtLogin = session.type == SessionType::telnet && !session.username.isEmpty();
    prompt.port = session.port;
    const QString host = Text::trimmedWhitespace(session.host).toLower();
    if ((session.type == SessionType::ssh || session.type == SessionType::sftp) && !host.isEmpty())
        prompt.acceptedHosts << host;
    // Jump hosts can ask in the same form as the target, so their names are kept apart to be
    // refused.
    prompt.excludedHosts = jumpHostNames(session.ssh.jumpHost);
    return prompt;
}

void PasswordPrompt::resolve(const std::optional<QString>& hostname)
{
    // A missing or blank name changes nothing, so the host check is not switched on with nothing
    // to compare.
    if (!hostname)
        return;
    const QString name = Text::trimmedWhitespace(*hostname).toLower();
    if (name.isEmpty())
        return;
    if (!acceptedHosts.contains(name))
        acceptedHosts << name;
    restrictsHost = true;
}

bool PasswordPrompt::accepts(const QString& line) const
{
    const QString text = Text::trimmedWhitespace(line).toLower();
    if (text == QLatin1String("password:"))
        return allowsBarePrompt;
    QString target;
    // Both forms are cut down to user@host: "ann@db1's password:" loses its last 12 characters,
    // "(ann@db1) password:" its first one and last 11.
    if (text.endsWith(QLatin1String("'s password:")))
        target = text.chopped(12);
    else if (text.startsWith(QLatin1Char('(')) && text.endsWith(QLatin1String(") password:")))
        target = text.mid(1, text.size() - 1 - 11);
    else
        return false;
    const qsizetype at = target.lastIndexOf(QLatin1Char('@'));
    if (at < 0)
        return false;
    const QString promptUser = target.left(at);
    const QString host = target.mid(at + 1);
    if (!user.isEmpty() && promptUser != user.toLower())
        return false;
    // Exclusion comes first, so a host on both lists is refused.
    if (excludedHosts.contains(host))
        return false;
    return !restrictsHost || acceptedHosts.contains(host);
}

bool PasswordPrompt::isUserNameQuestion(const QString& line)
{
    const QString text = Text::trimmedWhitespace(line).toLower();
    // /bin/login puts the host name before its question; network devices ask "Username:".
    if (text == QLatin1String("login:") || text.endsWith(QLatin1String(" login:")))
        return true;
    return text == QLatin1String("username:") || text == QLatin1String("user name:");
}

std::optional<QString> PasswordPrompt::userNameAnswer(const QString& line)
{
    const QString text = Text::trimmedWhitespace(line);
    const QString lower = text.toLower();
    for (const char* question : {"login:", "username:", "user name:"}) {
        const QLatin1String q(question);
        const qsizetype at = lower.indexOf(q);
        if (at < 0)
            continue;
        const QString name = Text::trimmedWhitespace(text.mid(at + q.size()));
        // The name must be a single word, which turns away a line like "Last login: Mon Jan 5": it
        // passes as a question, but what follows has spaces. The name is returned in its original
        // case.
        if (isUserNameQuestion(text.left(at + q.size())) && !name.isEmpty() && !name.contains(QLatin1Char(' '))
            && !name.contains(QLatin1Char('\t')))
            return name;
    }
    return std::nullopt;
}

bool PasswordPrompt::acceptsUserNameAnswer(const QString& line) const
{
    const std::optional<QString> name = userNameAnswer(line);
    // With no user set, whatever name was found is accepted.
    return name && (user.isEmpty() || name->toLower() == user.toLower());
}

} // namespace kol

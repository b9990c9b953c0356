#pragma once
// Which login prompt may receive a session's saved password: the session's user at the session's
// host (or the real host name behind its alias), never a jump host, and a bare "Password:" only
// where the program asks that way (telnet, tabs without a session). A telnet server's login asks
// the user name first ("srv1 login:") whatever user the client named: the saved one is typed there.

#include <QString>
#include <QStringList>
#include <optional>

namespace kol {

struct Session;

struct PasswordPrompt {
    QString user;              // empty: any user
    QStringList excludedHosts; // lower case: the session's jump hosts
    QStringList acceptedHosts; // lower case; only these when restrictsHost
    bool restrictsHost = false;
    qint64 port = 0;
    bool allowsBarePrompt = false;
    bool typesUserAtLogin = false; // `user` is typed at the login's user name question (telnet)

    bool operator==(const PasswordPrompt&) const = default;

    // Every login prompt, bare or not: tabs without a saved session.
    static PasswordPrompt any();
    static PasswordPrompt forSession(const Session& session);
    // The host names of a comma-separated jump-host option, lower case, without user or port.
    static QStringList jumpHostNames(const QString& jumpHosts);

    // Accepts the real host name that ssh contacts for the session's alias, and from then on only
    // the accepted hosts. Nothing happens without a name.
    void resolve(const std::optional<QString>& hostname);

    // Whether a screen line is a login password prompt this expectation accepts.
    bool accepts(const QString& line) const;
    // Whether a screen line is a login's question for the user name: "srv1 login:", "Username:".
    static bool isUserNameQuestion(const QString& line);
    // The name the user typed after that question ("srv1 login: admin" gives admin), if the line
    // is one.
    static std::optional<QString> userNameAnswer(const QString& line);
    // Whether Return on that line answers the login's first question for a user this expectation
    // accepts, so that the password's question comes next for the same user.
    bool acceptsUserNameAnswer(const QString& line) const;
};

} // namespace kol

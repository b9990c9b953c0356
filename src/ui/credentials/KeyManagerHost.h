#pragma once
// What the SSH key manager needs of the application: a terminal tab for a command, the agent
// socket of the settings, the saved sessions and the user each logs in as. The application state
// provides it; tests give a recorder.

#include "model/Session.h"

#include <QList>
#include <QString>
#include <optional>

namespace kol {

class KeyManagerHost {
public:
    virtual ~KeyManagerHost() = default;
    // Opens an unsaved terminal tab titled `title` running the zsh `command`.
    virtual void runInTerminal(const QString& title, const QString& command) = 0;
    // The agent chosen in the settings; none for the system's.
    virtual std::optional<QString> agentSocketPath() const = 0;
    virtual QList<Session> sessions() const = 0;
    // The user the session logs in as (its credential's first).
    virtual QString loginUser(const Session& session) const = 0;
    // The security-key provider ssh-keygen is given; none hides the security-key type.
    virtual std::optional<QString> securityKeyModule() const = 0;
};

} // namespace kol

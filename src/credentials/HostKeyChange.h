#pragma once
// A server whose host key no longer matches the one recorded: the facts the user is shown, and the
// one pending question built from them.

#include "model/HostKeyOutput.h"

#include <QString>
#include <QStringList>
#include <QUuid>
#include <functional>
#include <optional>

namespace kol {

struct Session;

struct HostKeyChange {
    QString sessionName;
    QString address;                       // "user@host:port", the user and a port off 22 only when set
    std::optional<QString> keyType;        // from ssh's warning
    std::optional<QString> oldFingerprint; // recorded in the user's editable known_hosts files
    std::optional<QString> newFingerprint; // presented by the server, from ssh's warning
    std::optional<QString> entryName;      // known_hosts name of the host whose key changed
    QStringList files;                     // editable files holding an exact line of entryName
    QStringList refusedFiles;              // files ssh reads that are never edited here
    bool hasWildcardLines = false;         // ssh-keygen reports other lines (patterns) for the host

    bool operator==(const HostKeyChange&) const = default;

    // What the warning and the session tell alone: no file is looked at.
    static HostKeyChange make(const HostKeyWarning& warning, const Session& session);
};

struct HostKeyChangeRequest {
    QUuid id = QUuid::createUuid();
    HostKeyChange change;
    // Removes the host's old key lines; nothing on success, else a French sentence to show.
    // Blocking: run it off the GUI thread.
    std::function<std::optional<QString>()> removeOldKey;
    // Starts the tab's session again (GUI thread); does nothing when the tab has gone.
    std::function<void()> reconnect;
};

} // namespace kol

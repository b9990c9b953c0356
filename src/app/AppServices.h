#pragma once
// What the application state asks of the areas that are built around it: the login kept with a
// credential, the server monitor, the side file browser, the known-hosts checks after a changed
// host key, the tabs of the session types with their own flows, and the questions put to the user.
// Each area provides its part; until then the state does without it (and says so where a user
// asked for something).

#include "app/ImportPrompts.h"
#include "app/TabParts.h"
#include "credentials/HostKeyChange.h"
#include "model/Session.h"

#include <QObject>
#include <QStringList>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>

namespace kol {

class OpenTab;
class TerminalController;

// A stored credential as opening a session reads it.
struct StoredLogin {
    QString username;
    QString domain;
};

// A shared credential and its password, handed in by the team views; it replaces the session's own.
struct TeamLogin {
    StoredLogin credential;
    std::optional<QString> password;
};

// The named credentials and their passwords.
class LoginSource {
public:
    virtual ~LoginSource() = default;
    // The credential with that id, from memory; none for an unknown id.
    virtual std::optional<StoredLogin> credential(const QUuid& id) const = 0;
    // The password kept for the credential; none when there is none (or it cannot be read).
    virtual std::optional<QString> password(const QUuid& id) const = 0;
};

// Server monitors and the last measure kept per session.
class MonitoringServices {
public:
    virtual ~MonitoringServices() = default;
    virtual std::unique_ptr<TabMonitor> makeMonitor(bool startedAutomatically) = 0;
    // Keeps the monitor's latest statistics, dated now, as the session's last measure and saves.
    virtual void keepLastMeasure(const QUuid& sessionID, const TabMonitor& monitor) = 0;
};

// The known-hosts work after ssh reported a changed key.
class HostKeyChecks {
public:
    virtual ~HostKeyChecks() = default;
    // Checks the key again off the GUI thread; when it has really changed, the facts to show (the
    // editable files holding exactly the entry, the refused files, the stored fingerprint). None
    // when the key is unchanged or the check was inconclusive. `done` runs on the receiver's
    // thread, not at all once the receiver is gone.
    virtual void inspect(const Session& session, QObject* receiver,
                         std::function<void(std::optional<HostKeyChange>)> done) = 0;
    // Removes the entry's lines from the files. Blocking, and safe from any thread: the sheet runs
    // it off the GUI thread. The number of files rewritten, or the error text.
    virtual std::pair<int, std::optional<QString>> remove(const QString& entry, const QStringList& files) = 0;
};

// The tab flows of the session types that do not open in a terminal.
struct SessionRoutes {
    std::function<void(const Session&, const std::optional<QString>& password)> rdp;
    std::function<void(const Session&, const std::optional<QString>& password)> ftp;
    std::function<void(const Session&, const std::optional<QString>& secret)> s3;
    std::function<void(const Session&)> browser;
    // Builds the side file browser of an SSH or SFTP terminal tab over its control socket.
    std::function<void(OpenTab& tab, TerminalController& controller, const Session& session, const QString& socket)>
        attachSFTP;
};

// The modal questions of the application: the import and export panels, plus a line of text.
class AppPrompts : public ImportPrompts {
public:
    // An alert with a text field holding `defaultValue`; the text trimmed of spaces and tabs when
    // confirmed and not empty, else none.
    virtual std::optional<QString> text(const QString& title, const QString& message, const QString& defaultValue) = 0;
};

} // namespace kol

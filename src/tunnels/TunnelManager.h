#pragma once
// The saved tunnels (tunnels.json) and their ssh processes: starting, following the status,
// relaunching after a refused legacy algorithm, stopping, and supplying the password of a password
// tunnel to its askpass server (the stored one, else asked of the user).
//
// Lives on the GUI thread. Each ssh process has a thread of its own that drains its error output
// (only the last 64 KiB are kept) and reaps it, then hands the end over to the GUI thread.

#include "launch/LaunchSpec.h"
#include "platform/SecretText.h"
#include "tunnels/Tunnel.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

namespace kol {

class Clock;
class SSHLegacyStore;
class TunnelAskPassServer;
class TunnelAskPassSession;

// What the credential of a password tunnel gives: its user name and its stored password.
struct TunnelCredentialInfo {
    QString user;
    std::optional<SecretText> password;
};

// What the manager needs of the password prompt and the credentials; the application fills it.
struct TunnelLogins {
    QString helper;  // full path of kolvenmark-askpass
    // The tunnel's credential, or nothing when it has none or names no stored credential.
    std::function<std::optional<TunnelCredentialInfo>(const Tunnel&)> credential;
    // Asks the user for the password of the tunnel (GUI thread); `answer` runs once, with nothing
    // when the user cancels or the question is withdrawn.
    std::function<void(const Tunnel&, const QString& user, std::function<void(std::optional<SecretText>)> answer)> ask;
    // Withdraws an open question for the tunnel.
    std::function<void(const QUuid&)> cancelAsk;
};

class TunnelManager : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString program = QStringLiteral("/usr/bin/ssh");
        QString home;                      // the home folder for "~" (the account's when empty)
        std::optional<QString> securityKeyModule;  // ssh's own provider when unset
        SSHLegacyStore* legacy = nullptr;  // the shared store when null
        Clock* clock = nullptr;            // the shared clock when null
        QString askPassBase;               // folder of the askpass sockets (the runtime folder when empty)
        // The host name ssh's configuration gives a host (ssh -G); runs off the GUI thread.
        std::function<std::optional<QString>(const QString& host, qint64 port)> resolveHost;
    };

    // `directory` empty: the application data folder. The list is loaded at once.
    TunnelManager(const QString& directory, std::function<Environment()> environment, Options options,
                  QObject* parent = nullptr);
    TunnelManager(const QString& directory, std::function<Environment()> environment, QObject* parent = nullptr)
        : TunnelManager(directory, std::move(environment), Options(), parent) {}
    ~TunnelManager() override;

    const QList<Tunnel>& tunnels() const { return tunnels_; }
    std::optional<Tunnel> tunnel(const QUuid& id) const;
    TunnelStatus state(const Tunnel& tunnel) const { return state(tunnel.id); }
    TunnelStatus state(const QUuid& id) const;
    QString lastError() const { return lastError_; }
    void setLastError(const QString& text);
    QString filePath() const { return filePath_; }
    // Tunnels starting or running.
    int runningCount() const;

    void setExtraOptions(std::function<QStringList()> options) { extraOptions_ = std::move(options); }
    void setLogins(std::optional<TunnelLogins> logins) { logins_ = std::move(logins); }

    // Saves the tunnel. A running one whose forwarding changed (a port, a host) is restarted so
    // that it forwards what it now says, once the old ssh has let its port go.
    void upsert(const Tunnel& tunnel);
    // Another saved tunnel that listens on the same port where `tunnel` would (this computer for
    // local and SOCKS forwards, the same server for remote ones), if any.
    std::optional<Tunnel> portTakenBy(const Tunnel& tunnel) const;

    // What ssh's own words for a failed tunnel mean, in French; none for words not known here.
    static std::optional<QString> frenchFailure(const QString& sshOutput, const Tunnel& tunnel);
    // Stops it, then removes it from the list.
    void remove(const Tunnel& tunnel);

    // Launches the tunnel's ssh unless it already has one.
    void begin(const Tunnel& tunnel);
    // The user's start: the count of automatic relaunches starts again.
    void start(const Tunnel& tunnel);
    void startAll();
    void stop(const Tunnel& tunnel);
    // At quit and from "Tout arrêter": every tunnel with a process is told to end; nothing waits.
    void stopAll();

    // The readiness checks, also run by the manager's own timer every 250 ms.
    void checkWatches();
    // The ssh process id of a tunnel (tests).
    std::optional<int> processID(const QUuid& id) const;

Q_SIGNALS:
    void changed();

private:
    struct Process;
    struct AskPass;
    struct Watch {
        qint64 startedMs = 0;
        quint64 serial = 0;
        bool password = false;
    };

    void load();
    void save();
    void setStatus(const QUuid& id, const TunnelStatus& status);
    void launch(const Tunnel& tunnel, Environment environment, std::optional<QString> credentialUser,
                std::shared_ptr<AskPass> askPass);
    // `code`: ssh's exit status; `signal`: the signal that ended it instead (else 0).
    void ended(const QUuid& id, quint64 serial, const QString& output, int code, int signal);
    void closePassword(const QUuid& id);
    void resolvePassword(const QUuid& id, const QString& user, std::function<void(std::optional<SecretText>)> done);
    qint64 nowMs() const;
    QString home() const;
    SSHLegacyStore& legacy() const;

    QString filePath_;
    std::function<Environment()> environment_;
    Options options_;
    std::function<QStringList()> extraOptions_;
    std::optional<TunnelLogins> logins_;
    QList<Tunnel> tunnels_;
    QHash<QUuid, TunnelStatus> status_;
    QString lastError_;
    bool loadFailed_ = false;  // the file on disk could not be read: set aside before the next save
    QHash<QUuid, std::shared_ptr<Process>> processes_;
    QHash<QUuid, std::shared_ptr<AskPass>> askPass_;
    QHash<QUuid, int> legacyRetried_;
    QHash<QUuid, Watch> watches_;
    QHash<QUuid, quint64> preparing_;  // password tunnels waiting for the host name
    QHash<QUuid, quint64> restartAfter_; // tunnels edited while running: the ssh run to see end first
    quint64 serial_ = 0;
    QTimer watchTimer_;
};

} // namespace kol

#pragma once
// Whether the SSH agent that new sessions will use answers, and how many keys it holds. The main
// window's status bar and the settings window each own one and call refresh() with the agent
// socket chosen in the settings (nothing for the system agent). The socket is found in the same
// order as the session launcher: the chosen one, else IdentityAgent of the user's ssh
// configuration, else the inherited SSH_AUTH_SOCK; "ssh-add -l" is then asked against it.

#include "launch/LaunchSpec.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace kol {

class AgentStatus : public QObject {
    Q_OBJECT

public:
    struct State {
        enum class Kind { unknown, keys, empty, unreachable };
        Kind kind = Kind::unknown;
        int count = 0;   // keys
        QString message; // unreachable: the tool's own words, shown as help text

        static State unknown() { return {}; }
        static State keys(int n) { return {Kind::keys, n, {}}; }
        static State empty() { return {Kind::empty, 0, {}}; }
        static State unreachable(const QString& text) { return {Kind::unreachable, 0, text}; }
        bool operator==(const State&) const = default;
    };

    // What one run of the key listing gave: the exit status (-1 when it could not start) and
    // everything it printed.
    struct Listing {
        int status = -1;
        QString text;
    };

    // The outside world the probe asks; tests give their own.
    struct Probe {
        std::function<std::optional<QString>()> configuredSocket;            // IdentityAgent of ssh -G
        std::function<Listing(const std::optional<QString>& socket)> listKeys; // ssh-add -l
        Environment environment;                                              // the application's own

        static Probe system();
    };

    static constexpr int listTimeoutMs = 10000;

    explicit AgentStatus(QObject* parent = nullptr);
    AgentStatus(Probe probe, QObject* parent = nullptr);

    State state() const { return state_; }
    QStringList fingerprints() const { return fingerprints_; }
    std::optional<QString> socketPath() const { return socketPath_; }
    QString origin() const { return origin_; }

    // Starts a probe and returns at once; the results arrive on this object's thread. A probe
    // started later always wins over one started earlier, whichever finishes last.
    void refresh(const std::optional<QString>& socket);

    // Which agent the socket belongs to, for the summary: empty without a socket.
    QString agentName() const;
    // The one-line status: "Agent SSH (Bitwarden) : 2 clés".
    QString summary() const;
    static QString agentName(const std::optional<QString>& socketPath);
    static QString summary(const State& state, const QString& agentName);

    // The agent socket of the user's ssh configuration (ssh -G; blocking, 10 s at most).
    static std::optional<QString> agentFromSSHConfig();
    // Runs the program with "-l" and SSH_AUTH_SOCK set to the socket when one is given.
    static Listing listKeys(const std::optional<QString>& socket, const Environment& environment,
                            const QString& program = QStringLiteral("/usr/bin/ssh-add"),
                            int timeoutMs = listTimeoutMs);
    // The key lines and the state a listing stands for.
    static State interpret(const Listing& listing, QStringList& fingerprints);

    static QString originSetting();  // "réglage de Kolvenmark"
    static QString originSSHConfig(); // "défini par ~/.ssh/config"
    static QString originInherited(); // "SSH_AUTH_SOCK"

Q_SIGNALS:
    void changed();

private:
    void begin(quint64 generation, const std::optional<QString>& path, const QString& origin);

    Probe probe_;
    quint64 generation_ = 0;
    State state_;
    QStringList fingerprints_;
    std::optional<QString> socketPath_;
    QString origin_;
};

} // namespace kol

#pragma once
// Watches the server behind one SSH terminal tab over the tab's own connection: a second ssh
// client rides the tab's control master (no new login), runs "sh -s" and receives the monitor
// script on its standard input. The script paces itself (a tick about every two seconds); the
// monitor reacts to what arrives and publishes state, statistics, identity and a processor
// history. All of its state lives on the thread that owns it (the GUI thread); output is read and
// parsed on a worker and reaches the owner as finished events.

#include "model/Session.h"
#include "monitoring/ServerStats.h"
#include "monitoring/ServerStatsParser.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace kol {

class SSHLegacyStore;

// Splits output bytes into lines for the parser; any thread may feed it, one chunk at a time.
class StreamReader {
public:
    static constexpr qsizetype maxBuffer = 1048576;
    using Emit = std::function<void(QList<ServerStatsParser::Event>)>;

    explicit StreamReader(Emit emit) : emit_(std::move(emit)) {}
    // Complete lines go to the parser; their events reach `emit` in one list, after the lock is
    // released. A line longer than the buffer limit is dropped whole.
    void append(const char* data, qsizetype size);

private:
    std::mutex lock_;
    QByteArray buffer_;
    ServerStatsParser parser_;
    Emit emit_;
};

// The last characters of a client's error output.
class LockedText {
public:
    static constexpr qsizetype limit = 2000;
    void append(const QString& text);
    QString value() const;

private:
    mutable std::mutex lock_;
    QString value_;
};

class ServerMonitor : public QObject {
    Q_OBJECT
public:
    static constexpr double masterWaitSeconds = 300;
    static constexpr int maxHistory = 60;
    static constexpr int failureTextLength = 200;
    static constexpr int maxLegacyRelaunches = 4;

    struct State {
        enum class Kind { starting, running, unsupported, failed };
        Kind kind = Kind::starting;
        QString text; // unsupported: the kernel name; failed: the French message

        static State starting() { return {}; }
        static State running() { return {Kind::running, {}}; }
        static State unsupported(QString kernel) { return {Kind::unsupported, std::move(kernel)}; }
        static State failed(QString message) { return {Kind::failed, std::move(message)}; }
        friend bool operator==(const State&, const State&) = default;
    };

    // What tests change: the client program, the wait for the master, the legacy store.
    struct Options {
        QString program = QStringLiteral("/usr/bin/ssh");
        double masterWaitSeconds = ServerMonitor::masterWaitSeconds;
        SSHLegacyStore* legacy = nullptr; // nullptr: the application's shared store
    };

    explicit ServerMonitor(bool startedAutomatically, QObject* parent = nullptr);
    ServerMonitor(bool startedAutomatically, Options options, QObject* parent = nullptr);
    ~ServerMonitor() override;

    // The POSIX script the server runs (ASCII, LF, no final line break).
    static QByteArray script();
    // ssh options for riding the control socket, the session's destination, then "sh" "-s".
    static QStringList arguments(const Session& session, const QString& socket,
                                 const std::function<QStringList(const QString&, int)>& legacyOptions);
    QStringList arguments(const Session& session, const QString& socket) const;

    // Starts or restarts: waits (off this thread) for the tab's master, then launches the client.
    void start(const Session& session, const QString& socket, const QMap<QString, QString>& environment);
    // Idempotent. The last statistics and identity stay; the history is emptied.
    void stop();

    bool startedAutomatically() const { return startedAutomatically_; }
    const State& state() const { return state_; }
    const std::optional<ServerStats>& stats() const { return stats_; }
    const std::optional<QString>& hostname() const { return hostname_; }
    const std::optional<QString>& remoteUser() const { return remoteUser_; }
    const QString& osID() const { return osID_; }
    const QString& osLike() const { return osLike_; }
    const QString& osName() const { return osName_; }
    const QList<double>& cpuHistory() const { return cpuHistory_; }
    // Applies events as if the current client had printed them: replays a recorded server.
    void replay(const QList<ServerStatsParser::Event>& events) { apply(run_, events); }
    // Launches of the ssh client since the last start (relaunches included); for tests.
    int launches() const { return launches_; }

Q_SIGNALS:
    void stateChanged();
    void statsChanged();
    void identityChanged();

private:
    struct Client;
    struct Link;

    void launch();
    void apply(quint64 run, const QList<ServerStatsParser::Event>& events);
    void processEnded(quint64 run, int status, const QString& message);
    void setState(State state);
    SSHLegacyStore& legacyStore() const;

    const bool startedAutomatically_;
    Options options_;
    std::shared_ptr<Link> link_; // lets workers reach this object on its thread while it lives

    State state_;
    std::optional<ServerStats> stats_;
    std::optional<QString> hostname_;
    std::optional<QString> remoteUser_;
    QString osID_;
    QString osLike_;
    QString osName_;
    QList<double> cpuHistory_;

    bool stopped_ = false;
    // Every wait and every client carries the run it belongs to: reports of an older run (a
    // client stopped by a restart) must neither fail nor skew the new one.
    quint64 run_ = 0;
    int legacyRelaunches_ = 0;
    int launches_ = 0;
    std::shared_ptr<Client> client_;
    std::shared_ptr<std::stop_source> wait_;
    std::optional<Session> currentSession_;
    std::optional<QString> currentSocket_;
    std::optional<QMap<QString, QString>> currentEnvironment_;
    std::optional<RawSample> lastSample_;
};

} // namespace kol

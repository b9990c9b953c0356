#pragma once
// The tab's shared SSH connection: the terminal's ssh is started as a connection-sharing master
// on a private Unix socket, and every later ssh of the same tab (the SFTP subsystem, the liveness
// check, the server monitoring) rides that connection through the socket.

#include "files/SFTPTransportSpec.h"
#include "model/Session.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <stop_token>
#include <string>

namespace kol::SSHControl {

// The fields of a saved session that the shared connection reads.
struct Destination {
    QString host;      // as stored; surrounding spaces and tabs are removed before reaching ssh
    int port = 22;     // below 1 stands for 22
    QString username;  // empty: no "-l"

    static Destination of(const Session& session);
};

using Environment = QMap<QString, QString>;

// Extra algorithm options recorded for a host and port (the legacy store's lookup).
using LegacyOptions = std::function<QStringList(const QString& host, int port)>;

// The process-wide legacy lookup used by isMasterAlive and transport. The session-launching layer,
// which owns the legacy store, installs it at start; until then no host has any.
void setSharedLegacyOptions(LegacyOptions lookup);
LegacyOptions sharedLegacyOptions();

// Thrown by waitForMaster when the master did not answer before the deadline.
class WaitError : public std::exception {
public:
    enum class Case { Timeout };
    explicit WaitError(Case c = Case::Timeout) : case_(c) {}
    Case kind() const { return case_; }
    QString message() const;
    const char* what() const noexcept override;
    bool operator==(const WaitError& other) const { return case_ == other.case_; }

private:
    Case case_;
    mutable std::string what_;
};

// The folder of the control sockets, chosen once per process (mode 0700, owned by us).
QString directory();
// The choice itself, from a given temporary folder; directory() calls it with the runtime folder.
QString chooseDirectory(const QString& temporaryDirectory);

// The socket path as ssh's ControlPath option wants it: "%" introduces ssh's own tokens.
QString escapedControlPath(const QString& socket);

// "-o ControlMaster=auto -o ControlPath=<socket>": makes the terminal's ssh the master.
QStringList masterOptions(const QString& socket);

// Legacy options, "-p port" (not for 22 or below 1), "-l user" (when set), "--", host.
QStringList destinationArguments(const Destination& session, const LegacyOptions& legacy);

// True when "ssh -O check" through the socket exits with 0. Never throws. The check gives up after
// `limitMs` and when `stop` is triggered, so a master that never answers cannot hold its caller.
bool isMasterAlive(const Destination& session, const QString& socket, const Environment& environment,
                   std::stop_token stop = {}, int limitMs = 30000);
// Asks the master to end now ("ssh -O exit" through the socket), whatever channels it still
// carries; true when it took the request. Never throws; gives up after `limitMs`.
bool endMaster(const Destination& session, const QString& socket, const Environment& environment,
               int limitMs = 10000);

// Returns once the master answers; checks every 0.5 s while the socket file exists. Throws
// WaitError after `timeoutSeconds`, or Cancelled when `stop` is triggered.
void waitForMaster(const Destination& session, const QString& socket, const Environment& environment,
                   double timeoutSeconds, std::stop_token stop = {});

// The ssh process that carries the SFTP subsystem over the master.
SFTPTransportSpec transport(const Destination& session, const QString& socket, const Environment& environment);

// The same, for a saved session.
inline QStringList destinationArguments(const Session& session, const LegacyOptions& legacy)
{
    return destinationArguments(Destination::of(session), legacy);
}
inline bool isMasterAlive(const Session& session, const QString& socket, const Environment& environment,
                          std::stop_token stop = {})
{
    return isMasterAlive(Destination::of(session), socket, environment, stop);
}
inline void waitForMaster(const Session& session, const QString& socket, const Environment& environment,
                          double timeoutSeconds, std::stop_token stop = {})
{
    waitForMaster(Destination::of(session), socket, environment, timeoutSeconds, stop);
}
inline SFTPTransportSpec transport(const Session& session, const QString& socket, const Environment& environment)
{
    return transport(Destination::of(session), socket, environment);
}

} // namespace kol::SSHControl

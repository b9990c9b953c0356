#pragma once
// Turns a saved terminal-type session (ssh, sftp, telnet, serial, local shell, mosh) into the exact
// program, arguments and environment its terminal tab starts. The application never speaks SSH
// itself: it runs the system's client programs, always with "--" before the host.

#include "launch/LaunchError.h"
#include "launch/LaunchSpec.h"
#include "model/Session.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace kol {

class AppSettings;
class SSHLegacyStore;

// What the launcher reads of the application settings.
struct LaunchSettings {
    std::optional<QString> agentSocketPath; // absent: the system agent
    bool operator==(const LaunchSettings&) const = default;

    static LaunchSettings from(const AppSettings& settings);
};

// Everything the launcher reads of the world besides the session, so tests can give their own.
struct LaunchContext {
    Environment environment;                 // the application's own
    QString home;                            // the user's home folder
    QString accountShell;                    // from the password database; may be empty
    bool frenchLocaleInstalled = false;      // fr_FR.UTF-8 exists on this system
    std::function<std::optional<QString>(const QString&)> findExecutable; // telnet, mosh
    std::function<std::optional<QString>()> agentFromSSHConfig;
    std::function<std::optional<QString>(const Environment&)> x11Display;
    std::optional<QString> securityKeyModule;
    SSHLegacyStore* legacy = nullptr;        // nullptr: no legacy options
    // The screen configuration of serial lines, in which a hang-up ends the line (none: screen's own).
    std::function<std::optional<QString>()> serialScreenConfig;
    // The program that holds a device open ("« screen » (processus 812)"), if any.
    std::function<std::optional<QString>(const QString& device)> deviceHolder;
    // Opens a free serial line for its tab, and keeps it: a line that a program ended left in
    // exclusive mode is freed first, and screen's exclusive mode is undone when screen ends.
    // Throws LaunchError (deviceRefused) when the system refuses the open.
    std::function<std::shared_ptr<LaunchHold>(const QString& device)> holdLine;

    // This process, this system, and the application's legacy store.
    static LaunchContext system();
};

namespace SessionLauncher {

// Throws LaunchError. Runs ssh -G for ssh, sftp and mosh sessions without a chosen agent socket:
// call it off the GUI thread (specInBackground does).
LaunchSpec spec(const Session& session, const LaunchSettings& settings,
                const std::optional<QString>& controlSocket = std::nullopt);
LaunchSpec spec(const Session& session, const LaunchSettings& settings, const std::optional<QString>& controlSocket,
                const LaunchContext& context);

// Builds the launch spec on a worker thread and hands the outcome to `done` on `receiver`'s thread
// (not at all when the receiver is gone). `error` is empty on success.
void specInBackground(const Session& session, const LaunchSettings& settings,
                      const std::optional<QString>& controlSocket, QObject* receiver,
                      std::function<void(std::optional<LaunchSpec> spec, QString error)> done);

Environment baseEnvironment(const LaunchSettings& settings);
Environment baseEnvironment(const LaunchSettings& settings, const LaunchContext& context);

QStringList agentOptions(const LaunchSettings& settings);
std::optional<QString> effectiveAgentSocket(const LaunchSettings& settings);
std::optional<QString> effectiveAgentSocket(const LaunchSettings& settings, const LaunchContext& context);

// The agent socket named by IdentityAgent in the user's ssh configuration (ssh -G, 10 s at most).
std::optional<QString> agentFromSSHConfig();
// Reads that setting out of an ssh -G output.
std::optional<QString> parseIdentityAgent(const QString& sshG, const Environment& environment, const QString& home);

QStringList sshArguments(const Session& session, const QString& host, const std::optional<QString>& controlSocket,
                         const std::optional<QString>& securityKeyModule, SSHLegacyStore* legacy,
                         const QString& home);
QStringList moshArguments(const Session& session, const QString& host, const LaunchSettings& settings,
                          const std::optional<QString>& securityKeyModule, SSHLegacyStore* legacy,
                          const QString& home);

LaunchSpec localShell(const LaunchSettings& settings);
LaunchSpec localShell(const LaunchSettings& settings, const LaunchContext& context);

// The shell-like splitting of extra ssh arguments (quotes, no escape character).
QStringList splitArguments(const QString& text);

// The real host name behind an alias (ssh -G, 10 s at most); call it off the GUI thread.
std::optional<QString> resolvedHostname(const QString& host, qint64 port);
void resolvedHostnameInBackground(const QString& host, qint64 port, QObject* receiver,
                                  std::function<void(std::optional<QString>)> done);
std::optional<QString> parseHostname(const QString& sshG);

// POSIX shell quoting: 'it'\''s'.
QString shellQuoted(const QString& text);

} // namespace SessionLauncher

} // namespace kol

#pragma once
// An ad-hoc "ssh -N -L" forward for an RDP, VNC or web tab whose session names an SSH gateway:
// a free port of 127.0.0.1 is forwarded through the gateway to the session's host and port.
// ssh runs non-interactively (BatchMode), so the gateway must accept the user's keys or agent.
// A gateway that only speaks legacy algorithms has them remembered in the legacy store and ssh
// is started again, at most 4 times.
//
// Opening blocks (probes and pauses): run it off the GUI thread, or use openInBackground.
// Destroying the tunnel ends its ssh.

#include "launch/LaunchSpec.h"
#include "model/Session.h"
#include "platform/Error.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

namespace kol {

class SSHLegacyStore;

class SSHTunnelError : public Error {
public:
    enum class Kind { exited, noFreePort, timeout };

    static SSHTunnelError exited(const QString& text);
    static SSHTunnelError noFreePort();
    static SSHTunnelError timeout();

    Kind kind() const { return kind_; }
    // exited: ssh's own output, trimmed (before it is made fit to show).
    const QString& text() const { return text_; }

    // "Le tunnel SSH s'est arrêté : <text made printable>", or "… : erreur inconnue" when empty,
    // followed on a new line by a hint when ssh could not check the gateway's host key.
    static QString exitedMessage(const QString& text);
    // For ssh output that says "Host key verification failed" without a changed-key warning: what
    // the user does to have the key checked once. None for any other output.
    static std::optional<QString> unknownHostKeyHint(const QString& text);

private:
    SSHTunnelError(Kind kind, const QString& text, const QString& message)
        : Error(message), kind_(kind), text_(text) {}

    Kind kind_;
    QString text_;
};

// What is tuned in tests: the program and the pace of the readiness checks.
struct SSHTunnelOptions {
    QString program = QStringLiteral("/usr/bin/ssh");
    int maxCycles = 60;     // probes before giving up (about 15 s when the port refuses at once)
    int pauseMs = 250;      // between two probes
    int probeTimeoutMs = 1000;
    int maxRelaunches = 4;
    // Whether something accepts on 127.0.0.1:port; the TCP probe unless a test gives its own.
    std::function<bool(int port, int timeoutMs)> probe;
};

class SSHTunnel {
public:
    struct Endpoint {
        QString host;
        int port = 22;
        bool operator==(const Endpoint&) const = default;
    };

    using Options = SSHTunnelOptions;

    static constexpr qsizetype outputCap = 64 * 1024; // the last bytes of ssh's output kept

    ~SSHTunnel();
    SSHTunnel(const SSHTunnel&) = delete;
    SSHTunnel& operator=(const SSHTunnel&) = delete;

    // Opens the tunnel; throws SessionSafetyError (unsafe gateway or target host), SSHTunnelError,
    // std::system_error (ssh could not start) or Cancelled.
    static std::unique_ptr<SSHTunnel> open(const QString& gateway, const QString& targetHost, int targetPort,
                                           const Environment& environment, const QStringList& extraOptions,
                                           SSHLegacyStore& legacy, std::stop_token stop = {},
                                           const Options& options = Options());

    // open() with its failures given as the text to show: the tunnel, or none and the French
    // text (Cancelled included, as "Opération annulée.").
    static std::pair<std::shared_ptr<SSHTunnel>, QString>
    openOrExplain(const QString& gateway, const QString& targetHost, int targetPort, const Environment& environment,
                  const QStringList& extraOptions, SSHLegacyStore& legacy, std::stop_token stop = {},
                  const Options& options = Options());

    // The same on a worker thread; `done` runs on the receiver's thread with the tunnel, or with
    // nothing and the error's French text. When the receiver is gone first, the tunnel is closed.
    static void openInBackground(const QString& gateway, const QString& targetHost, int targetPort,
                                 const Environment& environment, const QStringList& extraOptions,
                                 SSHLegacyStore& legacy, QObject* receiver,
                                 std::function<void(std::shared_ptr<SSHTunnel> tunnel, QString error)> done,
                                 const Options& options = Options());

    // "[user@]host[:port]" → "-p", port, destination; or the trimmed text alone.
    static QStringList gatewayArguments(const QString& gateway);
    // The server the legacy store knows the gateway by.
    static Endpoint gatewayEndpoint(const QString& gateway);
    // Where the forward of an RDP or VNC session leads: its host without surrounding white space
    // (ssh would refuse the spaces), and its port, the protocol's own when not positive; an RDP
    // session to a Hyper-V machine reaches the host's console port 2179 in place of 3389.
    static Endpoint target(const Session& session);
    // The whole ssh command line after the program.
    static QStringList arguments(const QString& gateway, const QString& targetHost, int targetPort, int localPort,
                                 const QStringList& extraOptions, const QStringList& legacyOptions);
    // A port of 127.0.0.1 that was free a moment ago; throws noFreePort.
    static int freeLocalPort();
    // A TCP connection to 127.0.0.1:port is accepted within the time limit.
    static bool isListening(int port, int timeoutMs);

    int localPort() const { return localPort_; }
    bool isRunning() const;
    // Asks ssh to end (TERM to its process group) when it still runs.
    void close();
    // ssh's output so far (its last outputCap bytes).
    QString output() const;
    int processId() const { return pid_; }

private:
    SSHTunnel(int localPort, int pid, int outputFd);
    static std::unique_ptr<SSHTunnel> attempt(const QString& gateway, const QString& targetHost, int targetPort,
                                              const Environment& environment, const QStringList& extraOptions,
                                              SSHLegacyStore& legacy, const std::stop_token& stop,
                                              const Options& options);
    void watch(int outputFd);
    // Waits up to ms for ssh to end; true when it has ended (and its output is all read).
    bool waitForEnd(int ms) const;

    int localPort_;
    int pid_;
    mutable std::mutex lock_;
    mutable std::condition_variable ended_;
    bool exited_ = false;    // reaped, output read
    std::string output_;     // bounded: the last outputCap bytes
    std::thread watcher_;
};

} // namespace kol

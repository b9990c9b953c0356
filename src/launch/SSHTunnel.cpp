#include "launch/SSHTunnel.h"

#include "launch/LaunchText.h"
#include "launch/SSHLegacyAlgorithms.h"
#include "launch/SSHLegacyStore.h"
#include "model/SessionSafety.h"
#include "model/Text.h"
#include "platform/Cancelled.h"
#include "platform/Continuation.h"
#include "platform/Process.h"

#include <QCoreApplication>
#include <QPointer>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

namespace kol {

namespace {

// The context is spelled out because these free functions have no class of their own to supply it;
// translations are looked up under this exact name.
QString tr(const char* text)
{
    return QCoreApplication::translate("SSHTunnel", text);
}

// The field named when the gateway or the target host is refused.
QString gatewayField() { return tr("Hôte de rebond"); }

// ssh's wording when the host key of the server could not be checked without asking.
bool hostKeyNotChecked(const QString& text)
{
    return text.contains(QLatin1String("Host key verification failed"));
}

// ssh's warnings that the server's key is not the one known: then the key is not merely unknown.
bool changedHostKey(const QString& text)
{
    static const QRegularExpression changed(QStringLiteral("Host key for \\S+ has changed and you have requested "
                                                           "strict checking"));
    return text.contains(QLatin1String("REMOTE HOST IDENTIFICATION HAS CHANGED")) || text.contains(changed)
           || text.contains(QLatin1String("Offending "));
}

// The descriptor becomes readable when the process ends. A result of -1, from headers or a kernel
// without the call, makes watch() fall back to a timed poll.
int openPidFd(int pid)
{
#ifdef SYS_pidfd_open
    return int(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

// The child has ended (not reaped yet: its pid and process group stay ours).
bool hasEnded(int pid)
{
    // Zeroed first because waitid() with WNOHANG also returns 0 when nothing has ended; only
    // si_pid tells the two cases apart. WNOWAIT leaves the child as a zombie for waitpid() in
    // watch().
    siginfo_t info{};
    return ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// The negative pid addresses the whole group, so a proxy command started by ssh gets the signal
// too. The second call still reaches ssh if no such group exists.
void signalGroup(int pid, int sig)
{
    ::kill(-pid, sig);
    ::kill(pid, sig);
}

// ssh splits a forward at its colons: an IPv6 address goes in brackets to stay one field.
QString forwardHost(const QString& host)
{
    // "::1" becomes "[::1]"; a host already in brackets, a name or an IPv4 address passes
    // unchanged.
    if (host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('[')))
        return QLatin1Char('[') + host + QLatin1Char(']');
    return host;
}

} // namespace

SSHTunnelError SSHTunnelError::exited(const QString& text)
{
    // The raw text is kept beside the message because open() parses it for a refusal, which the
    // shortened, translated message could not serve.
    return SSHTunnelError(Kind::exited, text, exitedMessage(text));
}

SSHTunnelError SSHTunnelError::noFreePort()
{
    return SSHTunnelError(Kind::noFreePort, {}, tr("Aucun port local libre pour le tunnel."));
}

SSHTunnelError SSHTunnelError::timeout()
{
    return SSHTunnelError(Kind::timeout, {}, tr("Le tunnel SSH n'a pas répondu dans les 15 secondes."));
}

QString SSHTunnelError::exitedMessage(const QString& text)
{
    // Only the shown part is limited. The hint is sought in the full text, so ssh's wording is
    // found even where it would not be displayed.
    const QString shown = SessionSafety::displayText(text, 500);
    QString message = tr("Le tunnel SSH s'est arrêté : %1").arg(shown.isEmpty() ? tr("erreur inconnue") : shown);
    if (const std::optional<QString> hint = unknownHostKeyHint(text))
        message += QLatin1Char('\n') + *hint;
    return message;
}

std::optional<QString> SSHTunnelError::unknownHostKeyHint(const QString& text)
{
    // A changed key cancels the hint: telling the user to accept the key would be wrong advice
    // when ssh warns that it is not the known one.
    if (!hostKeyNotChecked(text) || changedHostKey(text))
        return std::nullopt;
    // The key may already have come from another device: it waits on the synchronisation page.
    return tr("La clé de ce serveur n'est pas encore connue de cet ordinateur : ouvrez une fois la session SSH pour "
              "la vérifier, ou acceptez la clé proposée par votre autre appareil dans Réglages › Synchronisation.");
}

QStringList SSHTunnel::gatewayArguments(const QString& gateway)
{
    const QString text = Text::trimmedWhitespace(gateway);
    // Exactly one colon is required, so a bare IPv6 address is passed on whole. "me@gw:2222" gives
    // "-p", "2222", "me@gw", while "gw:abc" stays a single argument.
    if (text.count(QLatin1Char(':')) == 1) {
        const qsizetype colon = text.indexOf(QLatin1Char(':'));
        bool ok = false;
        const QString portText = text.mid(colon + 1);
        const bool decimal = !portText.isEmpty()
                             && std::all_of(portText.begin(), portText.end(), [](QChar c) { return c.isDigit() && c.unicode() < 128; });
        // toInt() clears `ok` when the number overflows an int, and the text is then passed on
        // whole, like any other that has no usable port.
        const int port = decimal ? portText.toInt(&ok) : 0;
        if (decimal && ok)
            return {QStringLiteral("-p"), QString::number(port), text.left(colon)};
    }
    return {text};
}

SSHTunnel::Endpoint SSHTunnel::gatewayEndpoint(const QString& gateway)
{
    // Uses the same split as the command line, so names are stored under the host and port that
    // ssh is really given. Three arguments mean a port was found; otherwise 22 applies.
    const QStringList arguments = gatewayArguments(gateway);
    Endpoint endpoint;
    endpoint.port = arguments.size() == 3 ? arguments[1].toInt() : 22;
    const QString& destination = arguments.last();
    // Without an "@", lastIndexOf() gives -1 and the +1 makes it 0, so the whole text is the host.
    // "me@gw:2222" ends as host "gw", port 2222.
    endpoint.host = destination.mid(destination.lastIndexOf(QLatin1Char('@')) + 1);
    return endpoint;
}

SSHTunnel::Endpoint SSHTunnel::target(const Session& session)
{
    Endpoint endpoint;
    endpoint.host = Text::trimmedWhitespace(session.host);
    endpoint.port = int(session.port > 0 ? session.port : defaultPort(session.type));
    constexpr int rdpPort = 3389;
    constexpr int hyperVConsolePort = 2179;
    // Tested after the default has been filled in, so an unset port and an explicit 3389 both
    // become 2179. Any other port chosen for the session is kept.
    if (session.type == SessionType::rdp && endpoint.port == rdpPort && !session.rdp.hyperVMachineID.isEmpty())
        endpoint.port = hyperVConsolePort;
    return endpoint;
}

QStringList SSHTunnel::arguments(const QString& gateway, const QString& targetHost, int targetPort, int localPort,
                                 const QStringList& extraOptions, const QStringList& legacyOptions)
{
    // ssh keeps the first value it meets for an option, so the caller's options placed here win
    // over the fixed ones below.
    QStringList args = extraOptions + legacyOptions;
    // Without ExitOnForwardFailure, ssh would stay alive with no forward, and attempt() would
    // probe until its timeout instead of reporting ssh's error. BatchMode makes ssh fail rather
    // than wait for an answer nobody can type, since its input is closed.
    args << QStringLiteral("-N") << QStringLiteral("-o") << QStringLiteral("ExitOnForwardFailure=yes")
         << QStringLiteral("-o") << QStringLiteral("BatchMode=yes") << QStringLiteral("-o")
         << QStringLiteral("ServerAliveInterval=30") << QStringLiteral("-L")
         << QStringLiteral("127.0.0.1:%1:%2:%3")
                .arg(QString::number(localPort), forwardHost(targetHost), QString::number(targetPort));
    QStringList gatewayArgs = gatewayArguments(gateway);
    // Goes just before the destination, the last element, so that a gateway beginning with a dash
    // is not read as an option: "-p 2222 -- me@gw".
    gatewayArgs.insert(gatewayArgs.size() - 1, QStringLiteral("--"));
    return args + gatewayArgs;
}

// The socket is closed before ssh binds the port, so another program can take it in between.
// attempt() allows for this by checking that ssh still runs after a successful probe.
int SSHTunnel::freeLocalPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw SSHTunnelError::noFreePort();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 asks the kernel to choose a free one; getsockname() then reads which it was.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
                    && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    ::close(fd);
    if (!ok || ntohs(address.sin_port) == 0)
        throw SSHTunnelError::noFreePort();
    return ntohs(address.sin_port);
}

bool SSHTunnel::isListening(int port, int timeoutMs)
{
    // Non-blocking, so that connect() returns at once and poll() sets the limit on the wait.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(port));
    bool accepted = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        accepted = true;
    } else if (errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int r;
        do {
            r = ::poll(&p, 1, timeoutMs);
        } while (r < 0 && errno == EINTR);
        // poll() reports the socket as writable after a refused connection too. SO_ERROR gives the
        // real result, and only 0 means the connection was accepted.
        int error = 0;
        socklen_t length = sizeof error;
        accepted = r == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
    ::close(fd);
    return accepted;
}

SSHTunnel::SSHTunnel(int localPort, int pid, int outputFd) : localPort_(localPort), pid_(pid)
{
    // Started in the body, when the lock, the condition and the output it uses are already built.
    // The thread takes over outputFd and closes it.
    watcher_ = std::thread([this, outputFd] { watch(outputFd); });
}

// Asks ssh to end, allows it two seconds, then kills the group. Destroying a tunnel can therefore
// block the calling thread for that long.
SSHTunnel::~SSHTunnel()
{
    close();
    if (!waitForEnd(2000)) {
        // ssh may have ended since the wait gave up, so the flag is looked at again under the lock
        // before the pid is used.
        std::lock_guard guard(lock_);
        if (!exited_)
            signalGroup(pid_, SIGKILL);
    }
    // Returns only once the watcher has reaped ssh. The join must follow, as destroying a thread
    // that is still joinable terminates the program.
    waitForEnd(-1);
    if (watcher_.joinable())
        watcher_.join();
}

// Reads ssh's output all the time it runs, keeping only its last bytes: a pipe nobody reads
// fills up, and ssh, blocked on writing a warning, would stop forwarding. Reaps ssh when it ends.
void SSHTunnel::watch(int outputFd)
{
    int pidfd = openPidFd(pid_);
    char buffer[16384];
    auto append = [this](const char* data, size_t size) {
        std::lock_guard guard(lock_);
        output_.append(data, size);
        // Drops the oldest bytes: with 65,000 held and 1,000 just read, the first 464 go and
        // 65,536 stay.
        if (output_.size() > size_t(outputCap))
            output_.erase(0, output_.size() - size_t(outputCap));
    };
    // Reads what is there without waiting; false at the end of the output.
    auto drain = [&] {
        for (;;) {
            const ssize_t n = ::read(outputFd, buffer, sizeof buffer);
            if (n > 0) {
                append(buffer, size_t(n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            // EAGAIN means the pipe is empty but still open. End of file (0) or any other error
            // gives false, and the pipe is not read again.
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
    };
    ::fcntl(outputFd, F_SETFL, ::fcntl(outputFd, F_GETFL) | O_NONBLOCK);

    bool outputOpen = true;
    for (;;) {
        pollfd fds[2];
        nfds_t count = 0;
        if (pidfd >= 0)
            fds[count++] = pollfd{pidfd, POLLIN, 0};
        // A pipe at its end would make poll() return at once every time, so it leaves the set. If
        // no descriptor is left, poll() on an empty set serves as the 100 ms pause.
        if (outputOpen)
            fds[count++] = pollfd{outputFd, POLLIN, 0};
        // Without a process descriptor the end is noticed by looking ten times a second.
        if (::poll(fds, count, pidfd >= 0 ? -1 : 100) < 0 && errno != EINTR)
            std::this_thread::sleep_for(std::chrono::milliseconds(100)); // never spin, never leave early
        if (outputOpen && !drain())
            outputOpen = false;
        if (hasEnded(pid_))
            break;
    }
    // A child of ssh (a proxy command) may still hold the pipe: read what is there, no more.
    if (outputOpen)
        drain();
    ::close(outputFd);
    if (pidfd >= 0)
        ::close(pidfd);

    // Reaping and setting the flag form one step under the lock: otherwise close() could see
    // exited_ still false and signal a pid already freed. The output was drained before this, so
    // whoever sees exited_ set finds ssh's last words in output_, which the error text of
    // attempt() depends on.
    std::lock_guard guard(lock_);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    exited_ = true;
    ended_.notify_all();
}

// The predicate covers an end that came before the wait began and wake-ups without cause. A
// negative time waits without limit; otherwise false means the time ran out.
bool SSHTunnel::waitForEnd(int ms) const
{
    std::unique_lock guard(lock_);
    if (ms < 0) {
        ended_.wait(guard, [this] { return exited_; });
        return true;
    }
    return ended_.wait_for(guard, std::chrono::milliseconds(ms), [this] { return exited_; });
}

bool SSHTunnel::isRunning() const
{
    std::lock_guard guard(lock_);
    return !exited_;
}

// Returns without waiting for ssh to end. Calling it again is harmless, and after the end it does
// nothing.
void SSHTunnel::close()
{
    // ssh is reaped only under this lock, so its pid cannot have been given to another process.
    std::lock_guard guard(lock_);
    if (!exited_)
        signalGroup(pid_, SIGTERM);
}

QString SSHTunnel::output() const
{
    std::lock_guard guard(lock_);
    // The cap counts bytes and may cut a character in two at the start; fromUtf8() then puts a
    // replacement character there instead of failing.
    return QString::fromUtf8(output_.data(), qsizetype(output_.size()));
}

std::unique_ptr<SSHTunnel> SSHTunnel::attempt(const QString& gateway, const QString& targetHost, int targetPort,
                                              const Environment& environment, const QStringList& extraOptions,
                                              SSHLegacyStore& legacy, const std::stop_token& stop,
                                              const Options& options)
{
    // Checked before a port is picked or anything is spawned, because both values become part of
    // the ssh command line.
    if (!SessionSafety::isSafeJumpList(gateway) || !SessionSafety::isSafeToken(targetHost))
        throw SessionSafetyError(gatewayField(), gateway);
    Cancelled::check(stop);

    const int localPort = freeLocalPort();
    const Endpoint endpoint = gatewayEndpoint(gateway);
    // The store is asked at each attempt, so names remembered after the previous refusal are
    // already in this command line.
    const QStringList args = arguments(gateway, targetHost, targetPort, localPort, extraOptions,
                                       legacy.options(endpoint.host, endpoint.port));

    SpawnOptions spawn;
    spawn.program = options.program.toStdString();
    for (const QString& argument : args)
        spawn.arguments.push_back(argument.toStdString());
    spawn.environment = environmentEntries(environment);
    // ssh writes its errors to stderr. Merging them into the one pipe that is read gives open()
    // the refusal text and the user the reason.
    spawn.mergeStderr = true;
    // Makes the pid the group's number as well, which signalGroup() depends on.
    spawn.newProcessGroup = true;
    const SpawnedProcess child = spawnProcess(spawn); // a start failure goes to the caller as it is
    ::close(child.stdinFd);                            // ssh -N reads nothing
    // From here the tunnel owns the child: any exception thrown below destroys it, which ends and
    // reaps ssh.
    std::unique_ptr<SSHTunnel> tunnel(new SSHTunnel(localPort, child.pid, child.stdoutFd));

    auto endedError = [&tunnel] {
        return SSHTunnelError::exited(Text::trimmedWhitespaceAndNewlines(tunnel->output()));
    };
    // The caller's probe, when given, replaces the TCP test; the checks that ssh is still running
    // apply either way.
    auto probe = options.probe ? options.probe : [](int port, int ms) { return isListening(port, ms); };
    for (int cycle = 1;; ++cycle) {
        if (!tunnel->isRunning())
            throw endedError();
        if (probe(localPort, options.probeTimeoutMs)) {
            // Something else may have taken the port between its choice and ssh's start: the
            // probe then reached that program while ssh was failing to forward.
            if (!tunnel->isRunning())
                throw endedError();
            return tunnel;
        }
        Cancelled::check(stop); // the tunnel's destructor ends ssh
        // Checked before the pause, so the last failed probe is not followed by a useless wait.
        // With the defaults, 60 probes and 59 pauses of 250 ms take about 14.75 s when the port
        // refuses at once; probes that run to their own limit add to this.
        if (cycle >= options.maxCycles)
            throw SSHTunnelError::timeout();
        // A pause that ends early when ssh exits or the caller gives up.
        std::unique_lock guard(tunnel->lock_);
        tunnel->ended_.wait_for(guard, std::chrono::milliseconds(options.pauseMs),
                                [&] { return tunnel->exited_ || stop.stop_requested(); });
        guard.unlock();
        Cancelled::check(stop);
    }
}

std::unique_ptr<SSHTunnel> SSHTunnel::open(const QString& gateway, const QString& targetHost, int targetPort,
                                           const Environment& environment, const QStringList& extraOptions,
                                           SSHLegacyStore& legacy, std::stop_token stop, const Options& options)
{
    // Counts restarts, not runs: with maxRelaunches at 4, ssh runs at most five times.
    for (int relaunches = 0;; ++relaunches) {
        try {
            return attempt(gateway, targetHost, targetPort, environment, extraOptions, legacy, stop, options);
        } catch (const SSHTunnelError& error) {
            // Only an ssh that ended by itself is worth another try. A timeout, the lack of a free
            // port and, once the restarts are used up, the last exit go to the caller unchanged.
            if (error.kind() != SSHTunnelError::Kind::exited || relaunches >= options.maxRelaunches)
                throw;
            const std::optional<SSHLegacyRefusal> refusal = SSHLegacyAlgorithms::parse(error.text());
            if (!refusal)
                throw;
            // The same endpoint that attempt() uses for its lookup, so the names saved here are
            // found by the next run.
            const Endpoint endpoint = gatewayEndpoint(gateway);
            const SSHLegacyAlgorithms::Outcome outcome = legacy.remember(*refusal, endpoint.host, endpoint.port);
            switch (outcome.type) {
            case SSHLegacyAlgorithms::Outcome::Type::added:
                break; // the next attempt carries the new options
            case SSHLegacyAlgorithms::Outcome::Type::unsupported:
                // Replaces ssh's raw output with an explanation naming the algorithms, as another
                // run could not succeed with them.
                throw SSHTunnelError::exited(SSHLegacyAlgorithms::unsupportedMessage(outcome.kind, outcome.names));
            case SSHLegacyAlgorithms::Outcome::Type::nothingNew:
                // Rethrows the original error: nothing was added, so the same options would fail
                // the same way.
                throw;
            }
        }
    }
}

std::pair<std::shared_ptr<SSHTunnel>, QString>
SSHTunnel::openOrExplain(const QString& gateway, const QString& targetHost, int targetPort,
                         const Environment& environment, const QStringList& extraOptions, SSHLegacyStore& legacy,
                         std::stop_token stop, const Options& options)
{
    try {
        return {open(gateway, targetHost, targetPort, environment, extraOptions, legacy, std::move(stop), options),
                QString()};
    } catch (const Error& error) {
        // Error is the base of the tunnel's own errors, whose message is already text for the
        // user. An exception that is neither an Error nor a std::system_error passes through.
        return {nullptr, error.message()};
    } catch (const std::system_error& error) {
        // The system's message comes in the locale's encoding, hence fromLocal8Bit().
        const QString reason = QString::fromLocal8Bit(error.code().message().c_str());
        return {nullptr, tr("Impossible de lancer ssh : %1").arg(reason)};
    }
}

void SSHTunnel::openInBackground(const QString& gateway, const QString& targetHost, int targetPort,
                                 const Environment& environment, const QStringList& extraOptions,
                                 SSHLegacyStore& legacy, QObject* receiver,
                                 std::function<void(std::shared_ptr<SSHTunnel>, QString)> done, const Options& options)
{
    using Outcome = std::pair<std::shared_ptr<SSHTunnel>, QString>;
    // The task copies what it captures, and the store cannot be copied, so a pointer goes in its
    // place. The store must outlive the task.
    SSHLegacyStore* store = &legacy;
    QFuture<Outcome> opening = QtConcurrent::run([=]() -> Outcome {
        // The empty stop token never asks to stop, so an opening in the background runs until it
        // succeeds or fails.
        return openOrExplain(gateway, targetHost, targetPort, environment, extraOptions, *store, {}, options);
    });
    // The outcome arrives as a const reference, so the tunnel must be copied out of it; a shared
    // pointer allows that where a unique one would not.
    continueOn(receiver, opening, [done = std::move(done)](const Outcome& outcome) { done(outcome.first, outcome.second); });
}

} // namespace kol

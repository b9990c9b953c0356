/*
 * Keeps the list of saved tunnels, runs one ssh process for a started tunnel and reports its
 * status through changed(). A start passes through begin(), for a password tunnel also through a
 * thread that resolves the host name, and then launch(). A second thread drains and reaps ssh and
 * posts the result to ended(). These threads hand their results back through onGuiThread(), where
 * a QPointer tells whether the manager still exists. Serial numbers tie a late result to its own
 * launch, so that of a stopped one is dropped. checkWatches() moves a tunnel from starting to
 * running by elapsed time.
 */
#include "tunnels/TunnelManager.h"

#include "credentials/HostKeyChange.h"
#include "credentials/HostKeyChangeText.h"
#include "launch/SSHLegacyAlgorithms.h"
#include "launch/SSHLegacyStore.h"
#include "launch/SecurityKeyModule.h"
#include "launch/SessionLauncher.h"
#include "model/AppPaths.h"
#include "model/Errors.h"
#include "model/HostKeyOutput.h"
#include "model/Session.h"
#include "model/SessionSafety.h"
#include "model/Text.h"
#include "platform/Clock.h"
#include "platform/Process.h"
#include "tunnels/SyncKnownHosts.h"
#include "tunnels/TunnelAskPassServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <poll.h>
#include <cstring>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kol {

namespace {

constexpr qsizetype kErrorTail = 64 * 1024;
// A tunnel without a password shows as running once ssh has lived this long.
constexpr qint64 kKeyReadyMs = 2000;
// For a password tunnel whose ssh has not been sent a password, for instance because a key was
// accepted: living this long without an open question counts as running.
constexpr qint64 kPasswordSilentMs = 15000;
// Counted from the moment the password was sent, which leaves ssh time to ask again or to exit
// after a refusal.
constexpr qint64 kPasswordSentMs = 2000;


// Runs `work` on the GUI thread later; `work` checks itself whether the manager still exists.
template <typename F>
void onGuiThread(F work)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

// How ssh ended, and the tail of what it wrote on its error output.
struct SshEnd {
    QByteArray errors;
    int code = -1;   // the exit status, when it exited
    int signal = 0;  // the signal that ended it, else 0
};

int openPidfd(int pid)
{
#ifdef SYS_pidfd_open
    // The descriptor becomes readable when the process ends, so one poll can wait for that and for
    // the pipes together. A result of -1 makes followSsh() fall back on hasEnded().
    return int(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

// Whether the child has ended (it stays a zombie, not reaped).
bool hasEnded(int pid)
{
    // With WNOHANG, waitid also returns 0 when nothing has ended. The zeroed si_pid then differs
    // from pid, which tells the two cases apart.
    siginfo_t info{};
    return ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// Drains ssh's output pipes (only the last 64 KiB of its errors are kept) until ssh itself ends,
// then reaps it. Its end is watched, not the pipes': a child of ssh (the askpass helper waiting on
// its question, a ProxyCommand) holds them open after ssh has gone. What is left of ssh's process
// group then is told to end, while ssh's zombie still holds the group's id.
SshEnd followSsh(int pid, int out, int err)
{
    SshEnd end;
    const int pidfd = openPidfd(pid);
    // poll ignores negative descriptors, so a pipe set to -1 after closing, or a pidfd that could
    // not be opened, needs no special case.
    pollfd fds[3] = {{out, POLLIN, 0}, {err, POLLIN, 0}, {pidfd, POLLIN, 0}};
    char buffer[16384];
    const auto readFrom = [&](pollfd& f) {
        const ssize_t n = ::read(f.fd, buffer, sizeof buffer);
        if (n > 0) {
            // Standard output is read only to keep its pipe from filling; its bytes are dropped.
            if (f.fd == err) {
                end.errors.append(buffer, n);
                // The oldest bytes go first: 65000 kept plus 16384 read make 81384, so 15848 are
                // removed and 65536 stay.
                if (end.errors.size() > kErrorTail)
                    end.errors.remove(0, end.errors.size() - kErrorTail);
            }
            return;
        }
        // End of file or a real error closes the pipe; an interrupted read leaves it open for the
        // next round.
        if (n == 0 || errno != EINTR) {
            ::close(f.fd);
            f.fd = -1;
        }
    };
    for (bool ended = false; !ended;) {
        // Without a pidfd (an old kernel) the end is looked for four times a second.
        const int ready = ::poll(fds, 3, pidfd >= 0 ? -1 : 250);
        if (ready < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                readFrom(fds[i]);
        }
        ended = pidfd >= 0 ? (fds[2].revents & POLLIN) != 0 : hasEnded(pid);
        if (pidfd < 0 && fds[0].fd < 0 && fds[1].fd < 0)
            ended = true; // both pipes closed: ssh ends, or has
    }
    // What ssh wrote just before it ended is in the pipes already.
    for (int i = 0; i < 2; ++i) {
        while (fds[i].fd >= 0) {
            pollfd one = {fds[i].fd, POLLIN, 0};
            // The zero time-out takes only what is waiting now. Reading on to the end of file
            // could block for as long as a child of ssh keeps the pipe open.
            if (::poll(&one, 1, 0) <= 0 || !(one.revents & (POLLIN | POLLHUP | POLLERR)))
                break;
            readFrom(fds[i]);
        }
        if (fds[i].fd >= 0)
            ::close(fds[i].fd);
    }
    // This must come before waitpid: once ssh is reaped, its number may go to another process
    // group.
    if (hasEnded(pid))
        ::kill(-pid, SIGTERM);
    int status = 0;
    // Blocks when ssh has not ended yet, which can happen after both pipes closed on a system
    // without a pidfd.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (pidfd >= 0)
        ::close(pidfd);
    if (WIFEXITED(status))
        end.code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        end.signal = WTERMSIG(status);
    return end;
}

// Carries one answer from the GUI thread to the waiting connection thread. Both hold it by
// shared_ptr, so it outlives whichever side finishes first. The fields are read and written under
// the lock, and the first answer stays.
struct PasswordBox {
    std::mutex lock;
    std::condition_variable ready;
    bool done = false;
    std::optional<SecretText> value;
};

} // namespace

// Shared by processes_ and the thread that follows ssh, so it stays valid after stop() has taken
// it out of the map. The flag is atomic because that thread clears it while the GUI thread reads
// it.
struct TunnelManager::Process {
    int pid = -1;
    quint64 serial = 0;
    std::atomic<bool> running = true;
};

// Joins the server of one launch to the session it shares with the manager. It enters askPass_
// only after the spawn, so until then a failing step has to stop the server itself.
struct TunnelManager::AskPass {
    std::shared_ptr<TunnelAskPassServer> server;
    std::shared_ptr<TunnelAskPassSession> session;
};

TunnelManager::TunnelManager(const QString& directory, std::function<Environment()> environment, Options options,
                             QObject* parent)
    : QObject(parent), environment_(std::move(environment)), options_(std::move(options))
{
    const QString folder = directory.isEmpty() ? AppPaths::applicationData() : directory;
    filePath_ = folder + QStringLiteral("/tunnels.json");
    // The timer stays idle until launch() adds a watch. At 250 ms a tunnel that is ready after
    // 2000 ms shows as running a quarter of a second later at most, as long as the GUI thread is
    // free.
    watchTimer_.setInterval(250);
    connect(&watchTimer_, &QTimer::timeout, this, &TunnelManager::checkWatches);
    load();
}

TunnelManager::~TunnelManager()
{
    // An askpass server's accept thread keeps it alive: each is stopped here (its socket and
    // folder go), so none is left answering for a manager that no longer exists.
    for (const std::shared_ptr<AskPass>& askPass : std::as_const(askPass_))
        if (askPass->server)
            askPass->server->stop();
}

// The askpass server is given the same clock, so the time of markSent() can be subtracted from
// this one in checkWatches().
qint64 TunnelManager::nowMs() const { return (options_.clock ? *options_.clock : Clock::shared()).monotonicMs(); }

QString TunnelManager::home() const { return options_.home.isEmpty() ? QDir::homePath() : options_.home; }

SSHLegacyStore& TunnelManager::legacy() const { return options_.legacy ? *options_.legacy : SSHLegacyStore::shared(); }

std::optional<Tunnel> TunnelManager::tunnel(const QUuid& id) const
{
    for (const Tunnel& t : tunnels_) {
        if (t.id == id)
            return t;
    }
    return std::nullopt;
}

// An id without an entry counts as stopped, so loaded tunnels need no status of their own.
TunnelStatus TunnelManager::state(const QUuid& id) const { return status_.value(id, TunnelStatus::stopped()); }

int TunnelManager::runningCount() const
{
    int count = 0;
    for (const TunnelStatus& s : status_) {
        // A tunnel still starting counts too, including one that only waits for its host name.
        if (s.state == TunnelStatus::State::starting || s.state == TunnelStatus::State::running)
            ++count;
    }
    return count;
}

std::optional<int> TunnelManager::processID(const QUuid& id) const
{
    const auto p = processes_.value(id);
    return p ? std::optional<int>(p->pid) : std::nullopt;
}

void TunnelManager::setLastError(const QString& text)
{
    lastError_ = text;
    Q_EMIT changed();
}

void TunnelManager::setStatus(const QUuid& id, const TunnelStatus& status)
{
    status_.insert(id, status);
    Q_EMIT changed();
}

void TunnelManager::load()
{
    QFile file(filePath_);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = file.readAll();
    try {
        tunnels_ = Tunnel::decodeList(bytes);
    } catch (const Error& e) {
        // A decoding error leaves the list untouched, and the flag makes the next save() move the
        // file aside before writing.
        loadFailed_ = true;
        lastError_ = tr("Lecture de %1 impossible : %2").arg(QFileInfo(filePath_).fileName(), e.message());
    }
}

void TunnelManager::save()
{
    try {
        // A file that could not be read holds tunnels the user may want back: it is moved aside
        // rather than written over.
        if (loadFailed_) {
            // If moving the file aside throws, the flag stays set and the write below is skipped,
            // so the unreadable file is not replaced.
            AppPaths::setAside(filePath_, QStringLiteral("illisible"));
            loadFailed_ = false;
        }
        AppPaths::write(Tunnel::encodeList(tunnels_), filePath_);
    } catch (const Error& e) {
        lastError_ = tr("Enregistrement des tunnels impossible : %1").arg(e.message());
    }
    Q_EMIT changed();
}

void TunnelManager::upsert(const Tunnel& tunnel)
{
    const std::optional<Tunnel> before = this->tunnel(tunnel.id);
    auto it = std::find_if(tunnels_.begin(), tunnels_.end(), [&](const Tunnel& t) { return t.id == tunnel.id; });
    if (it != tunnels_.end())
        *it = tunnel;
    else
        tunnels_.append(tunnel);
    // Saved before any restart, because ended() and the thread of begin() look the tunnel up again
    // by its id and must find the new settings.
    save();
    if (!before || !(processes_.contains(tunnel.id) || preparing_.contains(tunnel.id)))
        return;
    // The old tunnel with the new name is compared with the new one. Changing only the name from
    // "a" to "b" gives equality and ssh goes on; changing the port from 8080 to 8081 does not, and
    // ssh is restarted.
    Tunnel renamed = *before;
    renamed.name = tunnel.name;
    if (renamed == tunnel)
        return; // a new name forwards the same
    // The running ssh forwards what the tunnel said before: it is ended, and the tunnel started
    // again once that ssh is gone (its port may be the one the tunnel keeps).
    const auto process = processes_.value(tunnel.id);
    // The process is fetched before this call because stop() takes it out of processes_.
    stop(*before);
    if (process && process->running) {
        // ended() starts the tunnel again when the ssh with this serial has gone. The status goes
        // back to starting because stop() has just set it to stopped.
        restartAfter_.insert(tunnel.id, process->serial);
        setStatus(tunnel.id, TunnelStatus::starting());
    } else {
        // Nothing is left to wait for: the tunnel was still being prepared, or its ssh has already
        // ended.
        start(tunnel);
    }
}

namespace {

// These forms stand for listening on all addresses, so they collide with a specific one on the
// same port.
bool anyAddress(const QString& host)
{
    const QString h = host.trimmed();
    return h.isEmpty() || h == QLatin1String("*") || h == QLatin1String("0.0.0.0") || h == QLatin1String("::");
}

} // namespace

std::optional<Tunnel> TunnelManager::portTakenBy(const Tunnel& tunnel) const
{
    const bool remote = tunnel.kind == TunnelKind::remote;
    for (const Tunnel& other : tunnels_) {
        if (other.id == tunnel.id || other.listenPort != tunnel.listenPort || (other.kind == TunnelKind::remote) != remote)
            continue;
        if (remote) {
            // Ports of one server: the same host and SSH port.
            if (other.sshHost.trimmed().compare(tunnel.sshHost.trimmed(), Qt::CaseInsensitive) == 0
                && other.sshPort == tunnel.sshPort)
                return other;
            continue;
        }
        if (anyAddress(other.listenHost) || anyAddress(tunnel.listenHost)
            || other.listenHost.trimmed().compare(tunnel.listenHost.trimmed(), Qt::CaseInsensitive) == 0)
            return other;
    }
    return std::nullopt;
}

void TunnelManager::remove(const Tunnel& tunnel)
{
    stop(tunnel);
    tunnels_.removeIf([&](const Tunnel& t) { return t.id == tunnel.id; });
    // Comes after stop(), which would otherwise put a stopped entry back for a tunnel that is
    // gone.
    status_.remove(tunnel.id);
    save();
}

void TunnelManager::start(const Tunnel& tunnel)
{
    // A start asked for from outside gets a fresh count of automatic retries; the retry in ended()
    // calls begin() directly and so keeps its count.
    legacyRetried_.remove(tunnel.id);
    begin(tunnel);
}

void TunnelManager::startAll()
{
    // Iterates over a copy, since start() emits changed() and a connected slot may alter the list.
    const QList<Tunnel> list = tunnels_;
    for (const Tunnel& t : list)
        start(t);
}

void TunnelManager::begin(const Tunnel& tunnel)
{
    const QUuid id = tunnel.id;
    // Makes a second start harmless: a tunnel has at most one ssh in the map or one preparation
    // under way.
    if (processes_.contains(id) || preparing_.contains(id))
        return;
    if (!tunnel.isValid()) {
        setStatus(id, TunnelStatus::failed(tr("Réglages incomplets.")));
        return;
    }
    Environment environment = environment_ ? environment_() : Environment();
    if (!tunnel.usesPassword()) {
        launch(tunnel, std::move(environment), std::nullopt, nullptr);
        return;
    }

    const QString reinstall = tr("Réinstallez Kolvenmark.");
    const QFileInfo helper(logins_ ? logins_->helper : QString());
    if (!logins_ || !helper.isFile() || !helper.isExecutable()) {
        setStatus(id, TunnelStatus::failed(reinstall));
        return;
    }
    const auto info = logins_->credential ? logins_->credential(tunnel) : std::nullopt;
    // The user has to be known before ssh runs, as the askpass policy is built for the login
    // prompt of this user.
    const QString user = !tunnel.sshUser.isEmpty() ? tunnel.sshUser : info ? info->user : QString();
    if (user.isEmpty()) {
        setStatus(id, TunnelStatus::failed(
                          tr("Indiquez l'utilisateur du serveur SSH : ni le tunnel ni son identifiant n'en donnent un.")));
        return;
    }

    // ssh -G names the real host behind an alias; it runs off the GUI thread, the tunnel shows as
    // starting meanwhile, and stop() withdraws the start.
    const quint64 serial = ++serial_;
    // The serial marks this attempt. If attempt 5 is stopped and attempt 6 begun, the thread of 5
    // finds 6 here on its return and gives up.
    preparing_.insert(id, serial);
    setStatus(id, TunnelStatus::starting());
    const QString host = Text::trimmedWhitespace(tunnel.sshHost);
    const qint64 port = tunnel.sshPort;
    auto resolve = options_.resolveHost ? options_.resolveHost : [](const QString& h, qint64 p) {
        return SessionLauncher::resolvedHostname(h, p);
    };
    // The worker thread only carries this pointer along; it is tested on the GUI thread, where the
    // manager lives.
    QPointer<TunnelManager> guard(this);
    std::thread([guard, resolve, host, port, id, serial, user, reinstall, environment] {
        const std::optional<QString> resolved = resolve(host, port);
        onGuiThread([guard, resolved, host, id, serial, user, reinstall, environment]() mutable {
            if (!guard || guard->preparing_.value(id) != serial)
                return;
            guard->preparing_.remove(id);
            // Looked up again so that a rename made meanwhile is used. An edit of anything else
            // has ended this attempt through upsert(), so the host and user captured above still
            // fit.
            const auto current = guard->tunnel(id);
            if (!current) {
                guard->status_.remove(id);
                Q_EMIT guard->changed();
                return;
            }
            auto askPass = std::make_shared<AskPass>();
            askPass->session = std::make_shared<TunnelAskPassSession>(TunnelAskPassPolicy(user, host, resolved));
            TunnelAskPassServer::Options serverOptions;
            serverOptions.baseFolder = guard->options_.askPassBase;
            serverOptions.clock = guard->options_.clock;
            try {
                // The server has to listen before ssh is spawned, because ssh's environment
                // carries the socket path. It learns ssh's process id only afterwards, in
                // launch().
                askPass->server = TunnelAskPassServer::start(
                    askPass->session,
                    [guard, id, user]() -> std::optional<SecretText> {
                        // On an askpass connection thread: wait for the GUI thread to find the
                        // password, or for the user to answer.
                        auto box = std::make_shared<PasswordBox>();
                        onGuiThread([guard, id, user, box] {
                            auto finish = [box](std::optional<SecretText> value) {
                                std::lock_guard lock(box->lock);
                                // Only the first call sets the answer; later ones change nothing.
                                if (!box->done) {
                                    box->value = std::move(value);
                                    box->done = true;
                                }
                                box->ready.notify_all();
                            };
                            // The thread below waits without a time limit, so an answer is needed
                            // even when the manager is gone.
                            if (!guard)
                                finish(std::nullopt);
                            else
                                guard->resolvePassword(id, user, finish);
                        });
                        std::unique_lock lock(box->lock);
                        // The condition also covers an answer that came before this thread began
                        // to wait, whose notification it would have missed.
                        box->ready.wait(lock, [&] { return box->done; });
                        return std::move(box->value);
                    },
                    serverOptions);
            } catch (const TunnelAskPassServer::StartFailure&) {
                guard->setStatus(id, TunnelStatus::failed(reinstall));
                return;
            }
            environment.insert(QStringLiteral("SSH_ASKPASS"), guard->logins_ ? guard->logins_->helper : QString());
            // With "force" ssh uses the askpass program even when it has a terminal or no display
            // is set.
            environment.insert(QStringLiteral("SSH_ASKPASS_REQUIRE"), QStringLiteral("force"));
            environment.insert(QStringLiteral("KOL_ASKPASS_SOCKET"), askPass->server->socketPath());
            guard->launch(*current, std::move(environment), user, askPass);
        });
    }).detach();
}

void TunnelManager::launch(const Tunnel& tunnel, Environment environment, std::optional<QString> credentialUser,
                           std::shared_ptr<AskPass> askPass)
{
    const QUuid id = tunnel.id;
    // The extra options come first on the command line; for most options ssh keeps the first value
    // it is given.
    QStringList arguments = extraOptions_ ? extraOptions_() : QStringList();
    const std::optional<QString> module = options_.securityKeyModule ? options_.securityKeyModule : SecurityKeyModule::path();
    arguments += tunnel.sshArguments(module, &legacy(), credentialUser, home());
    SpawnOptions spawn;
    spawn.program = options_.program.toStdString();
    for (const QString& a : arguments)
        spawn.arguments.push_back(a.toStdString());
    std::vector<std::string> entries;
    for (auto it = environment.cbegin(); it != environment.cend(); ++it)
        entries.push_back((it.key() + QLatin1Char('=') + it.value()).toStdString());
    spawn.environment = entries;
    // A group of its own lets stop() and followSsh() signal ssh together with the children that
    // stayed in its group, such as the askpass helper.
    spawn.newProcessGroup = true;
    SpawnedProcess child;
    try {
        child = spawnProcess(spawn);
    } catch (const std::exception& e) {
        // The server is not in askPass_ yet, so closePassword() would not find it: it is stopped
        // here, or its accept thread would go on.
        if (askPass)
            askPass->server->stop();
        setStatus(id, TunnelStatus::failed(tr("Lancement de ssh impossible : %1").arg(QString::fromLocal8Bit(e.what()))));
        return;
    }
    ::close(child.stdinFd);

    auto process = std::make_shared<Process>();
    process->pid = child.pid;
    // Taken from the same counter as the preparations, so launches and preparations do not share a
    // number.
    process->serial = ++serial_;
    processes_.insert(id, process);
    if (askPass) {
        // From here on the server can match the helper's parent process; a question that came
        // earlier has been waiting for this id.
        askPass->server->setSSHPID(child.pid);
        askPass_.insert(id, askPass);
    }
    // Keeps the start time and serial so that checkWatches() can tell this launch from a later one
    // of the same tunnel.
    watches_.insert(id, Watch{nowMs(), process->serial, askPass != nullptr});
    if (!watchTimer_.isActive())
        watchTimer_.start();
    setStatus(id, TunnelStatus::starting());

    // The error output is drained while ssh runs (a chatty tunnel would otherwise fill the pipe
    // and freeze); only its last 64 KiB are kept for the end.
    QPointer<TunnelManager> guard(this);
    const quint64 serial = process->serial;
    std::thread([guard, process, id, serial, out = child.stdoutFd, err = child.stderrFd] {
        const SshEnd end = followSsh(process->pid, out, err);
        // Cleared before the result is posted, so a stop() that runs ahead of ended() already sees
        // that ssh is gone and sends no signal.
        process->running = false;
        const QString output = Text::trimmedWhitespaceAndNewlines(QString::fromUtf8(end.errors));
        onGuiThread([guard, id, serial, output, end] {
            if (guard)
                guard->ended(id, serial, output, end.code, end.signal);
        });
    }).detach();
}

void TunnelManager::ended(const QUuid& id, quint64 serial, const QString& output, int code, int signal)
{
    // Tested before the stale check below: stop() has already removed this process from the map,
    // so that check would drop the restart. A tunnel deleted meanwhile is not started.
    if (restartAfter_.contains(id) && restartAfter_.value(id) == serial) {
        restartAfter_.remove(id);
        if (const auto edited = tunnel(id))
            start(*edited);
        return;
    }
    // The shortened text is for showing and for matching known phrases; the parsers below get the
    // whole output.
    const QString display = SessionSafety::displayText(output, 500);
    const auto process = processes_.value(id);
    // Status, watch and askpass server may belong to a newer launch by now, so nothing is touched
    // on behalf of an old serial.
    if (!process || process->serial != serial)
        return;  // stopped meanwhile, perhaps started again
    processes_.remove(id);
    watches_.remove(id);
    if (const auto askPass = askPass_.value(id)) {
        const std::optional<QString> explanation = askPass->session->snapshot().policy.explain(output);
        closePassword(id);
        // An exit status of 0 counts as a normal stop, even if the policy has something to
        // explain.
        if (code == 0) {
            setStatus(id, TunnelStatus::stopped());
            return;
        }
        if (explanation) {
            setStatus(id, TunnelStatus::failed(*explanation));
            return;
        }
    } else {
        closePassword(id);
        if (code == 0) {
            setStatus(id, TunnelStatus::stopped());
            return;
        }
    }
    // A changed host key: ssh's banner of "@" says nothing to most; the terminal's words say what
    // changed and how to check it.
    if (const auto current = tunnel(id)) {
        // Comes before the general sentences, so a changed host key gets its own explanation and
        // not that of another phrase in the same output.
        if (const std::optional<HostKeyWarning> warning = HostKeyOutput::parse(output)) {
            Session server;
            server.name = current->name.isEmpty() ? current->summary() : current->name;
            server.host = current->sshHost;
            server.port = current->sshPort;
            server.username = current->sshUser;
            setStatus(id, TunnelStatus::failed(HostKeyChangeText::summary(HostKeyChange::make(*warning, server))));
            return;
        }
    }
    QString plain = display;
    // Used only when ssh left no text. Signal 15 has the short name "TERM" and gives "SIGTERM"; a
    // signal without a name is shown by its number.
    if (plain.isEmpty() && signal > 0) {
        const char* name = ::sigabbrev_np(signal);
        plain = tr("ssh a été arrêté par le signal %1.")
                    .arg(name ? QStringLiteral("SIG") + QString::fromLatin1(name) : QString::number(signal));
    } else if (plain.isEmpty()) {
        plain = tr("ssh s'est arrêté (code %1).").arg(code);
    }
    const auto current = tunnel(id);
    // ssh and the server found no common algorithm: the refused ones are passed to the store, and
    // the callback decides whether another try makes sense.
    const auto refusal = current ? SSHLegacyAlgorithms::parse(output) : std::nullopt;
    if (current && refusal) {
        legacy().rememberInBackground(
            *refusal, current->sshHost, static_cast<int>(current->sshPort), this,
            [this, id, plain](SSHLegacyAlgorithms::Outcome outcome) {
                // The user may have started or removed the tunnel meanwhile.
                if (processes_.contains(id) || preparing_.contains(id))
                    return;
                const auto again = tunnel(id);
                if (!again)
                    return;
                switch (outcome.type) {
                case SSHLegacyAlgorithms::Outcome::Type::added:
                    // The count goes from 0 to 4, so up to four automatic retries follow one
                    // start. At 4 the failure is shown, which ends a loop with a server that keeps
                    // refusing.
                    if (legacyRetried_.contains(id) && legacyRetried_.value(id) > 3) {
                        setStatus(id, TunnelStatus::failed(plain));
                        return;
                    }
                    legacyRetried_[id] = legacyRetried_.value(id) + 1;
                    // Calls begin() and not start(), which would set the count back and let the
                    // retries go on without end.
                    begin(*again);
                    return;
                case SSHLegacyAlgorithms::Outcome::Type::unsupported:
                    setStatus(id, TunnelStatus::failed(SSHLegacyAlgorithms::unsupportedMessage(outcome.kind, outcome.names)));
                    return;
                case SSHLegacyAlgorithms::Outcome::Type::nothingNew:
                    setStatus(id, TunnelStatus::failed(plain));
                    return;
                }
            });
        return;
    }
    QString message = plain;
    if (current && !display.isEmpty()) {
        // ssh's own words stay under the French sentence: "Connection refused" gives the sentence
        // about the port, then a line with the details.
        if (const std::optional<QString> said = frenchFailure(display, *current))
            message = *said + QLatin1Char('\n') + tr("Détails : ") + display;
    }
    // Added after either form of the message, so the hint appears even when no known phrase was
    // found.
    if (const auto hint = SyncKnownHosts::batchModeHint(display))
        message += QLatin1Char('\n') + *hint;
    setStatus(id, TunnelStatus::failed(message));
}

// Matches fixed English phrases in ssh's output, ignoring case, and the first match wins. Output
// with both "Address already in use" and "Permission denied" is therefore reported as a taken
// port. Without a match the caller keeps ssh's own text.
std::optional<QString> TunnelManager::frenchFailure(const QString& ssh, const Tunnel& tunnel)
{
    const auto has = [&](const char* words) { return ssh.contains(QLatin1String(words), Qt::CaseInsensitive); };
    const QString server = tunnel.sshHost.trimmed();
    if (has("Address already in use") || has("cannot listen to port") || has("remote port forwarding failed")) {
        // A remote tunnel listens on the server, the other kinds on this computer, so the sentence
        // names the machine whose port is taken.
        if (tunnel.kind == TunnelKind::remote)
            return tr("Le port %1 est déjà pris sur le serveur %2 : choisissez-en un autre.").arg(tunnel.listenPort).arg(server);
        return tr("Le port %1 est déjà pris sur cet ordinateur (un autre programme l'écoute) : choisissez-en un autre.")
            .arg(tunnel.listenPort);
    }
    if (has("Connection refused"))
        return tr("Le serveur %1 refuse la connexion sur le port %2 : ssh y est-il lancé, le port est-il bon ?")
            .arg(server)
            .arg(tunnel.sshPort);
    if (has("Could not resolve hostname") || has("Name or service not known"))
        return tr("Le serveur %1 est introuvable : vérifiez son nom.").arg(server);
    if (has("Connection timed out") || has("Operation timed out"))
        return tr("Le serveur %1 ne répond pas (réseau, pare-feu ou adresse ?).").arg(server);
    if (has("No route to host") || has("Network is unreachable"))
        return tr("Le serveur %1 est injoignable depuis ce réseau.").arg(server);
    if (has("Permission denied"))
        return tr("Le serveur %1 a refusé la connexion : identifiants ou clé refusés.").arg(server);
    return std::nullopt;
}

void TunnelManager::checkWatches()
{
    const qint64 now = nowMs();
    for (auto it = watches_.begin(); it != watches_.end();) {
        const QUuid id = it.key();
        // Copied, since erasing the entry below would leave references to it dangling.
        const Watch w = it.value();
        const auto process = processes_.value(id);
        // A watch is dropped once its launch was replaced or has ended, or when the status has
        // moved on from starting; a late tick then cannot turn a failed tunnel into a running one.
        if (!process || process->serial != w.serial || !process->running
            || state(id).state != TunnelStatus::State::starting) {
            it = watches_.erase(it);
            continue;
        }
        bool ready = false;
        if (!w.password) {
            // A launch at 10000 ms is ready from 12000 ms on.
            ready = now - w.startedMs >= kKeyReadyMs;
        } else if (const auto askPass = askPass_.value(id)) {
            const auto snapshot = askPass->session->snapshot();
            // While the user is being asked, no elapsed time makes the tunnel ready, however long
            // the answer takes.
            if (!snapshot.asking) {
                if (!snapshot.policy.passwordSent)
                    ready = now - w.startedMs >= kPasswordSilentMs;
                else if (snapshot.sentAtMs)
                    ready = now - *snapshot.sentAtMs >= kPasswordSentMs;
            }
        }
        if (ready) {
            it = watches_.erase(it);
            setStatus(id, TunnelStatus::running());
        } else {
            ++it;
        }
    }
    // Stops the ticking when nothing is left to watch; the next launch() starts it again.
    if (watches_.isEmpty())
        watchTimer_.stop();
}

void TunnelManager::stop(const Tunnel& tunnel)
{
    const QUuid id = tunnel.id;
    // After an edit the old ssh is no longer in processes_, so the pending restart is withdrawn
    // here and the starting status is taken back.
    if (restartAfter_.remove(id))
        setStatus(id, TunnelStatus::stopped());
    // No ssh exists yet at this stage. Removing the entry is enough, since the waiting thread
    // compares its serial on return.
    if (preparing_.remove(id)) {
        setStatus(id, TunnelStatus::stopped());
        return;
    }
    // Taking it out at once frees the id for a new start, even though this ssh may need a moment
    // to end.
    const auto process = processes_.take(id);
    if (!process)
        return;
    watches_.remove(id);
    setStatus(id, TunnelStatus::stopped());
    closePassword(id);
    // The thread of the process reaps it; its end is then dropped as stale.
    if (process->running)
        ::kill(-process->pid, SIGTERM);
}

void TunnelManager::stopAll()
{
    for (const Tunnel& t : tunnels_) {
        if (processes_.contains(t.id) || preparing_.contains(t.id))
            stop(t);
    }
}

void TunnelManager::closePassword(const QUuid& id)
{
    // Taken out of the map, so a later call for the same launch does not stop the server twice.
    if (const auto askPass = askPass_.take(id))
        askPass->server->stop();
    // Stopping the server does not interrupt a question already being answered, so an open request
    // to the user is cancelled separately.
    if (logins_ && logins_->cancelAsk)
        logins_->cancelAsk(id);
}

// Runs on the GUI thread for a connection thread that is blocked until `done` is called, so each
// way out either calls it or hands it on to the ask function. A stored password that is not empty
// is used first; otherwise the user is asked.
void TunnelManager::resolvePassword(const QUuid& id, const QString& user,
                                    std::function<void(std::optional<SecretText>)> done)
{
    const auto current = tunnel(id);
    // The tunnel may have been stopped or removed since ssh asked; its question then gets no
    // password and opens no dialog.
    if (!logins_ || !current || !processes_.contains(id)) {
        done(std::nullopt);
        return;
    }
    if (logins_->credential) {
        if (auto info = logins_->credential(*current); info && info->password && !info->password->isEmpty()) {
            done(std::move(info->password));
            return;
        }
    }
    if (logins_->ask)
        logins_->ask(*current, user, std::move(done));
    else
        done(std::nullopt);
}

} // namespace kol

#include "terminal/PtyProcess.h"

#include "launch/LaunchSpec.h"
#include "platform/Process.h"
#include "terminal/ChildReaper.h"

#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace kol {

namespace {

constexpr size_t readChunk = 65536;
constexpr size_t deliverChunk = 256 * 1024;
constexpr size_t readBudget = 1024 * 1024; // per wake-up, so the window stays responsive
constexpr size_t maxQueued = 8 * 1024 * 1024;   // read ahead of the GUI thread at most

std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (std::string& s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

} // namespace

TerminalLaunch TerminalLaunch::fromSpec(const LaunchSpec& spec, const std::string& workingDirectory)
{
    TerminalLaunch launch;
    launch.program = spec.executable.toStdString();
    launch.arguments = spec.argumentVector();
    if (spec.execName)
        launch.argv0 = spec.execName->toStdString();
    launch.environment = spec.environmentEntries();
    launch.workingDirectory = workingDirectory;
    return launch;
}

PtyProcess::PtyProcess(QObject* parent) : QObject(parent) {}

PtyProcess::~PtyProcess()
{
    closeMaster(); // hangs up the child's session
    if (pid_ > 0 && !reaped_) {
        // The child outlives its tab for a moment: hung up now, killed after the grace period,
        // reaped by the one reaper of such children.
        if (!hungUp_)
            hangUp();
        ChildReaper::instance().adopt(pid_, pidfd_, defaultGraceMs);
        pidfd_ = -1;
    }
    if (pidfd_ >= 0)
        ::close(pidfd_);
}

bool PtyProcess::start(const TerminalLaunch& launch, int rows, int columns, QString* error)
{
    auto fail = [error](const QString& message) {
        if (error)
            *error = message;
        return false;
    };
    if (pid_ > 0)
        return fail(tr("Le processus est déjà lancé."));
    if (launch.program.empty())
        return fail(tr("Aucun programme à lancer."));

    // Everything the child needs is prepared before it is spawned.
    std::vector<std::string> argv;
    argv.push_back(launch.argv0.value_or(launch.program));
    argv.insert(argv.end(), launch.arguments.begin(), launch.arguments.end());
    std::vector<std::string> env;
    if (launch.environment) {
        env = *launch.environment;
    } else {
        for (char** e = environ; e && *e; ++e)
            env.emplace_back(*e);
    }
    if (std::none_of(env.begin(), env.end(), [](const std::string& e) { return e.rfind("TERM=", 0) == 0; }))
        env.emplace_back("TERM=xterm-256color");
    std::vector<char*> argvp = pointers(argv);
    std::vector<char*> envp = pointers(env);
    const std::string program = launch.program;
    const std::string folder = launch.workingDirectory;

    auto systemError = [&fail](int e) {
        return fail(tr("Impossible de créer le terminal : %1").arg(QString::fromLocal8Bit(std::strerror(e))));
    };
    // Close-on-exec from its creation: a program that another thread starts meanwhile never
    // inherits the master.
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0)
        return systemError(errno);
    char slaveName[128];
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, slaveName, sizeof slaveName) != 0) {
        const int e = errno;
        ::close(master);
        return systemError(e);
    }
    struct winsize size {};
    size.ws_row = static_cast<unsigned short>(std::max(1, rows));
    size.ws_col = static_cast<unsigned short>(std::max(1, columns));
    ::ioctl(master, TIOCSWINSZ, &size);

    // The child runs in a session of its own whose controlling terminal is the pseudo-terminal,
    // which becomes its standard input, output and error. It is hung up when we end, however we end,
    // as the closing of the terminal would.
    ChildStart child;
    child.program = program.c_str();
    child.argv = argvp.data();
    child.envp = envp.data();
    child.terminal = slaveName;
    if (!folder.empty())
        child.workingDirectory = folder.c_str();
    child.deathSignal = SIGHUP;
    int spawnError = 0;
    const int pid = startChild(child, &spawnError);
    if (pid < 0) {
        ::close(master);
        const QString reason = QString::fromLocal8Bit(std::strerror(spawnError));
        struct stat st {};
        if (!folder.empty() && (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || ::access(folder.c_str(), X_OK) != 0))
            return fail(tr("Impossible d'ouvrir le dossier %1 : %2").arg(QString::fromStdString(folder), reason));
        return fail(tr("Impossible de lancer %1 : %2").arg(QString::fromStdString(program), reason));
    }

    pid_ = pid;
    master_ = master;
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    readNotifier_ = new QSocketNotifier(wakeFd_, QSocketNotifier::Read, this);
    connect(readNotifier_, &QSocketNotifier::activated, this, [this] { readAvailable(); });
    reader_ = std::thread([this] { readerLoop(); });
    writeNotifier_ = new QSocketNotifier(master_, QSocketNotifier::Write, this);
    writeNotifier_->setEnabled(false);
    connect(writeNotifier_, &QSocketNotifier::activated, this, [this] { flushWrites(); });
    pidfd_ = openPidfd(pid_); // the child is not reaped before we do it: the id is still its own
    if (pidfd_ >= 0) {
        exitNotifier_ = new QSocketNotifier(pidfd_, QSocketNotifier::Read, this);
        connect(exitNotifier_, &QSocketNotifier::activated, this, [this] { childExited(); });
    }
    return true;
}

// The reader thread drains the pseudo-terminal while the GUI thread shows what it read: a child
// that writes fast (cat of a big file) never waits for the painting, and the GUI thread never
// waits for the child. It keeps at most maxQueued bytes ahead of the GUI thread.
void PtyProcess::readerLoop()
{
    std::vector<char> buffer(readChunk);
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            space_.wait(lock, [this] { return stopReader_ || queued() < maxQueued; });
            if (stopReader_)
                return;
        }
        pollfd fds[2] = {{master_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[1].revents)
            return;
        const ssize_t n = ::read(master_, buffer.data(), buffer.size());
        if (n > 0) {
            bool wasEmpty;
            {
                std::lock_guard lock(mutex_);
                wasEmpty = queued() == 0;
                // What the GUI thread took is dropped once it is half the queue: the bytes move
                // once, not every time the GUI thread takes a slice.
                if (queueStart_ > 0 && queueStart_ >= queue_.size() / 2) {
                    queue_.erase(0, queueStart_);
                    queueStart_ = 0;
                }
                queue_.append(buffer.data(), size_t(n));
            }
            if (wasEmpty)
                wake();
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        break; // EOF or EIO: every holder of the terminal's other side has gone
    }
    {
        std::lock_guard lock(mutex_);
        readerEnded_ = true;
    }
    wake();
}

void PtyProcess::wake()
{
    const uint64_t one = 1;
    ssize_t ignored = ::write(wakeFd_, &one, sizeof one);
    (void)ignored;
}

void PtyProcess::stopReader()
{
    if (!reader_.joinable())
        return;
    {
        std::lock_guard lock(mutex_);
        stopReader_ = true;
    }
    space_.notify_all();
    const uint64_t one = 1;
    ssize_t ignored = ::write(stopFd_, &one, sizeof one);
    (void)ignored;
    reader_.join();
}

void PtyProcess::readAvailable()
{
    uint64_t count = 0;
    ssize_t ignored = ::read(wakeFd_, &count, sizeof count);
    (void)ignored;
    // What the reader has now goes on in chunks, up to a bound a wake-up, so the output path
    // runs once per chunk rather than once per read and the window stays responsive.
    std::string chunk;
    bool ended = false;
    bool more = false;
    {
        std::lock_guard lock(mutex_);
        if (queueStart_ == 0 && queue_.size() <= readBudget) {
            chunk.swap(queue_);
        } else {
            const size_t take = std::min(queued(), readBudget);
            chunk.assign(queue_, queueStart_, take);
            queueStart_ += take;
            if (queueStart_ == queue_.size()) {
                queue_.clear();
                queueStart_ = 0;
            }
            more = queued() > 0;
        }
        ended = readerEnded_ && queued() == 0;
    }
    space_.notify_one();
    if (more)
        wake(); // the rest after the events waiting now
    for (size_t at = 0; at < chunk.size(); at += deliverChunk) {
        if (onOutput)
            onOutput(std::string_view(chunk).substr(at, deliverChunk));
        if (master_ < 0)
            return; // the owner closed us from its callback
    }
    if (ended && !readerGone_) {
        readerGone_ = true;
        if (pidfd_ < 0)
            childExited();
    }
}

void PtyProcess::readDirectly()
{
    if (master_ < 0)
        return;
    // What the child wrote and the reader thread did not take yet, read here once it has stopped.
    std::string chunk;
    size_t total = 0;
    auto deliver = [this, &chunk] {
        if (!chunk.empty() && onOutput)
            onOutput(chunk);
        chunk.clear();
    };
    while (total < readBudget) {
        const size_t at = chunk.size();
        chunk.resize(at + readChunk);
        ssize_t n = ::read(master_, chunk.data() + at, readChunk);
        chunk.resize(at + size_t(std::max<ssize_t>(n, 0)));
        if (n > 0) {
            total += size_t(n);
            if (chunk.size() >= deliverChunk) {
                deliver();
                if (master_ < 0)
                    return; // the owner closed us from its callback
            }
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        deliver();
        if (master_ < 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)))
            return;
        return; // EOF or EIO: every holder of the terminal's other side has gone
    }
    deliver();
}

void PtyProcess::write(std::string_view bytes)
{
    if (master_ < 0 || bytes.empty())
        return;
    pending_.append(bytes);
    flushWrites();
}

void PtyProcess::flushWrites()
{
    while (!pending_.empty() && master_ >= 0) {
        ssize_t n = ::write(master_, pending_.data(), pending_.size());
        if (n > 0) {
            pending_.erase(0, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            writeNotifier_->setEnabled(true);
            return;
        }
        pending_.clear(); // the terminal is gone
        break;
    }
    if (writeNotifier_)
        writeNotifier_->setEnabled(false);
}

void PtyProcess::resize(int rows, int columns, int pixelWidth, int pixelHeight)
{
    if (master_ < 0)
        return;
    struct winsize size {};
    size.ws_row = static_cast<unsigned short>(std::max(1, rows));
    size.ws_col = static_cast<unsigned short>(std::max(1, columns));
    size.ws_xpixel = static_cast<unsigned short>(std::max(0, pixelWidth));
    size.ws_ypixel = static_cast<unsigned short>(std::max(0, pixelHeight));
    ::ioctl(master_, TIOCSWINSZ, &size);
}

int PtyProcess::reap(int* rawStatus)
{
    if (pid_ <= 0)
        return -1;
    if (!reaped_) {
        int raw = 0;
        pid_t got;
        do {
            got = ::waitpid(pid_, &raw, WNOHANG);
        } while (got < 0 && errno == EINTR);
        if (got == 0)
            return 0;
        reaped_ = true;
        if (got == pid_)
            status_ = raw;
    }
    if (!status_)
        return -1;
    if (rawStatus)
        *rawStatus = *status_;
    return pid_;
}

void PtyProcess::childExited()
{
    if (ended_)
        return;
    // Whatever the child wrote before it ended is shown before its end is reported: what the
    // reader took, then what is still in the terminal.
    if (master_ >= 0) {
        stopReader();
        std::string rest;
        {
            std::lock_guard lock(mutex_);
            rest.assign(queue_, queueStart_);
            queue_.clear();
            queueStart_ = 0;
        }
        for (size_t at = 0; at < rest.size() && master_ >= 0; at += deliverChunk)
            if (onOutput)
                onOutput(std::string_view(rest).substr(at, deliverChunk));
        if (master_ >= 0)
            readDirectly();
    }
    if (reap(nullptr) == 0 && pidfd_ >= 0)
        return; // not ended after all
    if (exitNotifier_)
        exitNotifier_->setEnabled(false);
    ended_ = true;
    if (onTerminated)
        onTerminated(status_);
}

void PtyProcess::hangUp()
{
    hungUp_ = true;
    // The whole session's group hears it, as when a terminal closes; the group's id is the
    // child's own, which stays ours until we reap the child.
    if (!reaped_)
        ::kill(-pid_, SIGHUP);
    signalChild(pid_, pidfd_, SIGHUP);
}

void PtyProcess::terminate(int graceMs)
{
    if (pid_ <= 0 || ended_ || reaped_)
        return;
    hangUp();
    const int pid = pid_;
    QTimer::singleShot(graceMs, this, [this, pid] {
        if (pid_ == pid && !reaped_)
            signalChild(pid_, pidfd_, SIGKILL);
    });
}

std::optional<bool> PtyProcess::readsLines() const
{
    // On Linux the master answers with the settings of its terminal side.
    termios modes {};
    if (master_ < 0 || ::tcgetattr(master_, &modes) != 0)
        return std::nullopt;
    return (modes.c_lflag & ICANON) != 0;
}

void PtyProcess::closeMaster()
{
    stopReader();
    delete readNotifier_;
    readNotifier_ = nullptr;
    delete writeNotifier_;
    writeNotifier_ = nullptr;
    delete exitNotifier_;
    exitNotifier_ = nullptr;
    if (master_ >= 0)
        ::close(master_);
    master_ = -1;
    for (int* fd : {&wakeFd_, &stopFd_}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

} // namespace kol

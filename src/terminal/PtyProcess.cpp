#include "terminal/PtyProcess.h"

#include "launch/LaunchSpec.h"

#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kol {

namespace {

constexpr size_t readChunk = 65536;
constexpr size_t deliverChunk = 256 * 1024;
constexpr size_t readBudget = 4 * 1024 * 1024; // per wake-up, so the window stays responsive

int openPidfd(int pid)
{
#ifdef SYS_pidfd_open
    return int(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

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
    closeMaster();
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGHUP);
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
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

    // Everything the child needs is prepared before the fork: after it, only exec-safe calls.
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

    int errorPipe[2];
    if (::pipe2(errorPipe, O_CLOEXEC) != 0)
        return fail(tr("Impossible de créer le terminal : %1").arg(QString::fromLocal8Bit(std::strerror(errno))));

    struct winsize size {};
    size.ws_row = static_cast<unsigned short>(std::max(1, rows));
    size.ws_col = static_cast<unsigned short>(std::max(1, columns));
    int master = -1;
    pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) {
        int e = errno;
        ::close(errorPipe[0]);
        ::close(errorPipe[1]);
        return fail(tr("Impossible de créer le terminal : %1").arg(QString::fromLocal8Bit(std::strerror(e))));
    }
    if (pid == 0) {
        ::close(errorPipe[0]);
        for (int sig = 1; sig < NSIG; ++sig)
            ::signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        int stage = 0;
        if (!folder.empty() && ::chdir(folder.c_str()) != 0) {
            stage = 1;
        } else {
            ::execve(program.c_str(), argvp.data(), envp.data());
            stage = 2;
        }
        int report[2] = {stage, errno};
        ssize_t ignored = ::write(errorPipe[1], report, sizeof report);
        (void)ignored;
        ::_exit(127);
    }
    ::close(errorPipe[1]);
    int report[2] = {0, 0};
    ssize_t got;
    do {
        got = ::read(errorPipe[0], report, sizeof report);
    } while (got < 0 && errno == EINTR);
    ::close(errorPipe[0]);
    if (got == ssize_t(sizeof report)) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(master);
        QString reason = QString::fromLocal8Bit(std::strerror(report[1]));
        if (report[0] == 1)
            return fail(tr("Impossible d'ouvrir le dossier %1 : %2").arg(QString::fromStdString(folder), reason));
        return fail(tr("Impossible de lancer %1 : %2").arg(QString::fromStdString(program), reason));
    }

    pid_ = pid;
    master_ = master;
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    readNotifier_ = new QSocketNotifier(master_, QSocketNotifier::Read, this);
    connect(readNotifier_, &QSocketNotifier::activated, this, [this] { readAvailable(); });
    writeNotifier_ = new QSocketNotifier(master_, QSocketNotifier::Write, this);
    writeNotifier_->setEnabled(false);
    connect(writeNotifier_, &QSocketNotifier::activated, this, [this] { flushWrites(); });
    pidfd_ = openPidfd(pid_);
    if (pidfd_ >= 0) {
        ::fcntl(pidfd_, F_SETFD, FD_CLOEXEC);
        exitNotifier_ = new QSocketNotifier(pidfd_, QSocketNotifier::Read, this);
        connect(exitNotifier_, &QSocketNotifier::activated, this, [this] { childExited(); });
    }
    return true;
}

void PtyProcess::readAvailable()
{
    if (master_ < 0)
        return;
    // Reads of a pseudo-terminal are small; what is there now goes on as one chunk (up to a
    // bound), so the output path runs once per wake-up rather than once per read.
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
        // EOF or EIO: every holder of the terminal's other side has gone.
        if (readNotifier_)
            readNotifier_->setEnabled(false);
        if (pidfd_ < 0)
            childExited();
        return;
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

void PtyProcess::childExited()
{
    if (ended_)
        return;
    if (exitNotifier_)
        exitNotifier_->setEnabled(false);
    // Whatever the child wrote before it ended is shown before its end is reported.
    if (master_ >= 0 && (!readNotifier_ || readNotifier_->isEnabled()))
        readAvailable();
    std::optional<int> status;
    int raw = 0;
    pid_t got;
    do {
        got = ::waitpid(pid_, &raw, WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got == 0 && pidfd_ >= 0)
        return; // not ended after all
    if (got == pid_)
        status = raw;
    reaped_ = true; // by us, or by someone else already
    ended_ = true;
    if (onTerminated)
        onTerminated(status);
}

void PtyProcess::terminate(int graceMs)
{
    if (pid_ <= 0 || ended_)
        return;
    ::kill(-pid_, SIGHUP);
    ::kill(pid_, SIGHUP);
    const int pid = pid_;
    QTimer::singleShot(graceMs, this, [this, pid] {
        if (pid_ == pid && !ended_)
            ::kill(pid, SIGKILL);
    });
}

void PtyProcess::closeMaster()
{
    delete readNotifier_;
    readNotifier_ = nullptr;
    delete writeNotifier_;
    writeNotifier_ = nullptr;
    delete exitNotifier_;
    exitNotifier_ = nullptr;
    if (master_ >= 0)
        ::close(master_);
    master_ = -1;
}

} // namespace kol

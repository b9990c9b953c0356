/*
 * Creates child processes with vfork and execve, then feeds, watches, ends and reaps them.
 * runProcess builds SpawnOptions from its request, spawnProcess turns them into pipes, C arrays
 * and a ChildStart, and startChild hands the vfork to the ChildStarter thread, where becomeChild
 * sets up the child. The parent waits through a pidfd where it can get one and by repeated checks
 * where it cannot. Once keepIn has named a file, children with a death signal are also recorded
 * there for endLeftovers in a later run. The rest reads /proc and the environment.
 */
#include "platform/Process.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <condition_variable>
#include <deque>
#include <functional>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace kol {

namespace {

using Clock = std::chrono::steady_clock;

// Writing to a child that has gone must return EPIPE, never end this process.
void ignoreBrokenPipes()
{
    // The disposition belongs to the whole process, so one call serves every thread. An ignored
    // signal stays ignored across exec, which is why becomeChild puts the defaults back.
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

// Owns one descriptor and closes it at the end of its scope, also when an exception leaves
// spawnProcess halfway; -1 means none. It is not copyable, since two owners would close the same
// number twice, the second time perhaps a descriptor another thread has opened since.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
    ~Fd() { reset(); }
    void reset()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    int release()
    {
        int f = fd;
        fd = -1;
        return f;
    }
};

// An exit with 3 gives 3, an end by SIGKILL (9) gives 137. The -1 by which waitRaw reports a
// failed waitpid matches neither test and stays -1.
int statusFromWait(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

// Asks through the raw system call for a descriptor that becomes readable when the process ends,
// so that poll can wait for it beside pipes and with a time limit. On a negative result waitRaw
// and runProcess fall back to slower ways.
int openPidFd(int pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

void setNonBlocking(int fd)
{
    int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// The group is signalled first, then the child by its own id: when the child leads no group, the
// first call finds none and the second still reaches it. The child must not have been reaped yet,
// or its id could belong to another process.
void signalChild(int pid, bool group, int sig)
{
    if (group)
        ::kill(-pid, sig);
    ::kill(pid, sig);
}

// Waits for the child to change state; returns the raw wait status when it ended.
std::optional<int> waitRaw(int pid, int timeoutMs)
{
    int status = 0;
    // A negative timeout makes poll wait without limit, and 0 only looks. The waitpid after it
    // reaps the child, so a status can be had once: a second call for the same id finds no child
    // and returns -1.
    Fd pidfd(openPidFd(pid));
    if (pidfd.fd >= 0) {
        pollfd p{pidfd.fd, POLLIN, 0};
        for (;;) {
            int r = ::poll(&p, 1, timeoutMs);
            if (r < 0 && errno == EINTR)
                continue;
            if (r == 0)
                return std::nullopt;
            break;
        }
        for (;;) {
            pid_t w = ::waitpid(pid, &status, 0);
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0)
                return -1;
            return status;
        }
    }
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        pid_t w = ::waitpid(pid, &status, WNOHANG);
        if (w == pid)
            return status;
        if (w < 0 && errno != EINTR)
            return -1;
        if (timeoutMs >= 0 && Clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The parent-death signal follows the thread that created the child, not the process: a child
// started from a pool thread would be signalled when that thread retires. Every child is
// therefore created on this one thread, which lives as long as the application.
class ChildStarter {
public:
    static ChildStarter& instance()
    {
        static ChildStarter* starter = new ChildStarter; // never destroyed: it serves until exit
        return *starter;
    }

    // On this thread only (through run).
    void record(int pid)
    {
        if (recordFile_.isEmpty())
            return;
        const std::optional<uint64_t> started = processStartTime(pid);
        if (!started)
            return;
        // Children that have ended, or whose id now belongs to another process, no longer match
        // their start time and drop out, which keeps the list from growing with every start.
        std::erase_if(recorded_, [](const std::pair<int, uint64_t>& c) { return processStartTime(c.first) != c.second; });
        recorded_.emplace_back(pid, *started);
        // For a run with id 4000 and one child the file reads "run 4000 81234", then "4021 81250":
        // each id is followed by its start time. endLeftovers depends on this layout.
        QByteArray text = "run " + QByteArray::number(::getpid()) + ' ' +
                          QByteArray::number(qulonglong(processStartTime(::getpid()).value_or(0))) + '\n';
        for (const auto& [child, time] : recorded_)
            text += QByteArray::number(child) + ' ' + QByteArray::number(qulonglong(time)) + '\n';
        // Whole or not at all: a later start reads either the old list or the new one.
        const QByteArray path = QFile::encodeName(recordFile_);
        const QByteArray temporary = path + ".new";
        const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        const bool written = ::write(fd, text.constData(), size_t(text.size())) == text.size();
        ::close(fd);
        if (!written || ::rename(temporary.constData(), path.constData()) != 0)
            ::unlink(temporary.constData());
    }
    void setRecordFile(const QString& path) { recordFile_ = path; }

    // Queues the work for the starter thread and blocks until it is done, so the work may refer to
    // the caller's local variables. Never call it from that thread: the queue would not move and
    // the wait would not end, which is why startChild calls record directly. The work must not
    // throw, as an exception leaving the thread ends the process.
    void run(const std::function<void()>& work)
    {
        std::unique_lock lock(mutex_);
        bool done = false;
        queue_.push_back([&work, &done, this] {
            work();
            std::lock_guard inner(mutex_);
            done = true;
            finished_.notify_all();
        });
        pending_.notify_one();
        finished_.wait(lock, [&done] { return done; });
    }

private:
    ChildStarter()
    {
        std::thread([this] {
            for (;;) {
                std::function<void()> next;
                {
                    std::unique_lock lock(mutex_);
                    pending_.wait(lock, [this] { return !queue_.empty(); });
                    next = std::move(queue_.front());
                    queue_.pop_front();
                }
                next();
            }
        }).detach();
    }

    std::mutex mutex_;
    std::condition_variable pending_;
    std::condition_variable finished_;
    std::deque<std::function<void()>> queue_;
    // Used on the starter thread only, like recorded_, so neither needs the mutex.
    QString recordFile_;
    std::vector<std::pair<int, uint64_t>> recorded_;
};

const QString recordPrefix = QStringLiteral("kolvenmark-children-");

// Everything above the child's standard streams goes but the descriptors it was given to keep
// (ascending): those a library opened without close-on-exec, and those another thread creates at
// this moment.
void closeDescriptorsFrom(int first, const int* keep, int keepCount)
{
    rlimit limit {};
    const int last = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                         ? int(std::min<rlim_t>(limit.rlim_cur, 1 << 20))
                         : 65536;
    auto closeRange = [last](int from, int to) { // inclusive; `to` < 0 means to the end
        if (::syscall(SYS_close_range, unsigned(from), to < 0 ? ~0U : unsigned(to), 0U) == 0)
            return;
        for (int fd = from; fd < (to < 0 ? last : to + 1); ++fd)
            ::close(fd);
    };
    // With first 3 and keep {5, 6, 9}: 3 to 4 are closed, nothing between 5 and 6, then 7 to 8,
    // then 10 to the end. The order matters: with {9, 5}, descriptor 5 would go with the range 3
    // to 8.
    int from = first;
    for (int i = 0; i < keepCount; ++i) {
        if (keep[i] < from)
            continue;
        if (keep[i] > from)
            closeRange(from, keep[i] - 1);
        from = keep[i] + 1;
    }
    closeRange(from, -1);
}

// The child's side, between vfork and exec: system calls only, on memory the parent prepared.
[[noreturn]] void becomeChild(const ChildStart& c, pid_t parent, volatile int* error)
{
    // The parent's thread is suspended and its memory shared until exec or _exit, so a plain store
    // is enough for startChild to read the reason. _exit, not exit: the latter would run the
    // parent's exit handlers and flush its buffers from the child.
    auto fail = [error](int e) {
        *error = e;
        ::_exit(127);
    };
    // Handlers are reset while startChild's mask still blocks signals, and the mask is cleared
    // only just before execve; the other way round, one of the parent's handlers could run on the
    // shared memory. The table of dispositions is the child's own, so the parent's handlers stay.
    struct sigaction fresh {};
    fresh.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP)
            ::sigaction(sig, &fresh, nullptr);
    }
    // The session must come before the terminal is opened: only a session leader without a
    // controlling terminal gets one by opening it. setsid also makes a new group with the child's
    // id, so signalChild reaches the group in both cases.
    if (c.terminal || c.group == ChildStart::Group::session) {
        if (::setsid() < 0)
            fail(errno);
    } else if (c.group == ChildStart::Group::own) {
        if (::setpgid(0, 0) != 0)
            fail(errno);
    }
    if (c.deathSignal > 0) {
        if (::prctl(PR_SET_PDEATHSIG, c.deathSignal) != 0)
            fail(errno);
        if (::getppid() != parent) // the application ended before the signal was asked for
            ::_exit(128 + c.deathSignal);
    }
    // The given descriptors move above 2 first, so that none is overwritten by another's dup2.
    int moved[3] = {-1, -1, -1};
    if (c.terminal) {
        const int tty = ::open(c.terminal, O_RDWR); // without O_NOCTTY: it becomes the controlling terminal
        if (tty < 0)
            fail(errno);
        for (int& m : moved)
            m = tty;
    } else {
        // Were the parent's pipe ends 1 for input and 0 for output, direct dup2 calls would put 1
        // over 0 and lose the output end. The copies made here are close-on-exec, but dup2 clears
        // that flag on 0 to 2, so those stay open in the program.
        for (int i = 0; i < 3; ++i) {
            if (c.stdio[i] >= 0 && (moved[i] = ::fcntl(c.stdio[i], F_DUPFD_CLOEXEC, 3)) < 0)
                fail(errno);
        }
    }
    for (int i = 0; i < 3; ++i) {
        if (moved[i] < 0) {
            ::close(i);
            continue;
        }
        if (::dup2(moved[i], i) < 0)
            fail(errno);
    }
    if (c.workingDirectory && ::chdir(c.workingDirectory) != 0)
        fail(errno);
    // Changes the flag in the child's own descriptor table: a close-on-exec flag set in the parent
    // stays set there.
    for (int i = 0; i < c.keepCount; ++i) {
        if (c.keep[i] > 2 && ::fcntl(c.keep[i], F_SETFD, 0) != 0)
            fail(errno);
    }
    closeDescriptorsFrom(3, c.keep, c.keepCount);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(c.program, c.argv, c.envp);
    fail(errno);
    ::_exit(127);
}

// The null-terminated array that execve expects, over strings it owns. The pointers lead into
// storage, so they hold only while the object lives and storage does not change; a copy would
// still point into the strings of the object it was made from.
struct CStrings {
    std::vector<std::string> storage;
    std::vector<char*> pointers;
    explicit CStrings(std::vector<std::string> values) : storage(std::move(values))
    {
        for (auto& s : storage)
            pointers.push_back(s.data());
        pointers.push_back(nullptr);
    }
    char** get() { return pointers.data(); }
};

} // namespace

// A time-out or a cancel does not always end in a signal: a child that catches TERM and exits with
// 3 has signal 0 and gives 3 here, though succeeded() is false. One killed by TERM (15) gives 143.
int ProcessResult::statusCode() const
{
    switch (end) {
    case End::Exited:
        return exitCode;
    case End::Signaled:
    case End::TimedOut:
    case End::Cancelled:
        return signal > 0 ? 128 + signal : exitCode;
    case End::FailedToStart:
        return 127;
    }
    return -1;
}

std::vector<std::string> environmentEntries(const QMap<QString, QString>& environment)
{
    std::vector<std::string> entries;
    entries.reserve(size_t(environment.size()));
    for (auto it = environment.cbegin(); it != environment.cend(); ++it)
        entries.push_back((it.key() + QLatin1Char('=') + it.value()).toStdString());
    return entries;
}

std::optional<uint64_t> processStartTime(int pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray stat = file.readAll();
    // After the command name in parentheses, which may itself hold spaces and parentheses.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    // In "12 (a) b) S 1 ..." the last parenthesis is the one before S, and close + 2 skips it and
    // the space. fields[0] is then the state, the third value of the line, and fields[19] the
    // 22nd, the start time.
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    if (fields.size() < 20 || fields[0] == "Z" || fields[0] == "X")
        return std::nullopt;
    bool number = false;
    const uint64_t started = fields[19].toULongLong(&number);
    return number ? std::optional<uint64_t>(started) : std::nullopt;
}

namespace ChildRecord {

void keepIn(const QString& folder)
{
    const QString path = folder + QLatin1Char('/') + recordPrefix + QString::number(::getpid());
    ChildStarter::instance().run([&path] { ChildStarter::instance().setRecordFile(path); });
}

int endLeftovers(const QString& folder)
{
    int ended = 0;
    const QDir dir(folder);
    for (const QString& name : dir.entryList({recordPrefix + QLatin1Char('*')}, QDir::Files)) {
        if (name.endsWith(QStringLiteral(".new")))
            continue;
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = file.readAll().split('\n');
        file.close();
        const QList<QByteArray> owner = lines.value(0).split(' ');
        if (owner.size() != 3 || owner[0] != "run")
            continue;
        const int run = owner[1].toInt();
        // A run that is gone has no start time, or another one if its id was reused; neither
        // equals the number in the file.
        if (run == ::getpid() || processStartTime(run) == owner[2].toULongLong())
            continue; // a run that goes on
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QList<QByteArray> fields = lines[i].split(' ');
            if (fields.size() != 2)
                continue;
            const int pid = fields[0].toInt();
            // toInt gives 0 for text that is no number, and kill takes 0 as our own group and -1
            // as every process it may signal, so ids up to 1 must not get through.
            if (pid <= 1 || processStartTime(pid) != fields[1].toULongLong())
                continue;
            // Its group too, when it leads one: what it started itself.
            if (::getpgid(pid) == pid)
                ::kill(-pid, SIGTERM);
            ::kill(pid, SIGTERM);
            ++ended;
        }
        QFile::remove(dir.filePath(name));
    }
    return ended;
}

} // namespace ChildRecord

namespace {

// The index of a pseudo-terminal's slave side (/dev/pts/N: majors 136 to 143), none otherwise.
std::optional<int> ptyIndex(const struct stat& device)
{
    if (!S_ISCHR(device.st_mode) || major(device.st_rdev) < 136 || major(device.st_rdev) > 143)
        return std::nullopt;
    // Each major number covers 256 terminals: major 137 with minor 4 is (137 - 136) * 256 + 4 =
    // 260, that is /dev/pts/260.
    return int((major(device.st_rdev) - 136) * 256 + minor(device.st_rdev));
}

// Whether the descriptor `fd` of process `pid` is the master side of pseudo-terminal `index`.
bool holdsPtyMaster(int pid, const QString& fd, int index)
{
    // Masters are all opened through a ptmx node, so the link does not tell which terminal this
    // one drives; the tty-index line of fdinfo does.
    const QString link = QFile::symLinkTarget(QStringLiteral("/proc/%1/fd/%2").arg(pid).arg(fd));
    if (!link.endsWith(QLatin1String("ptmx")))
        return false;
    QFile info(QStringLiteral("/proc/%1/fdinfo/%2").arg(pid).arg(fd));
    if (!info.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : info.readAll().split('\n'))
        if (line.startsWith("tty-index:"))
            return line.mid(10).trimmed().toInt() == index;
    return false;
}

} // namespace

std::optional<FileHolder> holderOf(const QString& path)
{
    struct stat target {};
    if (::stat(QFile::encodeName(path).constData(), &target) != 0)
        return std::nullopt;
    const std::optional<int> pty = ptyIndex(target);
    const int self = ::getpid();
    const QStringList processes = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : processes) {
        bool number = false;
        const int pid = entry.toInt(&number);
        if (!number || pid == self)
            continue;
        const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
        bool holds = false;
        bool otherEnd = false;
        for (const QString& fd : QDir(fds).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
            struct stat open {};
            if (::stat(QFile::encodeName(fds + QLatin1Char('/') + fd).constData(), &open) != 0)
                continue;
            // Device nodes are compared by the device they stand for, since two nodes can name the
            // same one; other files by file system and inode, so a hard link to the file counts
            // too.
            const bool same = S_ISCHR(target.st_mode) || S_ISBLK(target.st_mode)
                                  ? (open.st_mode & S_IFMT) == (target.st_mode & S_IFMT) && open.st_rdev == target.st_rdev
                                  : open.st_dev == target.st_dev && open.st_ino == target.st_ino;
            holds = holds || same;
            // The process that made a pseudo-terminal (socat joining two of them as a virtual
            // serial line) holds its master side and often its slave too: it is the line's other
            // end, not a program using the line.
            if (!same && pty && S_ISCHR(open.st_mode) && holdsPtyMaster(pid, fd, *pty))
                otherEnd = true;
        }
        if (!holds || otherEnd)
            continue;
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        QString name = comm.open(QIODevice::ReadOnly) ? QString::fromUtf8(comm.readAll()).trimmed() : QString();
        // The first process that fits is returned. comm can be unreadable when the process has
        // just ended; its id as text then serves as the name.
        return FileHolder{pid, name.isEmpty() ? entry : name};
    }
    return std::nullopt;
}

std::vector<std::string> currentEnvironment()
{
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e)
        out.emplace_back(*e);
    return out;
}

QMap<QString, QString> currentEnvironmentMap()
{
    QMap<QString, QString> environment;
    for (const std::string& entry : currentEnvironment()) {
        // The first sign splits, so "A=b=c" gives A with the value "b=c". When a name occurs
        // twice, insert replaces and the later entry wins.
        const auto equals = entry.find('=');
        if (equals == std::string::npos || equals == 0)
            continue;
        environment.insert(QString::fromStdString(entry.substr(0, equals)),
                           QString::fromStdString(entry.substr(equals + 1)));
    }
    return environment;
}

int startChild(const ChildStart& child, int* error)
{
    int pid = -1;
    int failure = 0;
    ChildStarter::instance().run([&child, &pid, &failure] {
        // No handler of ours may run in the child while it shares our memory.
        sigset_t all, before;
        sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &before);
        volatile int childError = 0;
        const pid_t parent = ::getpid();
        // vfork holds this thread until the child has called execve or _exit, so childError is
        // final when the parent goes on, and the arrays in `child` need to live only until
        // startChild returns.
        const pid_t made = ::vfork();
        if (made == 0)
            becomeChild(child, parent, &childError);
        const int forkError = errno;
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
        if (made < 0) {
            failure = forkError;
            return;
        }
        if (childError != 0) {
            // It never ran the program; its end is ours to collect.
            int status = 0;
            while (::waitpid(made, &status, 0) < 0 && errno == EINTR) {
            }
            failure = childError;
            return;
        }
        pid = made;
        if (child.deathSignal > 0)
            ChildStarter::instance().record(made);
    });
    if (pid < 0 && error)
        *error = failure;
    return pid;
}

SpawnedProcess spawnProcess(const SpawnOptions& options)
{
    ignoreBrokenPipes();
    // These close at the end of the function unless released. That matters for outW and errW:
    // while this process held a write end, reading outR or errR would never meet the end of the
    // stream.
    Fd inR, inW, outR, outW, errR, errW;
    auto openPipe = [](Fd& read, Fd& write) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            throw std::system_error(errno, std::generic_category(), "pipe");
        read.fd = ends[0];
        write.fd = ends[1];
    };
    if (!options.nullStdio) {
        openPipe(inR, inW);
        openPipe(outR, outW);
        if (!options.mergeStderr)
            openPipe(errR, errW);
    }

    std::vector<std::string> argv;
    argv.push_back(options.argv0.value_or(options.program));
    argv.insert(argv.end(), options.arguments.begin(), options.arguments.end());
    CStrings cargv(std::move(argv));
    CStrings cenv(options.environment ? *options.environment : currentEnvironment());

    ChildStart child;
    child.program = options.program.c_str();
    child.argv = cargv.get();
    child.envp = cenv.get();
    if (!options.workingDirectory.empty())
        child.workingDirectory = options.workingDirectory.c_str();
    Fd nothing;
    if (options.nullStdio) {
        nothing.fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (nothing.fd < 0)
            throw std::system_error(errno, std::generic_category(), "/dev/null");
        child.stdio[0] = child.stdio[1] = child.stdio[2] = nothing.fd;
        // Meant to outlive us: no death signal, and no later start ends it as a leftover.
        child.deathSignal = 0;
    } else {
        child.stdio[0] = inR.fd;
        child.stdio[1] = outW.fd;
        child.stdio[2] = options.mergeStderr ? outW.fd : errW.fd;
    }
    std::vector<int> kept = options.keepDescriptors;
    // 0 to 2 are set by stdio, and closeDescriptorsFrom needs ascending order: {7, 1, 5, 7}
    // becomes {5, 7}.
    std::erase_if(kept, [](int fd) { return fd <= 2; });
    std::sort(kept.begin(), kept.end());
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    child.keep = kept.data();
    child.keepCount = int(kept.size());
    child.group = options.newSession        ? ChildStart::Group::session
                  : options.newProcessGroup ? ChildStart::Group::own
                                            : ChildStart::Group::ours;
    int error = 0;
    const int pid = startChild(child, &error);
    if (pid < 0)
        throw std::system_error(error, std::generic_category(), options.program);

    SpawnedProcess p;
    p.pid = pid;
    if (options.nullStdio)
        return p;
    p.stdinFd = inW.release();
    p.stdoutFd = outR.release();
    p.stderrFd = options.mergeStderr ? -1 : errR.release();
    return p;
}

std::optional<int> waitProcess(int pid, int timeoutMs)
{
    auto status = waitRaw(pid, timeoutMs);
    if (!status)
        return std::nullopt;
    return statusFromWait(*status);
}

int terminateProcess(int pid, int graceMs)
{
    signalChild(pid, true, SIGTERM);
    if (auto s = waitRaw(pid, graceMs))
        return statusFromWait(*s);
    signalChild(pid, true, SIGKILL);
    auto s = waitRaw(pid, -1);
    return s ? statusFromWait(*s) : -1;
}

// One poll loop writes the input, reads the outputs and watches for the child's end, the time
// limit and the cancel at once. Doing these one after the other could hang: a child blocked on a
// full output pipe stops reading its input. After the loop the child is signalled if `why` is set,
// and reaped.
ProcessResult runProcess(const ProcessRequest& request, std::stop_token stop)
{
    ProcessResult result;
    SpawnOptions options;
    options.program = request.program;
    options.arguments = request.arguments;
    options.argv0 = request.argv0;
    options.environment = request.environment;
    options.workingDirectory = request.workingDirectory;
    options.mergeStderr = request.mergeStderr;
    options.newProcessGroup = true;
    options.newSession = request.newSession;

    SpawnedProcess child;
    try {
        child = spawnProcess(options);
    } catch (const std::system_error& e) {
        result.end = ProcessResult::End::FailedToStart;
        result.startError = e.code().value();
        return result;
    }

    Fd inW(child.stdinFd), outR(child.stdoutFd), errR(child.stderrFd);
    Fd pidfd(openPidFd(child.pid));
    Fd cancelFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    // The callback runs on the thread that requests the stop and only makes cancelFd readable,
    // which wakes poll. Being declared after cancelFd, onStop is destroyed first, and its
    // destructor waits for a callback in progress on another thread, so the write cannot meet a
    // closed or reused descriptor.
    std::optional<std::stop_callback<std::function<void()>>> onStop;
    if (stop.stop_possible() && cancelFd.fd >= 0) {
        int efd = cancelFd.fd;
        onStop.emplace(stop, std::function<void()>([efd] {
                           uint64_t one = 1;
                           [[maybe_unused]] auto n = ::write(efd, &one, sizeof one);
                       }));
    }

    // drain reads until EAGAIN, so the read ends must not block: a blocking read would hold the
    // loop while the child is silent.
    setNonBlocking(outR.fd);
    if (errR.fd >= 0)
        setNonBlocking(errR.fd);
    size_t written = 0;
    if (request.stdinData.empty())
        inW.reset();
    else
        setNonBlocking(inW.fd);

    auto append = [](std::string& buffer, bool& truncated, int64_t cap, const char* data, size_t n) {
        if (cap < 0) {
            buffer.append(data, n);
            return;
        }
        // With a cap of 10 and 8 bytes kept, a chunk of 5 adds 2 and sets truncated. The rest is
        // dropped but still read, so that the child does not stall on a full pipe.
        size_t room = buffer.size() < static_cast<size_t>(cap) ? static_cast<size_t>(cap) - buffer.size() : 0;
        buffer.append(data, std::min(room, n));
        if (n > room)
            truncated = true;
    };
    // Reads what is there; returns false at end of stream.
    auto drain = [&](Fd& fd, bool isErr) {
        char buf[65536];
        for (;;) {
            ssize_t n = ::read(fd.fd, buf, sizeof buf);
            if (n > 0) {
                if (isErr && request.onStderr)
                    request.onStderr(buf, size_t(n));
                else if (isErr)
                    append(result.err, result.errTruncated, request.stderrCap, buf, size_t(n));
                else if (request.onStdout)
                    request.onStdout(buf, size_t(n));
                else
                    append(result.out, result.outTruncated, request.stdoutCap, buf, size_t(n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            // End of the stream or a real error: fd becomes -1, which takes it out of the next
            // poll.
            fd.reset();
            return;
        }
    };

    enum class Why { None, Timeout, Cancel } why = Why::None;
    auto deadline = request.timeoutMs >= 0 ? Clock::now() + std::chrono::milliseconds(request.timeoutMs)
                                           : Clock::time_point::max();
    bool exited = false;
    while (!exited && why == Why::None) {
        std::vector<pollfd> fds;
        if (outR.fd >= 0)
            fds.push_back({outR.fd, POLLIN, 0});
        if (errR.fd >= 0)
            fds.push_back({errR.fd, POLLIN, 0});
        if (inW.fd >= 0)
            fds.push_back({inW.fd, POLLOUT, 0});
        if (pidfd.fd >= 0)
            fds.push_back({pidfd.fd, POLLIN, 0});
        if (cancelFd.fd >= 0)
            fds.push_back({cancelFd.fd, POLLIN, 0});
        int wait = -1;
        if (deadline != Clock::time_point::max()) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            wait = left < 0 ? 0 : int(left);
        }
        if (pidfd.fd < 0)
            wait = wait < 0 ? 20 : std::min(wait, 20);
        int r = ::poll(fds.data(), fds.size(), wait);
        if (r < 0 && errno != EINTR)
            break;
        for (auto& p : fds) {
            if (!p.revents)
                continue;
            if (p.fd == outR.fd)
                drain(outR, false);
            else if (p.fd == errR.fd)
                drain(errR, true);
            else if (p.fd == inW.fd) {
                // POLLERR here means no reader is left. The input is dropped without failing the
                // run: a program may end or close its input without reading all of it.
                if (p.revents & (POLLERR | POLLHUP)) {
                    inW.reset();
                    continue;
                }
                ssize_t n = ::write(inW.fd, request.stdinData.data() + written, request.stdinData.size() - written);
                if (n > 0)
                    written += size_t(n);
                else if (n < 0 && errno != EAGAIN && errno != EINTR)
                    inW.reset();
                if (written >= request.stdinData.size())
                    inW.reset();
            } else if (p.fd == pidfd.fd) {
                exited = true;
            } else if (p.fd == cancelFd.fd) {
                why = Why::Cancel;
            }
        }
        if (pidfd.fd < 0 && outR.fd < 0 && errR.fd < 0) {
            exited = true; // without a pidfd, the end of both streams stands for the end
        }
        // An end seen in this pass wins over the time limit, while a requested stop wins over
        // both.
        if (!exited && why == Why::None && Clock::now() >= deadline)
            why = Why::Timeout;
        if (stop.stop_requested())
            why = Why::Cancel;
    }

    // A child that reads to the end of its input could otherwise wait for more while we wait for
    // it.
    inW.reset();
    int status = 0;
    if (why != Why::None) {
        signalChild(child.pid, true, SIGTERM);
        auto s = waitRaw(child.pid, request.killGraceMs);
        if (!s) {
            signalChild(child.pid, true, SIGKILL);
            s = waitRaw(child.pid, -1);
        }
        status = s.value_or(0);
    } else {
        status = waitRaw(child.pid, -1).value_or(0);
    }
    // What the child wrote just before it ended is still in the pipes.
    if (outR.fd >= 0)
        drain(outR, false);
    // The non-blocking read also returns when a process the child started still holds the pipe
    // open.
    if (errR.fd >= 0)
        drain(errR, true);

    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
        result.end = ProcessResult::End::Exited;
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
        result.end = ProcessResult::End::Signaled;
    }
    // Replaces only `end`: exitCode or signal still tell how the child went.
    if (why == Why::Timeout)
        result.end = ProcessResult::End::TimedOut;
    else if (why == Why::Cancel)
        result.end = ProcessResult::End::Cancelled;
    return result;
}

void runProcessAsync(ProcessRequest request, std::function<void(ProcessResult)> done, std::stop_token stop)
{
    // The thread owns its copies of the request and the callback, and it is detached: what `done`
    // and the observers refer to must live until `done` has returned.
    std::thread([request = std::move(request), done = std::move(done), stop]() mutable {
        ProcessResult result;
        try {
            result = runProcess(request, stop);
        } catch (...) {
            result.end = ProcessResult::End::FailedToStart;
            result.startError = EIO;
        }
        done(std::move(result));
    }).detach();
}

} // namespace kol

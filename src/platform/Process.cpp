#include "platform/Process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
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
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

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

int statusFromWait(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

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
        const auto equals = entry.find('=');
        if (equals == std::string::npos || equals == 0)
            continue;
        environment.insert(QString::fromStdString(entry.substr(0, equals)),
                           QString::fromStdString(entry.substr(equals + 1)));
    }
    return environment;
}

SpawnedProcess spawnProcess(const SpawnOptions& options)
{
    ignoreBrokenPipes();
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

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.nullStdio) {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    } else {
        posix_spawn_file_actions_adddup2(&actions, inR.fd, 0);
        posix_spawn_file_actions_adddup2(&actions, outW.fd, 1);
        posix_spawn_file_actions_adddup2(&actions, options.mergeStderr ? outW.fd : errW.fd, 2);
    }
    if (!options.workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (options.newSession) {
        flags |= POSIX_SPAWN_SETSID;
    } else if (options.newProcessGroup) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&attr, 0);
    }
    posix_spawnattr_setflags(&attr, flags);

    std::vector<std::string> argv;
    argv.push_back(options.argv0.value_or(options.program));
    argv.insert(argv.end(), options.arguments.begin(), options.arguments.end());
    CStrings cargv(std::move(argv));
    CStrings cenv(options.environment ? *options.environment : currentEnvironment());

    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, options.program.c_str(), &actions, &attr, cargv.get(), cenv.get());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        throw std::system_error(rc, std::generic_category(), options.program);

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
    std::optional<std::stop_callback<std::function<void()>>> onStop;
    if (stop.stop_possible() && cancelFd.fd >= 0) {
        int efd = cancelFd.fd;
        onStop.emplace(stop, std::function<void()>([efd] {
                           uint64_t one = 1;
                           [[maybe_unused]] auto n = ::write(efd, &one, sizeof one);
                       }));
    }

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
        if (!exited && why == Why::None && Clock::now() >= deadline)
            why = Why::Timeout;
        if (stop.stop_requested())
            why = Why::Cancel;
    }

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
    if (errR.fd >= 0)
        drain(errR, true);

    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
        result.end = ProcessResult::End::Exited;
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
        result.end = ProcessResult::End::Signaled;
    }
    if (why == Why::Timeout)
        result.end = ProcessResult::End::TimedOut;
    else if (why == Why::Cancel)
        result.end = ProcessResult::End::Cancelled;
    return result;
}

void runProcessAsync(ProcessRequest request, std::function<void(ProcessResult)> done, std::stop_token stop)
{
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

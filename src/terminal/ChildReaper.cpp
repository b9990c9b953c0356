#include "terminal/ChildReaper.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kol {

int openPidfd(int pid)
{
#ifdef SYS_pidfd_open
    const int fd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0)
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

bool signalThroughPidfd(int pidfd, int signal)
{
#ifdef SYS_pidfd_send_signal
    return pidfd >= 0 && ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0;
#else
    (void)pidfd;
    (void)signal;
    return false;
#endif
}

bool signalChild(int pid, int pidfd, int signal)
{
    if (pidfd >= 0)
        return signalThroughPidfd(pidfd, signal);
    // No pidfd from this kernel: the process id is still ours as long as we have not reaped it.
    return pid > 0 && ::kill(pid, signal) == 0;
}

ChildReaper& ChildReaper::instance()
{
    // Owned by the application object: what is still pending when it goes is killed then.
    static ChildReaper* reaper = new ChildReaper(QCoreApplication::instance());
    return *reaper;
}

ChildReaper::ChildReaper(QObject* parent) : QObject(parent) {}

ChildReaper::~ChildReaper()
{
    for (auto& [pid, child] : children_) {
        signalChild(pid, child.pidfd, SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (child.pidfd >= 0)
            ::close(child.pidfd);
    }
}

void ChildReaper::adopt(int pid, int pidfd, int graceMs)
{
    if (pid <= 0)
        return;
    Child& child = children_[pid];
    child.pidfd = pidfd;
    if (pidfd >= 0) {
        child.exit = new QSocketNotifier(pidfd, QSocketNotifier::Read, this);
        connect(child.exit, &QSocketNotifier::activated, this, [this, pid] { reap(pid); });
    }
    child.kill = new QTimer(this);
    child.kill->setSingleShot(true);
    connect(child.kill, &QTimer::timeout, this, [this, pid] {
        auto it = children_.find(pid);
        if (it == children_.end())
            return;
        signalChild(pid, it->second.pidfd, SIGKILL);
        // Without a pidfd nothing tells the end: look again shortly.
        if (it->second.pidfd < 0)
            QTimer::singleShot(100, this, [this, pid] { reap(pid); });
    });
    child.kill->start(graceMs);
    reap(pid); // it may be gone already
}

void ChildReaper::reap(int pid)
{
    auto it = children_.find(pid);
    if (it == children_.end())
        return;
    int status = 0;
    pid_t got;
    do {
        got = ::waitpid(pid, &status, WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got == 0) {
        if (it->second.pidfd < 0)
            QTimer::singleShot(100, this, [this, pid] { reap(pid); });
        return;
    }
    Child child = it->second;
    children_.erase(it);
    // Possibly called from the notifier's own signal: deleted once that has returned.
    if (child.exit) {
        child.exit->setEnabled(false);
        child.exit->deleteLater();
    }
    child.kill->stop();
    child.kill->deleteLater();
    if (child.pidfd >= 0)
        ::close(child.pidfd);
}

} // namespace kol

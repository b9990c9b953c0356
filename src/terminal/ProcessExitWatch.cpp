/*
 * Turns several possible signs that a child has ended into one delayed signal. Watching sets up a
 * pidfd notifier where the system offers one, plus a timer, and both lead to the same non-blocking
 * check. That check and the view's report meet in noteExit, which stops the watching and lets the
 * code settle before emitting.
 */
#include "terminal/ProcessExitWatch.h"

#include <QPointer>
#include <QSocketNotifier>
#include <cerrno>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kol {

ProcessExitWatch::ProcessExitWatch(QObject* parent) : QObject(parent) {}

ProcessExitWatch::~ProcessExitWatch()
{
    stopWatching();
}

int ProcessExitWatch::exitCode(int status)
{
    // The low seven bits hold the signal, the next byte the exit status: raw 9 gives 137, raw
    // 0x0100 gives 1.
    if ((status & 0x7f) != 0)
        return 128 + (status & 0x7f);
    return (status >> 8) & 0xff;
}

void ProcessExitWatch::watchProcess(int pid)
{
    stopWatching();
    exitScheduled_ = false;
    observedExitCode_.reset();
    exitCodeIsCertain_ = false;
    if (pid < 1)
        return; // the view's own end report is then the only way the end is noticed
    monitoredPid_ = pid;
#ifdef SYS_pidfd_open
    pidfd_ = int(::syscall(SYS_pidfd_open, pid, 0));
#endif
    if (pidfd_ >= 0) {
        exitMonitor_ = new QSocketNotifier(pidfd_, QSocketNotifier::Read, this);
        connect(exitMonitor_, &QSocketNotifier::activated, this, [this, pid] { checkProcessExit(pid); });
    }
    exitPoll_ = new QTimer(this);
    exitPoll_->setInterval(pollMs);
    connect(exitPoll_, &QTimer::timeout, this, [this, pid] { checkProcessExit(pid); });
    exitPoll_->start();
}

void ProcessExitWatch::stopWatching()
{
    if (exitMonitor_) {
        // This can run inside the notifier's or timer's own slot, through checkProcessExit and
        // noteExit, so both are deleted later rather than at once.
        exitMonitor_->setEnabled(false);
        exitMonitor_->deleteLater();
        exitMonitor_ = nullptr;
    }
    if (pidfd_ >= 0) {
        ::close(pidfd_);
        pidfd_ = -1;
    }
    if (exitPoll_) {
        exitPoll_->stop();
        exitPoll_->deleteLater();
        exitPoll_ = nullptr;
    }
    monitoredPid_ = 0;
}

void ProcessExitWatch::checkProcessExit(int pid)
{
    // An activation for an earlier child carries its old pid and is dropped here.
    if (!running() || pid != monitoredPid_ || pid <= 0)
        return;
    int status = 0;
    pid_t got;
    if (reap) {
        got = reap(pid, &status);
    } else {
        do {
            got = ::waitpid(pid, &status, WNOHANG);
        } while (got < 0 && errno == EINTR);
    }
    if (got == 0)
        return;
    if (got == pid)
        noteExit(exitCode(status), true);
    else
        noteExit(std::nullopt, false); // reaped elsewhere
}

void ProcessExitWatch::noteExit(std::optional<int> code, bool certain)
{
    // A reaped status replaces whatever was noted; an uncertain code never replaces a certain one,
    // and an empty one erases nothing.
    if (certain) {
        observedExitCode_ = code;
        exitCodeIsCertain_ = true;
    } else if (!exitCodeIsCertain_ && code) {
        observedExitCode_ = code;
    }
    if (exitScheduled_)
        return;
    exitScheduled_ = true;
    stopWatching();
    QTimer::singleShot(settleMs, this, [this] {
        std::optional<int> code = observedExitCode_;
        exitScheduled_ = false;
        observedExitCode_.reset();
        exitCodeIsCertain_ = false;
        if (running())
            Q_EMIT terminated(code);
    });
}

void ProcessExitWatch::viewReportedEnd(std::optional<int> rawStatus)
{
    std::optional<int> code;
    if (rawStatus)
        code = exitCode(*rawStatus);
    QPointer<ProcessExitWatch> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, code] {
            if (!self || !self->running())
                return;
            // Reaping comes first, so that a status obtained here outranks the view's code noted
            // just after.
            if (self->monitoredPid_ > 0)
                self->checkProcessExit(self->monitoredPid_);
            self->noteExit(code, false);
        },
        Qt::QueuedConnection);
}

} // namespace kol

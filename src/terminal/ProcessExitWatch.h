#pragma once
// Learns once, with the best exit code, that a terminal's child has ended. Three sources may tell
// it, in any order and more than once: the child's pidfd, a poll every second, and the view's own
// report. The first report starts a short settling delay; later reports only improve the code;
// then `terminated` is emitted once, if the owner is still running.

#include <QObject>
#include <QTimer>
#include <functional>
#include <optional>

class QSocketNotifier;

namespace kol {

class ProcessExitWatch : public QObject {
    Q_OBJECT
public:
    static constexpr int pollMs = 1000;
    static constexpr int settleMs = 150;

    explicit ProcessExitWatch(QObject* parent = nullptr);
    ~ProcessExitWatch() override;

    // The shell's convention: 128 + the signal for a child ended by a signal, else its exit status.
    static int exitCode(int waitStatus);

    // Whether the owner still runs this child; nothing acts otherwise. Unset counts as running.
    std::function<bool()> isRunning;
    // Reaps the child without blocking, as waitpid with WNOHANG: 0 while it runs, the process id
    // with its raw status, -1 when no status is known. Set to the child's one owner (its
    // pseudo-terminal process); unset, the watch calls waitpid itself.
    std::function<int(int pid, int* rawStatus)> reap;

    void watchProcess(int pid);
    void stopWatching();
    void checkProcessExit(int pid);
    void noteExit(std::optional<int> code, bool certain);
    // The view's report that the process ended, with its raw wait status when it has one.
    void viewReportedEnd(std::optional<int> rawStatus);

    int monitoredPid() const { return monitoredPid_; }

Q_SIGNALS:
    void terminated(std::optional<int> exitCode);

private:
    bool running() const { return !isRunning || isRunning(); }

    QSocketNotifier* exitMonitor_ = nullptr;
    int pidfd_ = -1;
    QTimer* exitPoll_ = nullptr;
    int monitoredPid_ = 0;
    bool exitScheduled_ = false;
    std::optional<int> observedExitCode_;
    bool exitCodeIsCertain_ = false;
};

} // namespace kol

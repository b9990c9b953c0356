#pragma once
// Ends and reaps the children of terminal tabs that went away before their child did (a tab
// closed while its program ignores the hang-up). Each child is held by its pidfd, so a signal
// never reaches a process that took over a reused process id: the child is hung up, killed after
// the grace period, and reaped when its pidfd says it has ended. Lives on the GUI thread.

#include <QObject>
#include <map>

class QSocketNotifier;
class QTimer;

namespace kol {

class ChildReaper : public QObject {
    Q_OBJECT
public:
    static ChildReaper& instance();

    // Takes over the child and its pidfd (closed here once the child is reaped). The child has
    // already been hung up, or is now; SIGKILL follows after `graceMs`.
    void adopt(int pid, int pidfd, int graceMs);
    int pending() const { return int(children_.size()); }

private:
    explicit ChildReaper(QObject* parent);
    ~ChildReaper() override;
    void reap(int pid);

    struct Child {
        int pidfd = -1;
        QSocketNotifier* exit = nullptr;
        QTimer* kill = nullptr;
    };
    std::map<int, Child> children_;
};

// Signals through a pidfd: the process it was opened for, or nothing.
bool signalThroughPidfd(int pidfd, int signal);
// Signals a child of this process that has not been reaped yet: through its pidfd, or by its
// process id when the kernel gave no pidfd (the id cannot be reused before the reap).
bool signalChild(int pid, int pidfd, int signal);
// A pidfd for a child of this process that has not been reaped yet; -1 when the kernel has none.
int openPidfd(int pid);

} // namespace kol

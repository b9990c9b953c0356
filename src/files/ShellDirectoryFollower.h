#pragma once
// Decides when the shell folder tracker is asked where the terminal's shell is, and hands each
// answer on: right after a command line ends, again and again while a program holds the
// terminal, less often when the answers are unknown. It never reads while following is off or
// while the terminal reports its folder itself. Lives on the GUI thread; the reads run on a
// worker thread and their answers come back to the GUI thread, dropped when superseded.

#include "files/ShellDirectoryTracker.h"
#include "platform/Clock.h"

#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

namespace kol {

class ShellDirectoryFollower : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        // The browser's client when it can read /proc; none while disconnected.
        std::function<std::shared_ptr<ProcReader>()> reader;
        // Following is wanted now (the setting and the pane's switch).
        std::function<bool()> isEnabled;
        // The terminal reports its folder itself.
        std::function<bool()> hasAnnouncedDirectory;
        // Which shell of the connection is the terminal's; the only one when left empty.
        ShellDirectoryTracker::PositionSource position;
        std::function<void(const QString& directory, bool atPrompt)> onFound;
        std::function<void()> onNotLinux;
    };

    static constexpr int spacingMs = 500;        // least time between the starts of two reads
    static constexpr int busyMs = 500;           // next read while a program runs…
    static constexpr int busySlowMs = 2000;      // …once it has run for more than 20 answers
    static constexpr int busyFastReads = 20;
    static constexpr int unknownMs = 1000;       // next read after an unknown answer
    static constexpr int unknownLimit = 3;       // unknown answers in a row before the pause
    static constexpr int pauseMs = 60000;

    explicit ShellDirectoryFollower(Hooks hooks, const Clock* clock = &Clock::shared(), QObject* parent = nullptr);

    // The one entry point: a read after `delayMs` (0.3 s after a command line ends, at once 0.8 s
    // after the pane became ready while following). Replaces any read scheduled before.
    void wake(int delayMs);

    int readCount() const { return readCount_; }
    const std::optional<ShellDirectoryResult>& lastResult() const { return lastResult_; }
    // The delay of the scheduled read, while one is scheduled.
    std::optional<int> pendingDelay() const;
    // Runs the scheduled read now (tests move time by hand).
    void firePending();
    // A read is talking to the server.
    bool reading() const { return reading_ > 0; }

private:
    void schedule(int delayMs, bool spaced = false);
    void readOnce(bool spaced);
    void answered(uint64_t ticket, std::optional<ShellDirectoryResult> result);

    Hooks hooks_;
    const Clock* clock_;
    std::shared_ptr<ShellDirectoryTracker> tracker_ = std::make_shared<ShellDirectoryTracker>();
    QTimer pending_;
    bool pendingSpaced_ = false;
    uint64_t ticket_ = 0; // every schedule supersedes the reads and timers before it
    std::optional<int64_t> lastRead_;
    std::optional<int64_t> pausedUntil_;
    int unknownInARow_ = 0;
    int busyReads_ = 0;
    int readCount_ = 0;
    int reading_ = 0;
    std::optional<ShellDirectoryResult> lastResult_;
};

} // namespace kol

#pragma once
// The one scheduler of the sync controller's timers (debounce, spacing, poll, retries): real timers
// in the application, a hand-moved clock in tests, so every time rule can be checked without
// waiting.

#include "platform/Clock.h"

#include <QObject>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace kol {

class SyncTimers {
public:
    using Id = uint64_t;
    virtual ~SyncTimers() = default;
    // Calls `fire` once on the GUI thread after `delayMs` (at once, from the event loop, for 0).
    virtual Id start(int64_t delayMs, std::function<void()> fire) = 0;
    // A timer that has not fired never will; unknown ids are ignored.
    virtual void cancel(Id id) = 0;
};

// QTimer single shots.
class QtSyncTimers final : public SyncTimers {
public:
    QtSyncTimers();
    ~QtSyncTimers() override;
    Id start(int64_t delayMs, std::function<void()> fire) override;
    void cancel(Id id) override;

private:
    std::unique_ptr<QObject> owner_;
    std::map<Id, QObject*> timers_;
    Id next_ = 1;
};

// Timers of a ManualClock: advance() moves the clock and fires what falls due, in time order.
// Timers already due fire from the event loop, as real ones would.
class ManualSyncTimers final : public SyncTimers {
public:
    explicit ManualSyncTimers(ManualClock& clock);
    ~ManualSyncTimers() override;
    Id start(int64_t delayMs, std::function<void()> fire) override;
    void cancel(Id id) override;

    void advance(int64_t ms);
    // Fires every timer due now; returns how many fired.
    int fireDue();
    // Milliseconds until the next timer, or -1 when none waits.
    int64_t nextDelay() const;
    size_t waiting() const { return timers_.size(); }

private:
    struct Entry {
        int64_t due;
        std::function<void()> fire;
    };
    void post();

    ManualClock& clock_;
    std::map<Id, Entry> timers_;
    Id next_ = 1;
    std::unique_ptr<QObject> owner_;
};

} // namespace kol

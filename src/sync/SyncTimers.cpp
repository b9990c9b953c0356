/*
 * Runs one-shot callbacks after a delay, either on Qt timers or on a clock moved by hand. Both
 * kinds keep pending timers in a map by id and take an entry out before calling it, so a callback
 * may start or cancel timers freely.
 */
#include "sync/SyncTimers.h"

#include <QTimer>

namespace kol {

QtSyncTimers::QtSyncTimers() : owner_(std::make_unique<QObject>()) {}

QtSyncTimers::~QtSyncTimers() = default;

SyncTimers::Id QtSyncTimers::start(int64_t delayMs, std::function<void()> fire)
{
    const Id id = next_++;
    auto* timer = new QTimer(owner_.get());
    timer->setSingleShot(true);
    timer->setTimerType(Qt::CoarseTimer);
    QObject::connect(timer, &QTimer::timeout, owner_.get(), [this, id, fire = std::move(fire)] {
        cancel(id);
        fire();
    });
    // Negative delays become 0, and long ones are capped at what an int holds, about 24.8 days.
    timer->start(int(std::clamp<int64_t>(delayMs, 0, INT32_MAX)));
    timers_[id] = timer;
    return id;
}

void QtSyncTimers::cancel(Id id)
{
    const auto found = timers_.find(id);
    if (found == timers_.end())
        return;
    // Cancel also runs inside this timer's own timeout signal, where deleting it at once would
    // destroy the sender mid-call.
    found->second->deleteLater();
    QObject::disconnect(found->second, nullptr, nullptr, nullptr);
    timers_.erase(found);
}

ManualSyncTimers::ManualSyncTimers(ManualClock& clock) : clock_(clock), owner_(std::make_unique<QObject>()) {}

ManualSyncTimers::~ManualSyncTimers() = default;

SyncTimers::Id ManualSyncTimers::start(int64_t delayMs, std::function<void()> fire)
{
    const Id id = next_++;
    timers_[id] = {clock_.monotonicMs() + std::max<int64_t>(delayMs, 0), std::move(fire)};
    if (delayMs <= 0)
        post();
    return id;
}

void ManualSyncTimers::cancel(Id id)
{
    timers_.erase(id);
}

void ManualSyncTimers::post()
{
    // With owner_ as context, a posted call is dropped if this object is destroyed first.
    QTimer::singleShot(0, owner_.get(), [this] { fireDue(); });
}

int ManualSyncTimers::fireDue()
{
    int fired = 0;
    for (;;) {
        auto first = timers_.end();
        // Searches afresh each round, since callbacks change the map. On equal due times the
        // lowest id, started first, wins.
        for (auto it = timers_.begin(); it != timers_.end(); ++it)
            if (it->second.due <= clock_.monotonicMs() && (first == timers_.end() || it->second.due < first->second.due))
                first = it;
        if (first == timers_.end())
            return fired;
        std::function<void()> fire = std::move(first->second.fire);
        timers_.erase(first);
        fire();
        ++fired;
    }
}

int64_t ManualSyncTimers::nextDelay() const
{
    int64_t next = -1;
    for (const auto& [id, entry] : timers_) {
        const int64_t delay = std::max<int64_t>(entry.due - clock_.monotonicMs(), 0);
        if (next < 0 || delay < next)
            next = delay;
    }
    return next;
}

// Moves in steps, so timers started by callbacks fire on time: with one due at 100 that starts
// another for 50 later, advance(200) stops at 100, 150, then 200.
void ManualSyncTimers::advance(int64_t ms)
{
    const int64_t target = clock_.monotonicMs() + ms;
    for (;;) {
        fireDue();
        const int64_t next = nextDelay();
        if (next < 0 || clock_.monotonicMs() + next > target)
            break;
        clock_.advance(next);
    }
    clock_.advance(target - clock_.monotonicMs());
    fireDue();
}

} // namespace kol

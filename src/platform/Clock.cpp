/*
 * Provides a process-wide time source that can be swapped, with the system clock as the fallback.
 * The manual clock guards its two times with one mutex, so threads can read while another moves
 * it.
 */
#include "platform/Clock.h"

#include <chrono>

namespace kol {

namespace {
SystemClock systemClock;
std::atomic<Clock*> sharedClock{nullptr};
} // namespace

Clock& Clock::shared()
{
    // Loaded once, so a setShared between the test and the use cannot yield null.
    Clock* c = sharedClock.load();
    return c ? *c : systemClock;
}

void Clock::setShared(Clock* clock) { sharedClock.store(clock); }

QDateTime SystemClock::now() const { return QDateTime::currentDateTimeUtc(); }

int64_t SystemClock::monotonicMs() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

ManualClock::ManualClock(QDateTime start) : now_(start.toUTC()) {}

QDateTime ManualClock::now() const
{
    std::lock_guard g(lock_);
    return now_;
}

int64_t ManualClock::monotonicMs() const
{
    std::lock_guard g(lock_);
    return monotonic_;
}

void ManualClock::advance(int64_t ms)
{
    std::lock_guard g(lock_);
    now_ = now_.addMSecs(ms);
    monotonic_ += ms;
}

void ManualClock::set(const QDateTime& time)
{
    std::lock_guard g(lock_);
    // The monotonic count stays put: only advance moves it.
    now_ = time.toUTC();
}

} // namespace kol

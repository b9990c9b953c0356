#pragma once
// Every time-based rule reads the time through a Clock, so tests can move time by hand.

#include <QDateTime>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace kol {

class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;        // wall-clock time, UTC
    virtual int64_t monotonicMs() const = 0;  // a steady count of milliseconds

    // The process-wide clock: the system clock unless a test installed another one.
    static Clock& shared();
    static void setShared(Clock* clock);     // nullptr restores the system clock
};

class SystemClock final : public Clock {
public:
    QDateTime now() const override;
    int64_t monotonicMs() const override;
};

class ManualClock final : public Clock {
public:
    explicit ManualClock(QDateTime start = QDateTime::fromSecsSinceEpoch(1767225600, Qt::UTC));
    QDateTime now() const override;
    int64_t monotonicMs() const override;
    void advance(int64_t ms);
    void set(const QDateTime& time);

private:
    mutable std::mutex lock_;
    QDateTime now_;
    int64_t monotonic_ = 0;
};

} // namespace kol

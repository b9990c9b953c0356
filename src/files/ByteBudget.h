#pragma once
// A first-in, first-out gate on units in flight (bytes of transfer data, or requests). A caller
// acquires units before putting work in flight and releases the same amount once it has landed.
// Waiters are served strictly in arrival order: a small request behind a large one waits even
// when it alone would fit.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <stop_token>

namespace kol {

class ByteBudget {
public:
    explicit ByteBudget(int64_t capacity);
    ByteBudget(const ByteBudget&) = delete;
    ByteBudget& operator=(const ByteBudget&) = delete;

    // Blocks until `amount` (clamped to 0…capacity) is granted. Throws Cancelled, holding
    // nothing, when `stop` is triggered first (also when it already was on entry).
    void acquire(int64_t amount, std::stop_token stop = {});
    // Gives units back (clamped; never above capacity) and wakes whoever can now proceed.
    void release(int64_t amount);

    int64_t capacity() const { return capacity_; }
    int64_t available() const;
    // The highest number of units held at once so far.
    int64_t peakUse() const;
    // How many callers are queued (for tests and diagnostics).
    size_t waitingCount() const;

    static constexpr int64_t clientCapacity = 33554432; // 32 MiB of transfer data per client

private:
    struct Waiter {
        int64_t bytes = 0;
        bool granted = false;
        std::condition_variable_any wake;
    };

    int64_t clamp(int64_t amount) const;
    void takeLocked(int64_t amount);
    void pump();

    const int64_t capacity_;
    mutable std::mutex lock_;
    std::deque<std::shared_ptr<Waiter>> waiting_;
    int64_t available_;
    int64_t peakUse_ = 0;
};

} // namespace kol

#include "files/ByteBudget.h"

#include "platform/Cancelled.h"

#include <algorithm>
#include <vector>

namespace kol {

ByteBudget::ByteBudget(int64_t capacity) : capacity_(std::max<int64_t>(capacity, 0)), available_(capacity_) {}

int64_t ByteBudget::clamp(int64_t amount) const
{
    return std::clamp<int64_t>(amount, 0, capacity_);
}

void ByteBudget::takeLocked(int64_t amount)
{
    available_ -= amount;
    peakUse_ = std::max(peakUse_, capacity_ - available_);
}

void ByteBudget::acquire(int64_t amount, std::stop_token stop)
{
    Cancelled::check(stop);
    auto waiter = std::make_shared<Waiter>();
    waiter->bytes = clamp(amount);

    std::unique_lock guard(lock_);
    if (waiting_.empty() && available_ >= waiter->bytes) {
        takeLocked(waiter->bytes);
        return;
    }
    Cancelled::check(stop);
    waiting_.push_back(waiter);
    waiter->wake.wait(guard, stop, [&] { return waiter->granted; });
    if (waiter->granted)
        return; // granted before the cancellation was seen: the caller holds the units
    auto it = std::find(waiting_.begin(), waiting_.end(), waiter);
    if (it != waiting_.end())
        waiting_.erase(it);
    guard.unlock();
    // The waiter that left may have been the one holding back the head of the queue.
    pump();
    throw Cancelled();
}

void ByteBudget::release(int64_t amount)
{
    {
        std::lock_guard guard(lock_);
        available_ = std::min(available_ + clamp(amount), capacity_);
    }
    pump();
}

void ByteBudget::pump()
{
    std::vector<std::shared_ptr<Waiter>> granted;
    {
        std::lock_guard guard(lock_);
        while (!waiting_.empty() && available_ >= waiting_.front()->bytes) {
            auto waiter = waiting_.front();
            waiting_.pop_front();
            takeLocked(waiter->bytes);
            waiter->granted = true;
            granted.push_back(std::move(waiter));
        }
    }
    // Woken outside the lock; `granted` was set under it, so no waiter can miss its turn.
    for (auto& waiter : granted)
        waiter->wake.notify_all();
}

int64_t ByteBudget::available() const
{
    std::lock_guard guard(lock_);
    return available_;
}

int64_t ByteBudget::peakUse() const
{
    std::lock_guard guard(lock_);
    return peakUse_;
}

size_t ByteBudget::waitingCount() const
{
    std::lock_guard guard(lock_);
    return waiting_.size();
}

} // namespace kol

/*
 * Counts requests between started() and finish() under one mutex; finish() wakes the waits that
 * test those counts. A started() without its finish() leaves waitDrained() blocked for good.
 */
#include "files/RequestFlight.h"

namespace kol {

std::vector<uint32_t> RequestFlight::abort(std::exception_ptr error)
{
    std::lock_guard guard(lock_);
    if (!failure_)
        failure_ = std::move(error);
    return ids_;
}

void RequestFlight::started()
{
    std::lock_guard guard(lock_);
    ++outstanding_;
}

void RequestFlight::sent(uint32_t id)
{
    std::lock_guard guard(lock_);
    ids_.push_back(id);
}

void RequestFlight::finish(uint64_t count, std::exception_ptr error)
{
    {
        std::lock_guard guard(lock_);
        if (error) {
            if (!failure_)
                failure_ = std::move(error);
        } else {
            done_ += count;
        }
        // A failed request adds no bytes but still counts as ended.
        --outstanding_;
        ++ended_;
    }
    changed_.notify_all();
}

void RequestFlight::waitDrained()
{
    std::unique_lock guard(lock_);
    changed_.wait(guard, [this] { return outstanding_ == 0; });
}

void RequestFlight::waitForReply(uint64_t seen, const std::stop_token& stop)
{
    std::unique_lock guard(lock_);
    // A reply that beat this call is not missed: with `seen` 3 and ended_ 4 it returns at once. A
    // stop also returns normally, without throwing.
    changed_.wait(guard, stop, [&] { return ended_ != seen || outstanding_ == 0; });
}

uint64_t RequestFlight::ended() const
{
    std::lock_guard guard(lock_);
    return ended_;
}

int RequestFlight::outstanding() const
{
    std::lock_guard guard(lock_);
    return outstanding_;
}

std::exception_ptr RequestFlight::failure() const
{
    std::lock_guard guard(lock_);
    return failure_;
}

std::optional<uint64_t> RequestFlight::takeReport()
{
    std::lock_guard guard(lock_);
    // Reports the running total, not the growth: done_ 300 after a report of 100 gives 300, then
    // none.
    if (reported_ >= done_)
        return std::nullopt;
    reported_ = done_;
    return done_;
}

} // namespace kol

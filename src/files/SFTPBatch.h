#pragma once
// Many small files moved on the one connection at once. Waiting for each reply on a thread of its
// own costs a thread wake-up per request, which for files of a few kilobytes costs more than the
// server's work; so a batch starts several files and lets their replies drive them on the client's
// reader thread (the next request goes out from the reply handler), and only the local end of each
// file (putting it in place, counting it) comes back to the thread that runs the batch.
//
// The thread that runs the batch starts files while fewer than `window` are in flight and the
// client has handles to spare, finishes those that came back, and stops starting new ones at the
// first error or cancellation; it returns once no file of the batch has a request in flight.

#include "files/SFTPClient.h"
#include "platform/Cancelled.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <stop_token>
#include <vector>

namespace kol {

class SFTPBatch {
public:
    // Files in flight at once per batch.
    static constexpr int window = 64;

    // The requests sent for the batch; called while the client's lock is held (as `underLock`),
    // so this lock is taken inside that one and never held around a call into the client.
    void sent(uint32_t id)
    {
        std::lock_guard guard(lock_);
        ids_.push_back(id);
    }
    // File `index` has no request in flight any more; the batch's thread finishes it.
    void ended(size_t index)
    {
        bool wake = false;
        {
            std::lock_guard guard(lock_);
            ended_.push_back(index);
            --flying_;
            wake = worthWaking();
        }
        if (wake)
            changed_.notify_one();
    }
    bool cancelled() const
    {
        std::lock_guard guard(lock_);
        return cancelled_;
    }
    // File `index` is being opened: its OPEN (and what goes with it) is never abandoned, since a
    // late reply must still be cleaned up; a cancelled batch does not wait for it.
    void opening(size_t index)
    {
        std::lock_guard guard(lock_);
        opening_.push_back(index);
        ++flying_;
    }
    // The replies that open file `index` are in: true when the file goes on, false when the batch
    // was cancelled meanwhile (the file is no longer waited for: the caller undoes what the
    // replies did on the server, and touches nothing local).
    bool opened(size_t index)
    {
        std::lock_guard guard(lock_);
        if (cancelled_)
            return false;
        std::erase(opening_, index);
        return true;
    }

    // Runs the batch of `count` files: `start(i)` sends file i's first requests (it may block for
    // budget, and throws to end the batch with its error), or deals with the file there and then
    // and returns false; `finish(i)` runs on this thread once
    // file i has ended (it throws the file's error); `drop(i)` lets go of the local side of a file
    // still being opened when the batch was cancelled. The first error, or the cancellation,
    // stops new starts; the files in flight still end (cancelled ones at once), then the error is
    // thrown. `settled`, when given, runs after each round of finishes (for work done on several
    // files at once; it throws the first of their errors).
    void run(SFTPClient& client, size_t count, const std::function<bool(size_t)>& start,
             const std::function<void(size_t)>& finish, const std::function<void(size_t)>& drop,
             const std::stop_token& stop, const std::function<void()>& settled = {})
    {
        client.batches().acquire(1, stop);
        struct Release {
            ByteBudget& slots;
            ~Release() { slots.release(1); }
        } release{client.batches()};
        std::exception_ptr failure;
        size_t next = 0;
        int active = 0;
        auto settle = [&](size_t index) {
            --active;
            try {
                finish(index);
            } catch (...) {
                if (!failure)
                    failure = std::current_exception();
            }
        };
        for (;;) {
            const std::vector<size_t> ended = takeEnded();
            for (size_t index : ended)
                settle(index);
            if (settled && !ended.empty()) {
                try {
                    settled();
                } catch (...) {
                    if (!failure)
                        failure = std::current_exception();
                }
            }
            if (!failure && stop.stop_requested())
                failure = std::make_exception_ptr(Cancelled());
            if (!failure && next < count && active < window) {
                try {
                    if (start(next++))
                        ++active;
                } catch (...) {
                    failure = std::current_exception();
                }
                continue;
            }
            if (active == 0 && (failure || next == count))
                break;
            if (failure && stop.stop_requested()) {
                for (size_t index : cancel(client)) {
                    --active;
                    drop(index);
                }
            }
            std::unique_lock guard(lock_);
            if (failure) {
                // Bounded: a cancelled batch abandons its requests again for those sent meanwhile.
                changed_.wait_for(guard, std::chrono::milliseconds(50), [&] { return worthWaking(); });
            } else {
                changed_.wait(guard, stop, [&] { return worthWaking(); });
            }
        }
        if (failure)
            std::rethrow_exception(failure);
    }

private:
    // A wake-up costs the reader thread a system call: the batch's thread is woken for a few
    // ended files at once, or for the last one in flight.
    static constexpr size_t wakeEvery = 4;
    bool worthWaking() const { return ended_.size() >= wakeEvery || (!ended_.empty() && flying_ == 0); }

    std::vector<size_t> takeEnded()
    {
        std::lock_guard guard(lock_);
        std::vector<size_t> out(ended_.begin(), ended_.end());
        ended_.clear();
        return out;
    }
    // Every request still pending is answered at once with Cancelled; returns the files still
    // being opened, no longer waited for.
    std::vector<size_t> cancel(SFTPClient& client)
    {
        std::vector<uint32_t> ids;
        std::vector<size_t> detached;
        {
            std::lock_guard guard(lock_);
            cancelled_ = true;
            ids.swap(ids_);
            detached.swap(opening_);
            flying_ -= int(detached.size());
        }
        client.abandon(ids);
        return detached;
    }

    mutable std::mutex lock_;
    std::condition_variable_any changed_;
    std::vector<uint32_t> ids_;
    std::deque<size_t> ended_;
    std::vector<size_t> opening_;
    int flying_ = 0; // files started and not ended
    bool cancelled_ = false;
};

// Takes an open-file slot and `bytes` of the in-flight budget for one file of a batch: both, or
// (when cancelled or failing) neither.
inline void reserveBatchFile(SFTPClient& wire, int64_t bytes, std::stop_token stop)
{
    wire.openFiles().acquire(1, stop);
    try {
        wire.inFlight().acquire(bytes, stop);
    } catch (...) {
        wire.openFiles().release(1);
        throw;
    }
}

} // namespace kol

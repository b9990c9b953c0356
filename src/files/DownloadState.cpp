/*
 * One mutex guards the retry list, the read position, the byte count and the end of file, so
 * several readers can share one download. Every range is cut to the limit in force when it is
 * handed out.
 */
#include "files/DownloadState.h"

#include <algorithm>

namespace kol {

DownloadState::DownloadState(uint64_t size, int64_t block) : size_(size), block_(block) {}

std::optional<DownloadState::Range> DownloadState::nextRange()
{
    std::lock_guard guard(lock_);
    const uint64_t limit = limitLocked();
    while (!retry_.empty()) {
        Range range = retry_.back();
        retry_.pop_back();
        if (range.offset >= limit)
            continue; // past the end the server reported: nothing there to read
        // A limit lowered since the retry was added shortens it: offset 900, length 200, limit
        // 1000 gives 100.
        range.length = int64_t(std::min<uint64_t>(uint64_t(range.length), limit - range.offset));
        return range;
    }
    if (next_ < limit && block_ > 0) {
        // Size 100 with blocks of 40 gives 0+40, 40+40, 80+20.
        const Range range{next_, int64_t(std::min<uint64_t>(limit - next_, uint64_t(block_)))};
        next_ += uint64_t(range.length);
        return range;
    }
    return std::nullopt;
}

void DownloadState::addRetry(Range range)
{
    std::lock_guard guard(lock_);
    retry_.push_back(range);
}

void DownloadState::endedAt(uint64_t offset)
{
    std::lock_guard guard(lock_);
    // Reports may arrive out of order; the smallest offset wins.
    end_ = end_ ? std::min(*end_, offset) : offset;
}

void DownloadState::landed(uint64_t count, const Progress& progress)
{
    std::lock_guard guard(lock_);
    done_ += count;
    if (progress)
        progress(done_, size_);
}

size_t DownloadState::retryCount() const
{
    std::lock_guard guard(lock_);
    return retry_.size();
}

uint64_t DownloadState::done() const
{
    std::lock_guard guard(lock_);
    return done_;
}

uint64_t DownloadState::completeLength() const
{
    std::lock_guard guard(lock_);
    return limitLocked();
}

} // namespace kol

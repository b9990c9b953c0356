#pragma once
// The ranges of one download of known size: handed out to the READ requests in order, the tails
// of short reads read again, nothing handed out at or past the end of the file once the server
// has reported it, and the bytes written so far.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace kol {

class DownloadState {
public:
    struct Range {
        uint64_t offset = 0;
        int64_t length = 0;
        bool operator==(const Range&) const = default;
    };
    using Progress = std::function<void(uint64_t done, std::optional<uint64_t> total)>;

    DownloadState(uint64_t size, int64_t block);

    // The next range to read: the most recently added retry range first, then the next block;
    // none at or past a known end of file.
    std::optional<Range> nextRange();
    // A short read left the tail of a range unread.
    void addRetry(Range range);
    // The server reported end of file at this offset (the file is shorter than announced).
    void endedAt(uint64_t offset);
    // `count` more bytes are written; reports the new total to `progress` while still holding the
    // lock, so reports are serialised and never go backwards.
    void landed(uint64_t count, const Progress& progress);

    size_t retryCount() const;
    uint64_t done() const;
    uint64_t size() const { return size_; }
    // Where the local file must end: the announced size, or the first end of file met, so that
    // it never holds a stretch the server did not send.
    uint64_t completeLength() const;

private:
    uint64_t limitLocked() const { return end_ ? std::min(*end_, size_) : size_; }

    mutable std::mutex lock_;
    const uint64_t size_;
    const int64_t block_;
    uint64_t next_ = 0;
    std::vector<Range> retry_;
    uint64_t done_ = 0;
    std::optional<uint64_t> end_;
};

} // namespace kol

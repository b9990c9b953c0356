#pragma once
// The shared bookkeeping of one download of known size: the ranges still to read, handed out to
// the concurrent readers, and the bytes written so far.

#include "platform/Error.h"

#include <cerrno>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace kol {

// A local write that found the disk full: its own error, so callers can tell the user to make
// room rather than report a fault.
class DiskFullError : public FileError {
public:
    explicit DiskFullError(const QString& path) : FileError(ENOSPC, path) {}
};

class DownloadState {
public:
    struct Range {
        uint64_t offset = 0;
        int64_t length = 0;
        bool operator==(const Range&) const = default;
    };
    using Progress = std::function<void(uint64_t done, std::optional<uint64_t> total)>;

    DownloadState(uint64_t size, int64_t block);

    // The next range to read: the most recently added retry range first, then the next block.
    std::optional<Range> nextRange();
    // A short read left the tail of a range unread.
    void addRetry(Range range);
    // The server reported end of file at this offset (the file is shorter than announced).
    void endedAt(uint64_t offset);
    // `count` more bytes are written; reports the new total to `progress` while still holding the
    // lock, so reports are serialised and never go backwards.
    void landed(uint64_t count, const Progress& progress);

    // How many readers one pass runs: one per block and retry range, at most `window`.
    int workersForPass(int window) const;
    size_t retryCount() const;
    uint64_t done() const;
    // Where the local file must end: the announced size, or the first end of file met, so that
    // it never holds a stretch the server did not send.
    uint64_t completeLength() const;

private:
    mutable std::mutex lock_;
    const uint64_t size_;
    const int64_t block_;
    uint64_t next_ = 0;
    std::vector<Range> retry_;
    uint64_t done_ = 0;
    std::optional<uint64_t> end_;
};

} // namespace kol

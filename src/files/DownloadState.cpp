#include "files/DownloadState.h"

#include "files/SFTPClient.h"
#include "platform/Cancelled.h"
#include "platform/Quarantine.h"

#include <QFileInfo>
#include <QUuid>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <algorithm>

namespace kol {

DownloadState::DownloadState(uint64_t size, int64_t block) : size_(size), block_(block) {}

std::optional<DownloadState::Range> DownloadState::nextRange()
{
    std::lock_guard guard(lock_);
    if (!retry_.empty()) {
        const Range range = retry_.back();
        retry_.pop_back();
        return range;
    }
    if (next_ < size_ && block_ > 0) {
        const Range range{next_, int64_t(std::min<uint64_t>(size_ - next_, uint64_t(block_)))};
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
    end_ = end_ ? std::min(*end_, offset) : offset;
}

void DownloadState::landed(uint64_t count, const Progress& progress)
{
    std::lock_guard guard(lock_);
    done_ += count;
    if (progress)
        progress(done_, size_);
}

int DownloadState::workersForPass(int window) const
{
    std::lock_guard guard(lock_);
    const uint64_t blocks = block_ > 0 ? (size_ + uint64_t(block_) - 1) / uint64_t(block_) : 0;
    const uint64_t wanted = blocks + retry_.size();
    return int(std::min<uint64_t>(wanted, uint64_t(std::max(window, 0))));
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
    return end_ ? std::min(*end_, size_) : size_;
}

} // namespace kol

// The pipelined download of SFTPClient. The remote file is read by concurrent readers, each with
// one READ outstanding and each writing its block straight to its offset in the local file.
//
// The data goes to a temporary file beside the target, which takes the target's place only once
// every byte has landed: a download that fails or is cancelled leaves a file already at the
// target as it was. A remote file that ends before its announced size is cut where the data
// ended, so the result never holds a stretch the server did not send.

namespace kol {

namespace {

void checkStop(const std::stop_token& stop)
{
    if (stop.stop_requested())
        throw Cancelled();
}

// Writes every byte at `offset`, through partial and interrupted writes.
void writeAt(int fd, const uint8_t* data, size_t count, uint64_t offset, const QString& path)
{
    while (count > 0) {
        const ssize_t n = ::pwrite(fd, data, count, off_t(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == ENOSPC)
                throw DiskFullError(path);
            throw FileError(errno, path);
        }
        data += n;
        count -= size_t(n);
        offset += uint64_t(n);
    }
}

// The temporary file a download fills, beside its target.
class PartFile {
public:
    explicit PartFile(const QString& target) : target_(target)
    {
        const QFileInfo info(target);
        struct stat st {};
        const QByteArray native = QFile::encodeName(target);
        if (::stat(native.constData(), &st) == 0) {
            if (S_ISDIR(st.st_mode))
                throw SFTPError::status(3, QStringLiteral("création impossible"), target);
            if (S_ISREG(st.st_mode))
                keepMode_ = st.st_mode & 0777;
        }
        path_ = info.absolutePath() + QStringLiteral("/.kol-")
            + QUuid::createUuid().toString(QUuid::WithoutBraces).left(12).toLower() + QStringLiteral(".part");
        try {
            fd_ = SFTPClient::openLocalForWriting(path_);
        } catch (const SFTPError& e) {
            // The user asked for the target; the temporary name means nothing to them.
            if (e.kind() == SFTPError::Kind::status)
                throw SFTPError::status(e.code(), e.serverMessage(), target);
            throw;
        }
    }
    ~PartFile() { discard(); }
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    int fd() const { return fd_; }
    const QString& path() const { return path_; }

    // Cuts the file at `length`, gives it its final mode and puts it in the target's place.
    void commit(uint64_t length)
    {
        const QByteArray native = QFile::encodeName(path_);
        if (::ftruncate(fd_, off_t(length)) != 0)
            throw FileError(errno, target_);
        if (keepMode_)
            (void)::fchmod(fd_, *keepMode_);
        else
            SFTPClient::setFinalLocalMode(fd_);
        const int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0 && errno != EINTR) {
            const int code = errno;
            discard();
            throw code == ENOSPC ? DiskFullError(target_) : FileError(code, target_);
        }
        if (::rename(native.constData(), QFile::encodeName(target_).constData()) != 0) {
            const int code = errno;
            discard();
            throw FileError(code, target_);
        }
        path_.clear();
    }

    // Closes and removes the temporary file; never fails.
    void discard()
    {
        if (fd_ >= 0)
            ::close(std::exchange(fd_, -1));
        if (!path_.isEmpty())
            ::unlink(QFile::encodeName(std::exchange(path_, QString())).constData());
    }

private:
    QString target_;
    QString path_;
    int fd_ = -1;
    std::optional<mode_t> keepMode_;
};

void readRanges(SFTPClient& client, const Bytes& handle, DownloadState& state, int fd, const QString& local,
                const ProgressHandler& progress, const std::stop_token& stop)
{
    ByteBudget& budget = client.inFlight();
    while (const std::optional<DownloadState::Range> range = state.nextRange()) {
        checkStop(stop);
        budget.acquire(range->length, stop);
        std::optional<Bytes> data;
        try {
            data = client.read(handle, range->offset, uint32_t(range->length), stop);
            if (!data || data->empty()) {
                // The file ended before its announced size: this range is dropped, not retried.
                state.endedAt(range->offset);
                budget.release(range->length);
                continue;
            }
            writeAt(fd, data->data(), data->size(), range->offset, local);
        } catch (...) {
            budget.release(range->length);
            throw;
        }
        const int64_t count = int64_t(data->size());
        if (count < range->length)
            state.addRetry({range->offset + uint64_t(count), range->length - count});
        state.landed(uint64_t(count), progress);
        data.reset();
        budget.release(range->length);
    }
}

// Reads a file of known size with up to `readWindow` concurrent readers; returns the length the
// local file must have.
uint64_t downloadKnownSize(SFTPClient& client, const Bytes& handle, uint64_t size, int fd, const QString& local,
                           const ProgressHandler& progress, const std::stop_token& stop)
{
    DownloadState state(size, client.limits().readBlock);
    for (;;) {
        const int workers = state.workersForPass(client.limits().readWindow);
        if (workers == 0)
            break;
        std::mutex errorLock;
        std::exception_ptr firstError;
        {
            std::vector<std::jthread> pass;
            pass.reserve(size_t(workers));
            for (int i = 0; i < workers; ++i) {
                pass.emplace_back([&] {
                    try {
                        readRanges(client, handle, state, fd, local, progress, stop);
                    } catch (...) {
                        std::lock_guard guard(errorLock);
                        if (!firstError)
                            firstError = std::current_exception();
                    }
                });
            }
        } // every reader has ended here
        if (firstError)
            std::rethrow_exception(firstError);
        if (state.retryCount() == 0)
            break;
    }
    return state.completeLength();
}

// Block after block, for a file whose size the server did not give.
uint64_t downloadSequentially(SFTPClient& client, const Bytes& handle, int fd, const QString& local,
                              const ProgressHandler& progress, std::optional<uint64_t> maxBytes,
                              const std::stop_token& stop)
{
    uint64_t done = 0;
    for (;;) {
        const std::optional<Bytes> data = client.read(handle, done, uint32_t(client.limits().readBlock), stop);
        if (!data || data->empty())
            return done;
        checkStop(stop);
        const uint64_t newDone = done + data->size();
        if (maxBytes && newDone > *maxBytes)
            throw RemoteFileError::tooLarge(newDone, *maxBytes);
        writeAt(fd, data->data(), data->size(), done, local);
        if (progress)
            progress(newDone, std::nullopt);
        done = newDone;
    }
}

} // namespace

void SFTPClient::download(const QString& remote, const QString& local, const ProgressHandler& progress,
                          std::stop_token stop)
{
    download(remote, local, progress, std::nullopt, stop);
}

void SFTPClient::download(const QString& remote, const QString& local, const ProgressHandler& progress,
                          std::optional<uint64_t> maxBytes, std::stop_token stop)
{
    std::optional<uint64_t> size;
    try {
        size = stat(remote, true, stop).size;
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception&) {
        // Without attributes the file is still copied, block after block, without a total.
    }
    if (size && maxBytes && *size > *maxBytes)
        throw RemoteFileError::tooLarge(*size, *maxBytes);

    PartFile part(local);
    const Bytes handle = openFile(remote, openRead, std::nullopt, stop);
    uint64_t length = 0;
    try {
        length = size ? downloadKnownSize(*this, handle, *size, part.fd(), local, progress, stop)
                      : downloadSequentially(*this, handle, part.fd(), local, progress, maxBytes, stop);
    } catch (...) {
        closeQuietly(handle);
        throw;
    }
    closeQuietly(handle);
    part.commit(length);
    Quarantine::mark(local);
}

} // namespace kol

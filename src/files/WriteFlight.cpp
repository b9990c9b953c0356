#include "files/WriteFlight.h"

// The pipelined upload of SFTPClient. A new destination is created exclusively and written in
// place; an existing one is never written in place: the data goes to a hidden temporary file
// beside it, which takes its place with one rename. WRITE requests go out without waiting for
// each reply, at most `writeWindow` of them per upload, within the client's byte budget.
//
// The temporary file is created readable by its owner only and gets its final mode once the data
// is written, so the content of a private file is never readable by others meanwhile.

#include "files/SFTPPath.h"
#include "platform/Cancelled.h"

#include <QFile>
#include <QUuid>
#include <fcntl.h>
#include <memory>
#include <stop_token>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace kol {

std::vector<uint32_t> WriteFlight::abort(std::exception_ptr error)
{
    std::lock_guard guard(lock_);
    if (!failure_)
        failure_ = std::move(error);
    return ids_;
}

void WriteFlight::started()
{
    std::lock_guard guard(lock_);
    ++outstanding_;
}

void WriteFlight::sent(uint32_t id)
{
    std::lock_guard guard(lock_);
    ids_.push_back(id);
}

void WriteFlight::finish(uint64_t count, SFTPClient::Reply reply)
{
    std::exception_ptr error = reply.error;
    if (!error) {
        try {
            SFTPClient::Response response = reply.take();
            SFTPClient::expectOK(response, std::nullopt);
        } catch (...) {
            error = std::current_exception();
        }
    }
    std::lock_guard guard(lock_);
    if (error) {
        if (!failure_)
            failure_ = error;
    } else {
        done_ += count;
    }
    if (--outstanding_ == 0)
        drained_.notify_all();
}

void WriteFlight::waitDrained()
{
    std::unique_lock guard(lock_);
    drained_.wait(guard, [this] { return outstanding_ == 0; });
}

std::exception_ptr WriteFlight::failure() const
{
    std::lock_guard guard(lock_);
    return failure_;
}

std::optional<uint64_t> WriteFlight::takeReport()
{
    std::lock_guard guard(lock_);
    if (reported_ >= done_)
        return std::nullopt;
    reported_ = done_;
    return done_;
}

namespace {

constexpr uint32_t kCreateExclusive = SFTPClient::openWrite | SFTPClient::openCreate | SFTPClient::openExclusive;
constexpr uint32_t kPrivateMode = 0600;

struct LocalFile {
    int fd = -1;
    std::optional<uint64_t> size;
    uint32_t permissions = 0644;
    std::optional<double> modified;

    explicit LocalFile(const QString& path)
    {
        const QByteArray native = QFile::encodeName(path);
        fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            throw FileError(errno, path);
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            const int code = errno;
            ::close(fd);
            throw FileError(code, path);
        }
        if (S_ISREG(st.st_mode))
            size = uint64_t(st.st_size);
        permissions = st.st_mode & 07777;
        modified = double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
    }
    ~LocalFile() { ::close(fd); }
    LocalFile(const LocalFile&) = delete;
    LocalFile& operator=(const LocalFile&) = delete;
};

// Sends the whole local file as pipelined WRITEs; returns when every WRITE has had its reply.
void pipelineWrite(SFTPClient& client, const Bytes& handle, const LocalFile& file, const QString& local,
                   const ProgressHandler& progress, const std::stop_token& stop)
{
    const int64_t block = client.limits().writeBlock;
    auto window = std::make_shared<ByteBudget>(client.limits().writeWindow);
    auto flight = std::make_shared<WriteFlight>();
    ByteBudget& budget = client.inFlight();

    auto report = [&] {
        if (const std::optional<uint64_t> done = flight->takeReport(); done && progress)
            progress(*done, file.size);
    };
    {
        // A cancelled upload answers its pending WRITEs at once instead of waiting for them.
        std::stop_callback onStop(stop, [&client, flight] {
            const std::vector<uint32_t> ids = flight->abort(std::make_exception_ptr(Cancelled()));
            client.abandon(ids);
        });

        uint64_t offset = 0;
        for (;;) {
            report();
            if (stop.stop_requested()) {
                flight->abort(std::make_exception_ptr(Cancelled()));
                break;
            }
            if (flight->failure())
                break;
            int64_t chunk = block;
            if (file.size) {
                if (offset >= *file.size)
                    break;
                chunk = int64_t(std::min<uint64_t>(*file.size - offset, uint64_t(block)));
            }
            try {
                window->acquire(1, stop);
            } catch (...) {
                flight->abort(std::current_exception());
                break;
            }
            try {
                budget.acquire(chunk, stop);
            } catch (...) {
                window->release(1);
                flight->abort(std::current_exception());
                break;
            }
            Bytes data;
            try {
                data = SFTPClient::readBlock(file.fd, offset, size_t(chunk));
            } catch (const std::system_error& e) {
                window->release(1);
                budget.release(chunk);
                flight->abort(std::make_exception_ptr(FileError(e.code().value(), local)));
                break;
            }
            if (data.empty()) {
                window->release(1);
                budget.release(chunk);
                break;
            }
            const uint64_t count = data.size();
            flight->started();
            try {
                client.requestAsync(
                    SFTPPacketType::write,
                    [&](SFTPWriter& w) {
                        w.data(handle);
                        w.u64(offset);
                        w.data(data);
                    },
                    [&budget, window, flight, chunk, count](SFTPClient::Reply reply) {
                        budget.release(chunk);
                        window->release(1);
                        flight->finish(count, std::move(reply));
                    },
                    [flight](uint32_t id) { flight->sent(id); });
            } catch (...) {
                // The client has ended: nothing was sent.
                window->release(1);
                budget.release(chunk);
                flight->finish(count, SFTPClient::Reply{std::nullopt, std::current_exception()});
            }
            offset += count;
            if (int64_t(count) < chunk)
                break; // the file ended early
        }
        if (flight->failure())
            client.abandon(flight->abort(std::make_exception_ptr(Cancelled())));
        flight->waitDrained();
    }
    if (const std::exception_ptr failure = flight->failure())
        std::rethrow_exception(failure);
    report();
}

void writeContent(SFTPClient& client, const Bytes& handle, const LocalFile& file, const QString& local,
                  const ProgressHandler& progress, const std::stop_token& stop)
{
    try {
        pipelineWrite(client, handle, file, local, progress, stop);
    } catch (...) {
        client.closeQuietly(handle);
        throw;
    }
    try {
        client.closeHandle(handle, stop);
    } catch (...) {
        client.closeQuietly(handle);
        throw;
    }
}

QString parentOf(QString target)
{
    if (target == QStringLiteral("/"))
        return target;
    if (target.endsWith(QLatin1Char('/')))
        target.chop(1);
    const qsizetype slash = target.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QStringLiteral(".");
    if (slash == 0)
        return QStringLiteral("/");
    return target.left(slash);
}

SFTPError directoryThere(const QString& to)
{
    return SFTPError::status(4, QStringLiteral("existe déjà (c'est un dossier)"), to);
}

} // namespace

void SFTPClient::upload(const QString& local, const QString& remote, const ProgressHandler& progress,
                        std::stop_token stop)
{
    const LocalFile file(local);
    const uint32_t mode = file.permissions & 0777;

    // A new destination: created exclusively and written in place.
    std::optional<Bytes> direct;
    try {
        direct = openFile(remote, kCreateExclusive, mode, stop);
    } catch (const std::exception&) {
        // Something is there already (or the creation failed for another reason): look below.
    }
    if (direct) {
        try {
            writeContent(*this, *direct, file, local, progress, stop);
        } catch (...) {
            discard(remote);
            throw;
        }
        if (file.modified) {
            try {
                setTimes(remote, *file.modified, stop);
            } catch (const std::exception&) {
            }
        }
        return;
    }

    // An existing destination: find the file to replace and the mode it keeps.
    QString target = remote;
    std::optional<SFTPAttributes> existing;
    std::optional<SFTPAttributes> there;
    try {
        there = stat(remote, false, stop);
    } catch (const SFTPError&) {
        // Unknown: replace what is at the path, without copying a mode.
    }
    if (there && there->isDirectory())
        throw directoryThere(remote);
    if (there && there->isSymlink()) {
        // A link is followed to the file it names; a link that cannot be resolved is itself
        // replaced by a regular file.
        existing = there;
        std::optional<QString> real;
        try {
            real = realPath(remote, stop);
        } catch (const SFTPError&) {
        }
        if (real) {
            target = *real;
            existing.reset();
            try {
                existing = stat(*real, true, stop);
            } catch (const SFTPError&) {
            }
            if (existing && existing->isDirectory())
                throw directoryThere(remote);
        }
    } else {
        existing = there;
    }

    // The final mode, given only once the data is written: the old file's bits (special bits
    // included) when it was a regular file, else the local file's.
    uint32_t finalMode = mode;
    if (existing && existing->isRegularFile())
        finalMode = existing->permissions.value_or(mode) & 07777;

    const QString temporary = SFTPPath::join(parentOf(target), QStringLiteral(".kol-")
        + QUuid::createUuid().toString(QUuid::WithoutBraces).left(12).toLower() + QStringLiteral(".part"));
    const Bytes handle = openFile(temporary, kCreateExclusive, kPrivateMode, stop);
    try {
        writeContent(*this, handle, file, local, progress, stop);
    } catch (...) {
        discard(temporary);
        throw;
    }
    try {
        setPermissions(temporary, finalMode, stop);
    } catch (const std::exception&) {
    }
    if (file.modified) {
        try {
            setTimes(temporary, *file.modified, stop);
        } catch (const std::exception&) {
        }
    }
    try {
        renameReplacing(temporary, target, stop);
    } catch (...) {
        discard(temporary);
        throw;
    }
}

} // namespace kol

// Reply decoders shared by the operations and the transfers, and the local file blocks.
#include "files/SFTPClient.h"
#include "files/SFTPPath.h"

#include <QFile>
#include <atomic>
#include <chrono>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace kol {

namespace {

// Code and message of a STATUS reply; a message that cannot be read is empty.
std::pair<uint32_t, QString> readStatus(SFTPReader& reader)
{
    const uint32_t code = reader.u32();
    QString message;
    try {
        message = reader.text();
    } catch (const SFTPError&) {
    }
    return {code, message};
}

// Read without changing it: umask(2) cannot be queried without a window where other threads
// would create files with the wrong mask.
mode_t readProcessUmask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint value = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return mode_t(value);
            }
        }
    }
    return 022;
}

// The kernel writes the whole status text for each read, which costs more than the rest of a
// small file's download: the mask is read again at most once a second.
mode_t processUmask()
{
    static std::atomic<int64_t> readAt{-1};
    static std::atomic<mode_t> mask{022};
    const int64_t now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    const int64_t last = readAt.load(std::memory_order_acquire);
    if (last < 0 || now - last >= 1000) {
        mask.store(readProcessUmask(), std::memory_order_relaxed);
        readAt.store(now, std::memory_order_release);
    }
    return mask.load(std::memory_order_relaxed);
}

} // namespace

SFTPError SFTPClient::statusError(Response& response, const std::optional<QString>& path)
{
    auto [code, message] = readStatus(response.reader);
    return SFTPError::status(code, message, path);
}

SFTPError SFTPClient::unexpected(SFTPPacketType type)
{
    return SFTPError::protocolError(QStringLiteral("réponse inattendue (") + toString(type) + QLatin1Char(')'));
}

Bytes SFTPClient::handle(Response& response, const std::optional<QString>& path)
{
    switch (response.type) {
    case SFTPPacketType::handle:
        return response.reader.data();
    case SFTPPacketType::status:
        throw statusError(response, path);
    default:
        throw unexpected(response.type);
    }
}

void SFTPClient::expectOK(Response& response, const std::optional<QString>& path)
{
    if (response.type != SFTPPacketType::status)
        throw unexpected(response.type);
    auto [code, message] = readStatus(response.reader);
    if (code != 0)
        throw SFTPError::status(code, message, path);
}

std::vector<SFTPEntry> SFTPClient::names(Response& response, const std::optional<QString>& path, bool listing)
{
    switch (response.type) {
    case SFTPPacketType::name:
        break;
    case SFTPPacketType::status:
        throw statusError(response, path);
    default:
        throw unexpected(response.type);
    }
    const uint32_t count = response.reader.u32();
    std::vector<SFTPEntry> entries;
    // Every entry takes at least 12 bytes, so a count cannot make us reserve more than the packet holds.
    entries.reserve(std::min<size_t>(count, response.reader.remaining() / 12));
    for (uint32_t i = 0; i < count; ++i) {
        SFTPEntry entry;
        entry.name = response.reader.text();
        entry.longName = response.reader.text();
        entry.attributes = response.reader.attributes();
        if (listing && !SFTPPath::isSafeName(entry.name))
            continue;
        entries.push_back(std::move(entry));
    }
    return entries;
}

Bytes SFTPClient::readBlock(int fd, uint64_t offset, size_t count)
{
    Bytes block(count);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd, block.data() + done, count - done, off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw std::system_error(errno, std::generic_category(), "pread");
        if (n == 0)
            break;
        done += size_t(n);
    }
    block.resize(done);
    return block;
}

int SFTPClient::openLocalForWriting(const QString& localPath)
{
    const QByteArray path = localPath.toLocal8Bit();
    auto refused = [&] {
        return SFTPError::status(3, QStringLiteral("création impossible"), localPath);
    };
    // Replace what is there, but never write through a symbolic link planted at the path: the
    // link itself is removed, and the new file is created exclusively. Most paths are free (the
    // hidden temporary names of downloads): those are created at the first try.
    const int first = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (first >= 0)
        return first;
    struct stat st {};
    if (::lstat(path.constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            throw refused();
        if (::unlink(path.constData()) != 0 && errno != ENOENT)
            throw refused();
    }
    int fd;
    do {
        fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        throw refused();
    return fd;
}

void SFTPClient::setFinalLocalMode(int fd)
{
    ::fchmod(fd, 0666 & ~processUmask());
}

} // namespace kol

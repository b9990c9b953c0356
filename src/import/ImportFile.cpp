/*
 * Reads a user's file into memory under a size cap, and replaces a document through a temporary
 * file. On the read side readText calls readRegular, which calls openRegular and then works on
 * that one descriptor, so the checks and the bytes concern the same file even if the path changes
 * meanwhile. System call failures become FileError carrying errno and the path the caller gave.
 */
#include "import/ImportFile.h"

#include "platform/Error.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kol::ImportFile {

namespace {

// Closes its descriptor on every exit, exceptions included; -1 means there is nothing to close.
struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

OpenFile::~OpenFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

OpenFile openRegular(const QString& path)
{
    // Non-blocking so that opening a FIFO returns at once; it is refused just below.
    OpenFile file(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.fd_ < 0)
        throw FileError(errno, path);
    struct stat info {};
    if (::fstat(file.fd_, &info) != 0)
        throw FileError(errno, path);
    // A read-only open succeeds on a directory, so the refusal has to come from the mode.
    if (S_ISDIR(info.st_mode))
        throw FileError(EISDIR, path);
    if (!S_ISREG(info.st_mode))
        throw Error(QCoreApplication::translate("ImportFile", "« %1 » n'est pas un fichier ordinaire.")
                        .arg(QFileInfo(path).fileName()));
    // Reads of a regular file never block; the flag only mattered for opening.
    ::fcntl(file.fd_, F_SETFL, ::fcntl(file.fd_, F_GETFL) & ~O_NONBLOCK);
    file.size_ = info.st_size;
    return file;
}

std::optional<QByteArray> readRegular(const QString& path, qint64 cap)
{
    const OpenFile file = openRegular(path);
    if (file.size() > cap)
        return std::nullopt;
    QByteArray bytes;
    bytes.reserve(qsizetype(file.size()));
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(file.fd(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw FileError(errno, path);
        }
        if (got == 0)
            break;
        // Tested before appending, so the result never passes the cap; a file of exactly `cap`
        // bytes is still accepted.
        if (bytes.size() + got > cap)
            return std::nullopt;
        bytes.append(buffer, got);
    }
    return bytes;
}

QByteArray readText(const QString& path)
{
    auto bytes = readRegular(path, kTextCap);
    if (!bytes)
        throw Error(QCoreApplication::translate("ImportFile", "Ce fichier est trop volumineux pour être importé."));
    return *bytes;
}

void writeDocument(const QString& path, const QByteArray& bytes)
{
    const QFileInfo target(path);
    // In the target's own folder, because rename cannot cross file systems.
    const QString temporary = target.absolutePath() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".")
                              + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".tmp");
    const QByteArray native = QFile::encodeName(temporary);
    Fd file;
    // 0666 before the umask: the permissions of any file the user creates.
    file.fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (file.fd < 0)
        throw FileError(errno, path);
    // The code arrives by value, so unlink cannot change the errno being reported.
    auto fail = [&](int code) {
        ::unlink(native.constData());
        throw FileError(code, path);
    };
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t put = ::write(file.fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            fail(errno);
        }
        written += put;
    }
    // Flushed before the rename, so the final name is not given to data still waiting to reach the
    // disk.
    if (::fsync(file.fd) != 0)
        fail(errno);
    ::close(file.fd);
    // Keeps the destructor from closing the same number a second time, when another thread may
    // already have reused it.
    file.fd = -1;
    if (::rename(native.constData(), QFile::encodeName(path).constData()) != 0)
        fail(errno);
}

} // namespace kol::ImportFile

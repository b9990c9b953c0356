#pragma once
// The local side of SFTP transfers: the file an upload reads (opened once, its facts read once),
// and the hidden temporary file beside a download's target that the data lands in, put in the
// target's place only once every byte has arrived, so that a download that fails or is
// cancelled leaves a file already at the target as it was.

#include "files/SFTPClient.h"
#include "files/SFTPPath.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace kol {

// A local file to upload: open for reading, with its size (none when it says it is empty),
// permission bits and modification time. Anything but a regular file is refused.
struct LocalFile {
    int fd = -1;
    std::optional<uint64_t> size;
    uint32_t permissions = 0644;
    std::optional<double> modified;

    explicit LocalFile(const QString& path)
    {
        const QByteArray native = QFile::encodeName(path);
        // Without O_NONBLOCK, opening a pipe waits for a writer, past any cancellation.
        fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            throw FileError(errno, path);
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            const int code = errno;
            ::close(fd);
            throw FileError(code, path);
        }
        if (!S_ISREG(st.st_mode)) {
            ::close(fd);
            throw SpecialFileError(path);
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        // A file that says it is empty (those of /proc) is read to its end all the same.
        if (st.st_size > 0)
            size = uint64_t(st.st_size);
        permissions = st.st_mode & 07777;
        modified = double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
    }
    ~LocalFile() { ::close(fd); }
    LocalFile(const LocalFile&) = delete;
    LocalFile& operator=(const LocalFile&) = delete;
};

// Writes every byte at `offset`, through partial and interrupted writes.
inline void writeAt(int fd, const uint8_t* data, size_t count, uint64_t offset, const QString& path)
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
        struct stat st {};
        if (::stat(QFile::encodeName(target).constData(), &st) == 0) {
            if (S_ISDIR(st.st_mode))
                throw SFTPError::status(3, QStringLiteral("création impossible"), target);
            if (S_ISREG(st.st_mode))
                keepMode_ = st.st_mode & 0777;
        }
        const QString folder = QFileInfo(target).absolutePath();
        path_ = folder + QLatin1Char('/') + SFTPPath::temporaryName();
        try {
            fd_ = SFTPClient::openLocalForWriting(path_);
        } catch (const SFTPError& e) {
            if (e.kind() != SFTPError::Kind::status)
                throw;
            // The user asked for the target, which may well be writable: say that the folder is
            // what refuses, never fall back to writing the target in place.
            if (::faccessat(AT_FDCWD, QFile::encodeName(folder).constData(), W_OK, AT_EACCESS) != 0)
                throw SFTPError::status(4, QStringLiteral("impossible de créer le fichier temporaire du téléchargement : "
                                                          "le dossier est protégé en écriture"),
                                        target);
            throw SFTPError::status(e.code(), e.serverMessage(), target);
        }
    }
    ~PartFile() { discard(); }
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    int fd() const { return fd_; }

    // Cuts the file at `length`, gives it its final mode and puts it in the target's place.
    void commit(uint64_t length)
    {
        // Cutting a file to the length it already has still costs the file system a truncation.
        struct stat st {};
        if ((::fstat(fd_, &st) != 0 || uint64_t(st.st_size) != length) && ::ftruncate(fd_, off_t(length)) != 0)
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
        if (::rename(QFile::encodeName(path_).constData(), QFile::encodeName(target_).constData()) != 0) {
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

} // namespace kol

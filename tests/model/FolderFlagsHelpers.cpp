/*
 * Locks or unlocks a folder by the effective user: root goes through the inode flags, others
 * through chmod. A locked folder cannot be emptied, so each lock needs its unlock before clean-up.
 */
#include "FolderFlags.h"

#include <QFile>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kol::test {

namespace {

bool setImmutable(const QByteArray& path, bool on)
{
    int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        // The ioctl writes the whole set of flags, so the others are read first and kept.
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

} // namespace

bool lockFolder(const QString& path, bool on)
{
    const QByteArray native = QFile::encodeName(path);
    if (::geteuid() == 0)
        return setImmutable(native, on);
    return ::chmod(native.constData(), on ? 0500 : 0700) == 0;
}

} // namespace kol::test

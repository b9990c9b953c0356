/*
 * Mounts a tmpfs of limited size on a folder; the stored path and the mounted flag tell the
 * destructor what to undo.
 */
#include "peers/SmallDisk.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>

namespace kol::test {

bool SmallDisk::mount(const QString& folder, int kib)
{
    path_ = folder;
    if (!QDir().mkpath(folder)) {
        error_ = QStringLiteral("dossier impossible à créer : ") + folder;
        return false;
    }
    // For 512 this gives "size=512k,mode=0777".
    const QByteArray options = "size=" + QByteArray::number(kib) + "k,mode=0777";
    if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) != 0) {
        error_ = QStringLiteral("tmpfs non monté : ") + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    mounted_ = true;
    return true;
}

SmallDisk::~SmallDisk()
{
    // A detached mount leaves the folder at once, even with files still open on it, so the rmdir
    // below can work.
    if (mounted_)
        ::umount2(QFile::encodeName(path_).constData(), MNT_DETACH);
    if (!path_.isEmpty())
        QDir().rmdir(path_);
}

} // namespace kol::test

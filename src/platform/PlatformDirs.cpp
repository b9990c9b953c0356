#include "platform/PlatformDirs.h"

#include <QDir>
#include <QStandardPaths>
#include <cstdlib>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace kol::PlatformDirs {

static const char* const kProduct = "Kolvenmark";

QString applicationData()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).filePath(kProduct);
}

QString caches()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)).filePath(kProduct);
}

QString settingsFile()
{
    QDir config(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    return config.filePath(QStringLiteral("Kolvenmark/Kolvenmark.conf"));
}

static bool isPrivateFolderOfOurs(const QByteArray& path)
{
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

QString runtimeFolder()
{
    QByteArray xdg = qgetenv("XDG_RUNTIME_DIR");
    if (!xdg.isEmpty() && isPrivateFolderOfOurs(xdg))
        return QString::fromLocal8Bit(xdg);
    static std::mutex lock;
    static QString made;
    std::lock_guard guard(lock);
    if (!made.isEmpty() && isPrivateFolderOfOurs(made.toLocal8Bit()))
        return made;
    QByteArray tmp = qgetenv("TMPDIR");
    if (tmp.isEmpty())
        tmp = "/tmp";
    QByteArray templ = tmp + "/kolvenmark-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr)
        return {};
    made = QString::fromLocal8Bit(templ);
    return made;
}

} // namespace kol::PlatformDirs

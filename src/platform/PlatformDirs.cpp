/*
 * Works out where the program keeps its files and expands "~" in paths. The first three functions
 * only compose names from the standard locations; runtimeFolder() may create a folder, which it
 * remembers for the process.
 */
#include "platform/PlatformDirs.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <cstdlib>
#include <mutex>
#include <pwd.h>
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

// lstat does not follow links, so a symbolic link is refused even when it leads to a private
// folder. Mode 0700 passes; 0750 leaves 050 after the mask and is refused.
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
    // Checked again at each call, because the folder may have been removed meanwhile; a new one is
    // then made.
    if (!made.isEmpty() && isPrivateFolderOfOurs(made.toLocal8Bit()))
        return made;
    QByteArray tmp = qgetenv("TMPDIR");
    if (tmp.isEmpty())
        tmp = "/tmp";
    // mkdtemp writes the chosen name over the X's in this buffer and creates the folder with mode
    // 0700.
    QByteArray templ = tmp + "/kolvenmark-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr)
        return {};
    made = QString::fromLocal8Bit(templ);
    return made;
}

QString expandHome(const QString& path, const QString& home)
{
    if (!path.startsWith(QLatin1Char('~')))
        return path;
    const qsizetype slash = path.indexOf(QLatin1Char('/'));
    // For "~bob/x" the slash is at 4, so mid(1, 3) gives "bob" and the rest is "/x". Without a
    // slash, -1 takes everything after the tilde.
    const QString name = path.mid(1, slash < 0 ? -1 : slash - 1);
    const QString rest = slash < 0 ? QString() : path.mid(slash);
    if (name.isEmpty())
        return (home.isEmpty() ? QDir::homePath() : home) + rest;
    struct passwd entry {};
    struct passwd* found = nullptr;
    QByteArray buffer(16384, Qt::Uninitialized);
    // An unknown account returns 0 with found null, hence both tests. pw_dir points into buffer,
    // which must outlive its use.
    if (::getpwnam_r(QFile::encodeName(name).constData(), &entry, buffer.data(), size_t(buffer.size()), &found) != 0
        || !found || !found->pw_dir)
        return path;
    return QFile::decodeName(found->pw_dir) + rest;
}

} // namespace kol::PlatformDirs

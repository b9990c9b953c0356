/*
 * Looks a program name up in a fixed, ordered list of folders and returns the first match as a
 * full path, or nothing.
 */
#include "launch/Executables.h"

#include <QFile>
#include <sys/stat.h>
#include <unistd.h>

namespace kol::Executables {

const QStringList& preferredFolders()
{
    static const QStringList folders = {
        QStringLiteral("/opt/homebrew/bin"), QStringLiteral("/usr/local/bin"), QStringLiteral("/usr/bin"),
        QStringLiteral("/bin"), QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"),
    };
    return folders;
}

std::optional<QString> find(const QString& name, const QStringList& folders)
{
    // A slash would let the name lead out of the listed folders, for example "../x".
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return std::nullopt;
    for (const QString& folder : folders) {
        const QString candidate = folder + QLatin1Char('/') + name;
        const QByteArray path = QFile::encodeName(candidate);
        struct stat info {};
        // stat follows symbolic links, so a link to a program counts, while a directory fails
        // S_ISREG even with its execute bit set.
        if (::stat(path.constData(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.constData(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

} // namespace kol::Executables

/*
 * Builds a private account tree below one root and rewrites the process environment to match;
 * child processes started later inherit it, and code that read a variable earlier keeps the old
 * value.
 */
#include "TestHome.h"

#include <QDir>
#include <QFile>
#include <sys/stat.h>

namespace kol::test {

void pointUserFoldersAt(const QString& root)
{
    auto point = [&](const char* name, const QString& sub) {
        const QString path = root + sub;
        QDir().mkpath(path);
        ::chmod(QFile::encodeName(path).constData(), 0700);
        qputenv(name, QFile::encodeName(path));
    };
    point("HOME", QStringLiteral("/home"));
    point("XDG_DATA_HOME", QStringLiteral("/home/.local/share"));
    point("XDG_CONFIG_HOME", QStringLiteral("/home/.config"));
    point("XDG_CACHE_HOME", QStringLiteral("/home/.cache"));
    point("XDG_STATE_HOME", QStringLiteral("/home/.local/state"));
    point("XDG_RUNTIME_DIR", QStringLiteral("/run"));
    qputenv("XDG_DATA_DIRS", "/usr/local/share:/usr/share");
    qputenv("XDG_CONFIG_DIRS", "/etc/xdg");
    qunsetenv("XDG_SESSION_TYPE");
    qunsetenv("XDG_CURRENT_DESKTOP");
    // The root itself, so temporary files made from now on land beside "/home" and "/run" and go
    // when the root is removed.
    qputenv("TMPDIR", QFile::encodeName(root));
}

} // namespace kol::test

/*
 * Prepares three module paths that fail to load for different reasons, and checks that each really
 * is in that state.
 */
#include "support/UnusableModules.h"

#include <QDir>
#include <QFile>
#include <QLibraryInfo>

namespace kol::test {

UnusableModules::UnusableModules(const QString& fileName)
    : missing(dir.filePath(fileName))
    , broken(dir.filePath(QStringLiteral("broken/") + fileName))
    , otherKind(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/imageformats/libqsvg.so"))
{
    QFile garbage(broken);
    // The order matters: open() creates the file but not its folder, so "broken" must exist first.
    ready_ = dir.isValid() && QDir().mkpath(dir.filePath(QStringLiteral("broken"))) && garbage.open(QIODevice::WriteOnly)
        && garbage.write("not a library") > 0 && QFile::exists(otherKind) && !QFile::exists(missing);
}

} // namespace kol::test

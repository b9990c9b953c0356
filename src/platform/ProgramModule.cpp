/*
 * Opens the program's module files on demand and remembers each outcome by entry name, in one
 * table behind one mutex. The table is filled by open, through openNow and modulePath, or directly
 * by provide, after which open finds the entry and loads nothing.
 */
#include "platform/ProgramModule.h"

#include "platform/LoadedLibrary.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <map>
#include <mutex>
#include <string>

namespace kol::ProgramModule {

namespace {

struct Opened {
    const void* interface = nullptr;
    QString failure;
};

std::mutex& lock()
{
    static std::mutex mutex;
    return mutex;
}

// By entry name: what was provided or opened, kept for the process.
std::map<std::string, Opened>& known()
{
    static std::map<std::string, Opened> modules;
    return modules;
}

Opened openNow(const char* fileName, const char* entry)
{
    const QString path = modulePath(QString::fromUtf8(fileName));
    if (!QFileInfo(path).isFile())
        return {nullptr, QStringLiteral("Le module %1 est introuvable.").arg(path)};
    // Never closed: what the module made lives on.
    LoadedLibrary library(QFile::encodeName(path).constData());
    const void* (*give)() = nullptr;
    library.find(give, entry);
    if (!give)
        return {nullptr, QStringLiteral("Le module %1 n'a pas pu être chargé : %2").arg(path, library.failure())};
    return {give(), {}};
}

} // namespace

QString programFolder()
{
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
}

QString modulePath(const QString& fileName)
{
    const QString program = programFolder();
    // With the program in /opt/k/bin this gives /opt/k/lib/kolvenmark/ and the file name; the ".."
    // is resolved in the text alone.
    const QString installed = QDir::cleanPath(program + QStringLiteral("/../") + QLatin1String(moduleFolder) + QLatin1Char('/') + fileName);
    if (QFileInfo(installed).isFile())
        return installed;
    const QString beside = program + QLatin1Char('/') + fileName;
    if (QFileInfo(beside).isFile())
        return beside;
    // Missing: where it belongs, for the message that names it.
    return QFileInfo(QFileInfo(installed).path()).isDir() ? installed : beside;
}

const void* open(const char* fileName, const char* entry, QString* failure)
{
    // Held while the module loads, so two threads asking at once open it once. The module's entry
    // must not call back into open, ifOpen or provide: the mutex is not recursive.
    std::lock_guard guard(lock());
    auto it = known().find(entry);
    // A failure is stored as well, so later calls repeat its message without trying the file
    // again.
    if (it == known().end())
        it = known().emplace(entry, openNow(fileName, entry)).first;
    if (failure)
        *failure = it->second.failure;
    return it->second.interface;
}

const void* ifOpen(const char* entry)
{
    std::lock_guard guard(lock());
    const auto it = known().find(entry);
    return it == known().end() ? nullptr : it->second.interface;
}

void provide(const char* entry, const void* interface)
{
    std::lock_guard guard(lock());
    known()[entry] = Opened{interface, {}};
}

} // namespace kol::ProgramModule

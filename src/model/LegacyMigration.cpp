#include "model/LegacyMigration.h"

#include "platform/SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <sys/stat.h>

namespace kol::LegacyMigration {

namespace {

QByteArray native(const QString& path) { return QFile::encodeName(path); }

bool existsAt(const QString& path)
{
    struct stat st {};
    return ::lstat(native(path).constData(), &st) == 0;
}

// The earlier product name of a domain: its last dot-separated part, capitalised.
QString productOf(const QString& domain)
{
    QString last = domain.section(QLatin1Char('.'), -1);
    if (!last.isEmpty())
        last[0] = last[0].toUpper();
    return last;
}

// Copies a folder tree. Folders are made private and files readable by the owner only: they are
// application data from now on. Symbolic links are copied as links, never followed.
bool copyTree(const QString& from, const QString& to)
{
    if (::mkdir(native(to).constData(), 0700) != 0)
        return false;
    ::chmod(native(to).constData(), 0700);
    const QFileInfoList entries =
        QDir(from).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        const QString target = to + QLatin1Char('/') + entry.fileName();
        if (entry.isSymLink()) {
            if (!QFile::link(entry.symLinkTarget(), target))
                return false;
        } else if (entry.isDir()) {
            if (!copyTree(entry.filePath(), target))
                return false;
        } else {
            if (!QFile::copy(entry.filePath(), target))
                return false;
            ::chmod(native(target).constData(), 0600);
        }
    }
    return true;
}

} // namespace

const QStringList& oldSupportNames()
{
    static const QStringList names = {QStringLiteral("Ostrandine"), QStringLiteral("Morvane")};
    return names;
}

const QStringList& oldDefaultsDomains()
{
    static const QStringList domains = {QStringLiteral("com.halberwick.ostrandine"), QStringLiteral("com.halberwick.morvane")};
    return domains;
}

const QStringList& oldKeychainServices()
{
    static const QStringList services = {QStringLiteral("Ostrandine Identifiants"), QStringLiteral("Morvane Identifiants")};
    return services;
}

const QStringList& oldRDPKeychainServices()
{
    static const QStringList services = {QStringLiteral("Ostrandine RDP")};
    return services;
}

QString oldSettingsFile(const QString& domain, const QString& configBase)
{
    const QString product = productOf(domain);
    return QDir(configBase).filePath(product + QLatin1Char('/') + product + QLatin1String(".conf"));
}

std::optional<QVariantMap> readOldDomain(const QString& domain, const QString& configBase)
{
    const QString path = oldSettingsFile(domain, configBase);
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    QSettings old(path, QSettings::IniFormat);
    QVariantMap values;
    for (const QString& key : old.allKeys())
        values.insert(key, old.value(key));
    return values;
}

void copyDefaults(const std::optional<QVariantMap>& old, SettingsStore& into)
{
    const QString flag = QString::fromLatin1(migratedFlag);
    if (into.storedBool(flag) == true)
        return;
    if (!old)
        return;
    const QStringList current = into.storedKeys();
    // The flag goes first, so the next earlier domain sees it and is skipped.
    into.setValue(flag, true);
    for (auto it = old->begin(); it != old->end(); ++it)
        if (!current.contains(it.key()))
            into.setValue(it.key(), it.value());
}

void run(const QString& dataBase, const QString& configBase, SettingsStore& settings)
{
    const QString current = QDir(dataBase).filePath(QStringLiteral("Kolvenmark"));
    for (const QString& name : oldSupportNames()) {
        const QString old = QDir(dataBase).filePath(name);
        if (!QFileInfo(old + QLatin1String("/sessions.json")).exists())
            continue;
        if (existsAt(current))
            continue;
        // A copy that fails half-way is left as it is: the next name is not tried over it.
        if (copyTree(old, current))
            break;
    }
    for (const QString& domain : oldDefaultsDomains())
        copyDefaults(readOldDomain(domain, configBase), settings);
    settings.sync();
}

void run()
{
    SettingsStore settings;
    run(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation),
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation), settings);
}

} // namespace kol::LegacyMigration

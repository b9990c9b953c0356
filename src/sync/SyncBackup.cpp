/*
 * Saves the local collections as one JSON document and keeps a limited number of such files in a
 * folder. write() takes the name and the content from the same instant, hands both to
 * AppPaths::write and prunes only after that call returns. files() recognises backups by their
 * names alone, and prune() depends on its ascending order to delete from the front of the list.
 */
#include "sync/SyncBackup.h"

#include "credentials/CredentialStore.h"
#include "model/AppPaths.h"
#include "model/Json.h"
#include "model/SessionStore.h"
#include "terminal/macros/MacroStore.h"
#include "tunnels/TunnelManager.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <nlohmann/json.hpp>

namespace kol::SyncBackup {

namespace {

template <typename List>
nlohmann::json arrayOf(const List& records)
{
    nlohmann::json out = nlohmann::json::array();
    for (const auto& record : records)
        out.push_back(record.toJson());
    return out;
}

} // namespace

QString fileName(const QDateTime& now)
{
    const QDateTime utc = now.toUTC();
    // The milliseconds of a date before 1970 are negative and % keeps the sign: -1 gives -1, then
    // 999 after the addition and the second %. The three digits therefore never carry a minus
    // sign.
    return QStringLiteral("sauvegarde-%1-%2.json")
        .arg(utc.toString(QStringLiteral("yyyyMMdd-HHmmss")))
        .arg(int(((now.toMSecsSinceEpoch() % 1000) + 1000) % 1000), 3, 10, QLatin1Char('0'));
}

QByteArray snapshot(const SyncLocalData& data, const QDateTime& now)
{
    QStringList folders = data.sessions ? QStringList(data.sessions->folders().begin(), data.sessions->folders().end()) : QStringList();
    // Code-point order: the UTF-16 order of QString differs for characters beyond the first plane.
    std::sort(folders.begin(), folders.end(), [](const QString& a, const QString& b) { return a.toUcs4() < b.toUcs4(); });
    nlohmann::json folderArray = nlohmann::json::array();
    for (const QString& folder : folders)
        folderArray.push_back(folder.toStdString());

    // A store that is null gives an empty array rather than a missing key, so the five collections
    // appear in each snapshot.
    nlohmann::json root = nlohmann::json::object();
    root["created"] = json::dateText(now).toStdString();
    root["sessions"] = data.sessions ? arrayOf(data.sessions->sessions()) : nlohmann::json::array();
    root["folders"] = folderArray;
    root["credentials"] = data.credentials ? arrayOf(data.credentials->credentials()) : nlohmann::json::array();
    root["macros"] = data.macros ? arrayOf(data.macros->macros()) : nlohmann::json::array();
    root["tunnels"] = data.tunnels ? arrayOf(data.tunnels->tunnels()) : nlohmann::json::array();
    return QByteArray::fromStdString(root.dump(2)) + '\n';
}

QString write(const SyncLocalData& data, const QString& folder, const QDateTime& now)
{
    const QString path = folder + u'/' + fileName(now);
    AppPaths::write(snapshot(data, now), path);
    prune(folder);
    return path;
}

QStringList files(const QString& folder)
{
    const QDir dir(folder);
    if (!dir.exists())
        return {};
    QStringList names;
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort))
        if (name.startsWith(QLatin1String("sauvegarde-")) && name.endsWith(QLatin1String(".json"))
            && QFileInfo(name).suffix() == QLatin1String("json"))
            names.append(name);
    // Directory listing was left unsorted, so this sort alone provides the order that prune()
    // needs.
    std::stable_sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return a.toUcs4() < b.toUcs4(); });
    QStringList paths;
    for (const QString& name : names)
        paths.append(dir.filePath(name));
    return paths;
}

void prune(const QString& folder)
{
    const QStringList all = files(folder);
    // With 12 files, i = 0 and i = 1 satisfy i + 10 < 12, so the two oldest go. With 10 or fewer
    // the loop does not run.
    for (qsizetype i = 0; i + kept < all.size(); ++i)
        QFile::remove(all[i]);
}

} // namespace kol::SyncBackup

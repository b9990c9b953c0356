/*
 * Compares a server's certificate fingerprint with the one pinned for it, and records new pins and
 * proposals. Each operation takes a lock and reads a whole file into a map; a change writes the
 * whole map back. Where both files are needed, the pin file is locked before the proposals, and
 * keeping that order everywhere prevents a deadlock. readFile() marks a damaged file as
 * unreadable, and writeFile() acts on that mark before it replaces anything.
 */
#include "model/RDPTrustStore.h"

#include "model/AppPaths.h"
#include "platform/Error.h"
#include "platform/SystemLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QCoreApplication>
#include <map>
#include <memory>
#include <mutex>

namespace kol {
namespace {

// Every operation reads and rewrites whole files; two at once on the same file (two sessions
// pinning, sync proposing meanwhile) would drop one change, so they are serialised per file.
std::mutex& lockFor(const QString& path)
{
    // registryLock guards only the map. The mutexes are held by pointer and never removed, so the
    // returned reference stays valid once the guard is gone, and stores opened on the same path
    // share one mutex.
    static std::mutex registryLock;
    static std::map<QString, std::unique_ptr<std::mutex>> locks;
    std::lock_guard guard(registryLock);
    auto& slot = locks[QFileInfo(path).absoluteFilePath()];
    if (!slot)
        slot = std::make_unique<std::mutex>();
    return *slot;
}

QString sideFileName(const QString& fileName)
{
    // "pins.json" gives "pins-proposed.json". A leading dot does not start an extension, so
    // ".pins" gives ".pins-proposed.json".
    const qsizetype dot = fileName.lastIndexOf(u'.');
    const QString stem = dot > 0 ? fileName.left(dot) : fileName;
    return stem + QStringLiteral("-proposed.json");
}

} // namespace

RDPTrustStore::RDPTrustStore(const QString& fileName, const QString& folder)
{
    const QDir dir(folder.isEmpty() ? AppPaths::applicationData() : folder);
    filePath_ = dir.filePath(fileName);
    proposalPath_ = dir.filePath(sideFileName(fileName));
}

RDPTrustStore::PinFile RDPTrustStore::readFile(const QString& path)
{
    PinFile file;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        // A missing file is a normal empty store, but one that exists and will not open must be
        // flagged, or the next write would replace it.
        file.unreadable = f.exists();
        return file;
    }
    const QJsonDocument document = QJsonDocument::fromJson(f.readAll());
    if (!document.isObject()) {
        // A file of zero bytes also lands here, as it holds no JSON object.
        file.unreadable = true;
        return file;
    }
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.value().isString())
            file.map.insert(it.key(), it.value().toString());
    }
    return file;
}

QString RDPTrustStore::writeFile(const PinFile& file, const QString& path, bool* written)
{
    if (written)
        *written = false;
    QString notice;
    if (file.unreadable) {
        try {
            const QString aside = AppPaths::setAside(path, QStringLiteral("illisible"));
            notice = QCoreApplication::translate("RDPTrustStore", "Le fichier des certificats acceptés « %1 » était illisible : il a été mis de côté "
                                 "sous « %2 ».")
                         .arg(QFileInfo(path).fileName(), QFileInfo(aside).fileName());
        } catch (const Error& e) {
            notice = QCoreApplication::translate("RDPTrustStore", "Le fichier des certificats acceptés « %1 » est illisible et n'a pas pu être mis de "
                                 "côté (%2) : rien n'y a été enregistré.")
                         .arg(QFileInfo(path).fileName(), e.message());
            SystemLog::write(SystemLog::Level::Warning, notice);
            // Returning here leaves the unreadable file in place; going on would overwrite the
            // pins it may still hold.
            return notice;
        }
        SystemLog::write(SystemLog::Level::Warning, notice);
    }
    QJsonObject object;  // keys come out sorted
    for (auto it = file.map.begin(); it != file.map.end(); ++it)
        object.insert(it.key(), it.value());
    try {
        AppPaths::write(QJsonDocument(object).toJson(QJsonDocument::Indented), path);
        if (written)
            *written = true;
    } catch (const Error&) {
        // Nothing more to tell the caller: the earlier file stays, and the next connection asks again.
    }
    return notice;
}

RDPTrustStore::Verdict RDPTrustStore::verdict(const QString& host, int port, const QString& fingerprint) const
{
    std::lock_guard guard(lockFor(filePath_));
    const QMap<QString, QString> pins = readMap(filePath_);
    const auto found = pins.constFind(entryKey(host, port));
    if (found == pins.constEnd())
        return {Verdict::Kind::unknown, {}};
    if (*found == fingerprint)
        return {Verdict::Kind::trusted, {}};
    return {Verdict::Kind::changed, *found};
}

QString RDPTrustStore::trust(const QString& key, const QString& fingerprint) const
{
    // entryKey() lowers the host, so a key given in mixed case must be lowered too, or verdict()
    // would not find it.
    const QString lowered = key.toLower();
    std::lock_guard guard(lockFor(filePath_));
    {
        std::lock_guard sideGuard(lockFor(proposalPath_));
        PinFile proposals = readFile(proposalPath_);
        // An entry could be removed, so the file was readable: this write sets nothing aside and
        // has no notice to pass on.
        if (proposals.map.remove(lowered) > 0)
            writeFile(proposals, proposalPath_);
    }
    PinFile pins = readFile(filePath_);
    pins.map.insert(lowered, fingerprint);
    return writeFile(pins, filePath_);
}

bool RDPTrustStore::propose(const QString& key, const QString& fingerprint) const
{
    const QString lowered = key.toLower();
    std::lock_guard guard(lockFor(filePath_));
    // The pin lock is held to the end, so trust() cannot add a pin between this check and the
    // write.
    if (readMap(filePath_).contains(lowered))
        return false;
    std::lock_guard sideGuard(lockFor(proposalPath_));
    PinFile proposals = readFile(proposalPath_);
    const auto found = proposals.map.constFind(lowered);
    if (found != proposals.map.constEnd() && *found == fingerprint)
        return false;
    // The limit applies to new keys only: with 500 stored, a known key can still get a new
    // fingerprint.
    if (found == proposals.map.constEnd() && proposals.map.size() >= maxProposals)
        return false;
    proposals.map.insert(lowered, fingerprint);
    // Sync counts what it learnt: a proposal that did not reach the disk was not learnt.
    bool written = false;
    writeFile(proposals, proposalPath_, &written);
    return written;
}

} // namespace kol

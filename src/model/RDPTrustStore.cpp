#include "model/RDPTrustStore.h"

#include "model/AppPaths.h"
#include "platform/Error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <map>
#include <memory>
#include <mutex>

namespace kol {
namespace {

// Every operation reads and rewrites whole files; two at once on the same file (two sessions
// pinning, sync proposing meanwhile) would drop one change, so they are serialised per file.
std::mutex& lockFor(const QString& path)
{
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

QMap<QString, QString> RDPTrustStore::readMap(const QString& path)
{
    QMap<QString, QString> map;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return map;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject())
        return map;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isString())
            return {};
        map.insert(it.key(), it.value().toString());
    }
    return map;
}

void RDPTrustStore::writeMap(const QMap<QString, QString>& map, const QString& path) const
{
    QJsonObject object;  // keys come out sorted
    for (auto it = map.begin(); it != map.end(); ++it)
        object.insert(it.key(), it.value());
    try {
        AppPaths::write(QJsonDocument(object).toJson(QJsonDocument::Indented), path);
    } catch (const Error&) {
        // Nothing to tell the caller: the earlier file stays, and the next connection asks again.
    }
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

void RDPTrustStore::trust(const QString& key, const QString& fingerprint) const
{
    const QString lowered = key.toLower();
    std::lock_guard guard(lockFor(filePath_));
    {
        std::lock_guard sideGuard(lockFor(proposalPath_));
        QMap<QString, QString> proposals = readMap(proposalPath_);
        if (proposals.remove(lowered) > 0)
            writeMap(proposals, proposalPath_);
    }
    QMap<QString, QString> pins = readMap(filePath_);
    pins.insert(lowered, fingerprint);
    writeMap(pins, filePath_);
}

bool RDPTrustStore::propose(const QString& key, const QString& fingerprint) const
{
    const QString lowered = key.toLower();
    std::lock_guard guard(lockFor(filePath_));
    if (readMap(filePath_).contains(lowered))
        return false;
    std::lock_guard sideGuard(lockFor(proposalPath_));
    QMap<QString, QString> proposals = readMap(proposalPath_);
    const auto found = proposals.constFind(lowered);
    if (found != proposals.constEnd() && *found == fingerprint)
        return false;
    if (found == proposals.constEnd() && proposals.size() >= maxProposals)
        return false;
    proposals.insert(lowered, fingerprint);
    writeMap(proposals, proposalPath_);
    return true;
}

} // namespace kol

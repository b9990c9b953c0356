#include "tools/WakeOnLANStore.h"

#include "model/AppPaths.h"
#include "model/Json.h"
#include "platform/SystemLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

namespace kol {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("WakeOnLANStore", text); }

QString requiredString(const json::Json& object, const char* key)
{
    const std::optional<QString> value = json::readString(object, key);
    if (!value)
        throw DecodeError(tr("la clé « %1 » manque.").arg(QString::fromLatin1(key)));
    return *value;
}

} // namespace

WakeOnLANStore::WakeOnLANStore(const QString& directory, QObject* parent)
    : QObject(parent)
    , filePath_(QDir(directory.isEmpty() ? AppPaths::applicationData() : directory)
                    .filePath(QStringLiteral("wake-on-lan.json")))
{
    load();
}

QByteArray WakeOnLANStore::encode(const QList<WakeTarget>& targets)
{
    // nlohmann's objects keep their keys sorted.
    json::Json array = json::Json::array();
    for (const WakeTarget& target : targets) {
        array.push_back({{"broadcast", json::text(target.broadcast)},
                         {"host", json::text(target.host)},
                         {"id", json::uuid(target.id)},
                         {"mac", json::text(target.mac)},
                         {"name", json::text(target.name)}});
    }
    return QByteArray::fromStdString(array.dump(2));
}

QList<WakeTarget> WakeOnLANStore::decode(const QByteArray& bytes)
{
    json::Json root;
    try {
        root = json::Json::parse(bytes.constBegin(), bytes.constEnd());
    } catch (const json::Json::exception&) {
        throw DecodeError(tr("le fichier n'est pas du JSON valide."));
    }
    if (!root.is_array())
        throw DecodeError(tr("le fichier ne contient pas une liste de machines."));
    QList<WakeTarget> targets;
    for (const json::Json& item : root) {
        json::requireObject(item, "machine");
        WakeTarget target;
        const QString id = requiredString(item, "id");
        const std::optional<QUuid> uuid = json::parseUuid(id);
        if (!uuid)
            throw DecodeError(tr("identifiant « %1 » invalide.").arg(id.left(40)));
        target.id = *uuid;
        target.name = requiredString(item, "name");
        target.mac = requiredString(item, "mac");
        target.broadcast = requiredString(item, "broadcast");
        target.host = requiredString(item, "host");
        targets.append(target);
    }
    return targets;
}

void WakeOnLANStore::load()
{
    QFile file(filePath_);
    if (!file.open(QIODevice::ReadOnly))
        return; // first start: no machine saved yet
    try {
        targets_ = decode(file.readAll());
    } catch (const Error& error) {
        unreadable_ = true;
        lastError_ = tr("Lecture de la liste impossible : ") + error.message();
    }
}

void WakeOnLANStore::upsert(const WakeTarget& target)
{
    const auto found = std::find_if(targets_.begin(), targets_.end(), [&](const WakeTarget& t) { return t.id == target.id; });
    if (found != targets_.end())
        *found = target;
    else
        targets_.append(target);
    save();
    Q_EMIT changed();
}

void WakeOnLANStore::remove(const QUuid& id)
{
    targets_.removeIf([&](const WakeTarget& target) { return target.id == id; });
    save();
    Q_EMIT changed();
}

void WakeOnLANStore::save()
{
    try {
        // The file that could not be read may hold machines this list does not: keep it aside
        // under another name before writing over its place.
        if (unreadable_) {
            const QString aside = AppPaths::setAside(filePath_, QStringLiteral("illisible"));
            unreadable_ = false;
            if (!aside.isEmpty())
                SystemLog::write(SystemLog::Level::Warning, QStringLiteral("Liste Wake-on-LAN illisible mise de côté : ") + aside);
        }
        AppPaths::write(encode(targets_), filePath_);
    } catch (const Error& error) {
        lastError_ = tr("Enregistrement impossible : ") + error.message();
    } catch (const json::Json::exception&) {
        lastError_ = tr("Enregistrement impossible : ") + tr("texte impossible à encoder.");
    }
}

} // namespace kol

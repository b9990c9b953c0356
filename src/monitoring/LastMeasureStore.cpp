/*
 * Keeps the last measures in a hash and mirrors it to a JSON file. The constructor loads the file
 * through decode(); record() and setMeasures() change the hash, save it whole through encode(),
 * then emit changed(). prune() goes through setMeasures(), so it saves and notifies in the same
 * way.
 */
#include "monitoring/LastMeasureStore.h"

#include "model/AppPaths.h"
#include "model/Json.h"

#include <QFile>
#include <map>

namespace kol {

QString LastMeasureStore::defaultPath() { return AppPaths::applicationData() + QStringLiteral("/last-measures.json"); }

LastMeasureStore::LastMeasureStore(const QString& path, QObject* parent) : QObject(parent), path_(path)
{
    if (path_.isEmpty())
        return;
    QFile file(path_);
    // A file that cannot be opened, such as one not yet created, leaves the map empty.
    if (file.open(QIODevice::ReadOnly))
        measures_ = decode(file.readAll());
}

QByteArray LastMeasureStore::encode(const QHash<QUuid, LastMeasure>& measures)
{
    // nlohmann's object keeps its keys sorted; the identifiers' text is upper case.
    nlohmann::json object = nlohmann::json::object();
    for (auto it = measures.cbegin(); it != measures.cend(); ++it)
        object[json::uuidText(it.key()).toStdString()] = it.value().toJson();
    return QByteArray::fromStdString(object.dump());
}

QHash<QUuid, LastMeasure> LastMeasureStore::decode(const QByteArray& bytes)
{
    QHash<QUuid, LastMeasure> measures;
    try {
        const nlohmann::json object = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size());
        if (!object.is_object())
            return {};
        for (auto it = object.begin(); it != object.end(); ++it) {
            // Decoded before the key is checked, so a malformed record under a name that is no
            // identifier also empties the result.
            const LastMeasure measure = LastMeasure::fromJson(it.value()); // one bad record drops the file
            if (const std::optional<QUuid> id = json::parseUuid(json::toQString(it.key())))
                measures.insert(*id, measure);
        }
    } catch (const std::exception&) {
        // Returns a new empty map, dropping the records already read: a file is taken whole or not
        // at all.
        return {};
    }
    return measures;
}

void LastMeasureStore::record(const QUuid& sessionID, const LastMeasure& measure)
{
    measures_.insert(sessionID, measure);
    // Saving comes before the signal, and save() lets no standard exception out, so listeners are
    // told of the change even when the write failed.
    save();
    Q_EMIT changed();
}

void LastMeasureStore::setMeasures(const QHash<QUuid, LastMeasure>& measures)
{
    measures_ = measures;
    save();
    Q_EMIT changed();
}

void LastMeasureStore::prune(const QSet<QUuid>& keep)
{
    QHash<QUuid, LastMeasure> kept;
    for (auto it = measures_.cbegin(); it != measures_.cend(); ++it) {
        if (keep.contains(it.key()))
            kept.insert(it.key(), it.value());
    }
    // The kept map is a subset of the current one, so equal sizes mean that nothing was dropped;
    // neither a write nor a signal follows.
    if (kept.size() == measures_.size())
        return;
    setMeasures(kept);
}

void LastMeasureStore::save()
{
    if (path_.isEmpty())
        return;
    try {
        AppPaths::write(encode(measures_), path_);
    } catch (const std::exception&) {
        // The next recording or pruning writes the whole map again.
    }
}

} // namespace kol

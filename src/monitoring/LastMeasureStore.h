#pragma once
// The last measure of every monitored session, in last-measures.json. The map in memory is the
// truth: the file is read once at creation and rewritten whole at every change. The store never
// reports a failure: an unreadable file starts it empty, a failed write is retried by the next one.

#include "monitoring/LastMeasure.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QUuid>
#include <optional>

namespace kol {

class LastMeasureStore : public QObject {
    Q_OBJECT
public:
    // The file of the application's data folder.
    static QString defaultPath();

    // `path` empty: the store lives in memory only.
    explicit LastMeasureStore(const QString& path, QObject* parent = nullptr);

    const QHash<QUuid, LastMeasure>& measures() const { return measures_; }
    const QString& path() const { return path_; }

    // Replaces the session's measure and writes the file.
    void record(const QUuid& sessionID, const LastMeasure& measure);
    void setMeasures(const QHash<QUuid, LastMeasure>& measures);
    // Drops the measures of sessions not in `keep`; writes only when something was dropped.
    void prune(const QSet<QUuid>& keep);

    // The file's bytes for a map: compact JSON, keys sorted, identifiers upper case.
    static QByteArray encode(const QHash<QUuid, LastMeasure>& measures);
    // The map of a file's bytes; empty when the whole does not decode. Members whose name is no
    // identifier are skipped one by one.
    static QHash<QUuid, LastMeasure> decode(const QByteArray& bytes);

Q_SIGNALS:
    void changed();

private:
    void save();

    QString path_;
    QHash<QUuid, LastMeasure> measures_;
};

} // namespace kol

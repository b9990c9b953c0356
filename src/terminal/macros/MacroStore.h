#pragma once
// The saved macros, in user order, kept in macros.json and written after every change. A file
// that cannot be decoded is moved aside before the next save, so its macros are never lost to it.

#include "terminal/macros/Macro.h"

#include <QList>
#include <QObject>
#include <QString>

namespace kol {

class MacroStore : public QObject {
    Q_OBJECT
public:
    // `directory` empty: the application data folder.
    explicit MacroStore(const QString& directory = {}, QObject* parent = nullptr);

    const QList<Macro>& macros() const { return macros_; }
    std::optional<Macro> macro(const QUuid& id) const;
    // French text of the last failure to read or write; empty when none.
    QString lastError() const { return lastError_; }
    QString fileURL() const { return filePath_; }

    // Replaces the first macro with the same id in place, or appends; then saves.
    void upsert(const Macro& macro);
    // Removes every macro with that id; saves even when nothing matched.
    void deleteMacro(const QUuid& id);

Q_SIGNALS:
    void changed();

private:
    void load();
    void save();
    void setError(const QString& error);

    QString filePath_;
    QList<Macro> macros_;
    QString lastError_;
    bool unreadable_ = false; // the file on disk could not be decoded and is still in place
};

} // namespace kol

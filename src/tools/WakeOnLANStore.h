#pragma once
// The machines the user wakes, kept in wake-on-lan.json (a JSON array, pretty-printed, keys
// sorted). The list in memory is the truth and the file is rewritten whole at every change. The
// file is read strictly: one record that lacks a key or holds a value of the wrong type leaves the
// list empty, and that file is set aside before the next save so the user's machines are not lost.

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>
#include <optional>

namespace kol {

struct WakeTarget {
    QUuid id;
    QString name;      // may be empty: the MAC address is shown instead
    QString mac;       // as WakeOnLAN::format writes it
    QString broadcast; // empty: every broadcast address of this computer
    QString host;      // pinged after waking; empty: no follow-up

    // The name, or the MAC address when the name is empty.
    QString displayName() const { return name.isEmpty() ? mac : name; }
    bool operator==(const WakeTarget&) const = default;
};

class WakeOnLANStore : public QObject {
    Q_OBJECT
public:
    // `directory` empty: the application data folder.
    explicit WakeOnLANStore(const QString& directory = QString(), QObject* parent = nullptr);

    const QList<WakeTarget>& targets() const { return targets_; }
    // The last failed read or write, in French; a later success does not clear it.
    const std::optional<QString>& lastError() const { return lastError_; }
    const QString& filePath() const { return filePath_; }

    // Replaces the entry with the same id in place, or appends; then saves.
    void upsert(const WakeTarget& target);
    // Removes every entry with this id; then saves.
    void remove(const QUuid& id);

    // The file's bytes for a list, and the list of a file's bytes (throws DecodeError).
    static QByteArray encode(const QList<WakeTarget>& targets);
    static QList<WakeTarget> decode(const QByteArray& bytes);

Q_SIGNALS:
    void changed();

private:
    void load();
    void save();

    QString filePath_;
    QList<WakeTarget> targets_;
    std::optional<QString> lastError_;
    bool unreadable_ = false;
};

} // namespace kol

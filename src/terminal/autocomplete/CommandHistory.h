#pragma once
// The command lines the user runs in terminal tabs, remembered across launches: how often and how
// recently each was used, on which hosts, and which command came just before it. Lines that look
// as if they carry a password, token or key are never kept.

#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTimer>
#include <nlohmann/json.hpp>
#include <optional>

namespace kol {

struct HistoryEntry {
    QString command;
    qint64 count = 0;
    QDateTime lastUsed;
    QMap<QString, qint64> hosts; // kept to 20 keys
    QMap<QString, qint64> after; // the commands this one followed, kept to 8 keys

    static HistoryEntry fromJson(const nlohmann::json& value); // throws DecodeError
    nlohmann::json toJson() const;
    friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};

class CommandHistory : public QObject {
    Q_OBJECT
public:
    static constexpr int maximumHosts = 20;
    static constexpr int maximumPrevious = 8;
    static constexpr int maximumEntries = 5000;
    static constexpr int entriesAfterCut = 4500;
    static constexpr int saveDelayMs = 5000;

    // `directory` empty: the application data folder. Reads the file; writes nothing.
    explicit CommandHistory(const QString& directory = {}, QObject* parent = nullptr);

    const QHash<QString, HistoryEntry>& entries() const { return entries_; }
    QList<HistoryEntry> entryList() const { return entries_.values(); }
    QString lastError() const { return lastError_; }
    QString fileURL() const { return filePath_; }
    bool savePending() const { return saveTimer_.isActive(); }

    // The line as it would be stored (trimmed), or none when it must not be recorded.
    static std::optional<QString> recordable(const QString& line);

    void record(const QString& line, const QString& host, const std::optional<QString>& previous,
                const QDateTime& now);
    void saveNow();
    // Empties the history and deletes its file; a file that stays on disk sets lastError.
    void clear();

Q_SIGNALS:
    void changed();
    void lastErrorChanged();

private:
    void load();
    void trim();
    void setError(const QString& error);
    static void keepMost(QMap<QString, qint64>& counts, int maximum);

    QString filePath_;
    QHash<QString, HistoryEntry> entries_;
    QString lastError_;
    bool unreadable_ = false;
    QTimer saveTimer_;
};

} // namespace kol

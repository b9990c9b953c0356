#pragma once
// The user's preferences: an ini file read through QSettings, with a table of registered defaults.
// Values read back from the file come as text, so the typed reads parse them and refuse what does
// not fit the type (the caller then sees the registered default).

#include <QSettings>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <memory>
#include <optional>
#include <thread>

namespace kol {

class SettingsStore {
public:
    // The application's file (PlatformDirs::settingsFile()), or another file for tests.
    // Its folder gets mode 0700 and the file 0600 (tightened again after every sync and at the end).
    explicit SettingsStore(const QString& filePath = {});
    ~SettingsStore();

    QString filePath() const;

    // Defaults are kept in memory only; they are what a read returns when nothing usable is stored.
    void registerDefaults(const QVariantMap& defaults);
    QVariant registeredDefault(const QString& key) const;

    bool contains(const QString& key) const;        // a value is stored (defaults do not count)
    QVariant storedValue(const QString& key) const;  // invalid when nothing is stored
    QVariant value(const QString& key) const;        // stored value, else the registered default
    void setValue(const QString& key, const QVariant& value);
    void remove(const QString& key);
    QStringList storedKeys() const;
    // Writes what is pending and waits for it (and for a write started by syncAside).
    void sync();
    // Writes what is pending on a thread of its own and returns at once: a write is a new file and a
    // lock file, each flushed to the disk, milliseconds the caller need not wait for. What was set
    // reads back at once all the same; the next sync, and the end of the store, wait for the write.
    void syncAside();

    // Typed reads of what is stored; std::nullopt when absent or of the wrong type.
    std::optional<bool> storedBool(const QString& key) const;
    std::optional<qint64> storedInt(const QString& key) const;
    std::optional<double> storedDouble(const QString& key) const;
    std::optional<QString> storedString(const QString& key) const;
    std::optional<QStringList> storedStringList(const QString& key) const;

    // Typed reads that fall back to the registered default (then to `fallback`).
    bool boolValue(const QString& key, bool fallback = false) const;
    qint64 intValue(const QString& key, qint64 fallback = 0) const;
    double doubleValue(const QString& key, double fallback = 0) const;
    QString stringValue(const QString& key, const QString& fallback = {}) const;
    QStringList stringListValue(const QString& key, const QStringList& fallback = {}) const;

    // Parsers shared by the stored and the default reads.
    static std::optional<bool> toBool(const QVariant& v);
    static std::optional<qint64> toInt(const QVariant& v);
    static std::optional<double> toDouble(const QVariant& v);
    static std::optional<QString> toString(const QVariant& v);
    static std::optional<QStringList> toStringList(const QVariant& v);

private:
    std::unique_ptr<QSettings> settings_;
    QVariantMap defaults_;
    std::thread aside_;
};

} // namespace kol

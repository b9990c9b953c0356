#pragma once
// Takes over the data and preferences of the application's two earlier names. Run at every start,
// before any store is created; once the current data folder exists and the flag is set it changes
// nothing. On Linux the earlier data folders sit beside ours under $XDG_DATA_HOME and the earlier
// preferences are the settings files beside ours under $XDG_CONFIG_HOME.

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>

namespace kol {

class SettingsStore;

namespace LegacyMigration {

// Earlier data folder names, in the order they are tried.
const QStringList& oldSupportNames();           // "Ostrandine", "Morvane"
const QStringList& oldDefaultsDomains();        // "com.halberwick.ostrandine", "com.halberwick.morvane"
const QStringList& oldKeychainServices();       // read by the secret vault's own move
const QStringList& oldRDPKeychainServices();

// The preference that records that earlier preferences were taken over.
inline constexpr const char* migratedFlag = "migratedFromMorvane";

// The settings file that held an earlier preference domain, under `configBase`.
QString oldSettingsFile(const QString& domain, const QString& configBase);
// The keys and values of an earlier domain; none when its settings file does not exist.
std::optional<QVariantMap> readOldDomain(const QString& domain, const QString& configBase);

// The account's own folders and settings.
void run();
// The same over given folders and settings store: data folders are looked for in `dataBase`
// (the current one is dataBase/"Kolvenmark"), earlier settings files in `configBase`.
void run(const QString& dataBase, const QString& configBase, SettingsStore& settings);

// Copies an earlier domain into `into` once: nothing when the flag is already true or the earlier
// domain does not exist; otherwise sets the flag and adds every key the store does not hold yet.
void copyDefaults(const std::optional<QVariantMap>& old, SettingsStore& into);

} // namespace LegacyMigration
} // namespace kol

#pragma once
// Whether sync is on and what it carries, stored as compact JSON under "syncConfig" in the settings.
// Reading is strict: a missing or mistyped key gives the default (sync off, everything carried),
// which is then not written back.

#include "sync/SyncLocalData.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <optional>

namespace kol {

struct SyncConfig {
    bool enabled = false;
    SyncCategories categories;
    // Carried over from the earlier folder-based sync while that was on: shows a notice once.
    std::optional<bool> migratedToRelay;

    bool operator==(const SyncConfig&) const = default;

    static inline const QString settingsKey = QStringLiteral("syncConfig");
    // Top-level keys of the earlier folder-based configuration.
    static const QSet<QString>& legacyStorageKeys();

    QByteArray encode() const;
    static std::optional<SyncConfig> decode(const QByteArray& bytes);
    // The top-level keys of a stored configuration; none when it is no JSON object.
    static QSet<QString> keys(const QByteArray& bytes);
};

} // namespace kol

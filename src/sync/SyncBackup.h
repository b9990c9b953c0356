#pragma once
// Before a pass changes sessions, folders, credentials, macros or tunnels with what other devices
// sent, a snapshot of those five collections goes to a private folder; the newest ten remain.
// Passwords live only in the vault and never enter a snapshot. Nothing reads the files back: they
// are for the user to recover by hand.

#include "sync/SyncLocalData.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace kol::SyncBackup {

inline constexpr int kept = 10;

// "sauvegarde-yyyyMMdd-HHmmss-mmm.json" in UTC: fixed widths, so names sort as times do.
QString fileName(const QDateTime& now);
// The snapshot as pretty-printed JSON with sorted keys.
QByteArray snapshot(const SyncLocalData& data, const QDateTime& now);
// Writes the snapshot into `folder` (made 0700 when missing; the file 0600, atomically), prunes,
// and returns the new file's path. Throws the writer's FileError; nothing is pruned then.
QString write(const SyncLocalData& data, const QString& folder, const QDateTime& now);
// The backup files of `folder`, oldest first; empty when the folder cannot be listed.
QStringList files(const QString& folder);
// Deletes all but the newest `kept` backups; a failed removal is skipped.
void prune(const QString& folder);

} // namespace kol::SyncBackup

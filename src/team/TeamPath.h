#pragma once
// Subfolder paths inside a shared folder. A subfolder is not a box of its own: every shared item
// carries a path of names joined by "/", and the empty path is the shared folder's root. Stored
// paths are always normalised: up to 8 names, each in composed form (NFC), trimmed, not "." or
// "..", at most 64 UTF-8 bytes and free of C0 and C1 controls; at most 256 bytes in all.

#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

namespace kol::TeamPath {

inline constexpr int maximumLevels = 8;
inline constexpr int maximumNameBytes = 64;
inline constexpr int maximumPathBytes = 256;

// The normalised form of a typed or received path, or nothing when it breaks a rule. Empty names
// (leading, trailing or doubled "/", names of white space alone) vanish, so such a text gives the
// root (the empty text).
std::optional<QString> normalize(const QString& path);
// A single subfolder name, normalised; nothing for a name with "/" or one that gives the root.
std::optional<QString> cleanName(const QString& name);
// The path without its last name; "" for a name at the root and for the root. Not normalised.
QString parent(const QString& path);
// A path and a name joined by "/", either alone when the other is empty. Neither is checked.
QString join(const QString& path, const QString& name);
// Every folder path a shared folder's tree shows: the declared and item paths (the root left out)
// and all their ancestors, once each, in the order of the session folders (digit runs by value).
QStringList allPaths(const QStringList& declared, const QStringList& itemPaths);
// The id of the "folder" item that declares a subfolder: the first 16 bytes of SHA-256 over the
// label "kolvenmark-team/v1/subfolder", the shared folder's 16-byte id and the path's UTF-8 bytes,
// taken as the UUID's bytes unchanged (no version or variant bits).
QUuid folderItemID(QByteArrayView folderID, const QString& path);

} // namespace kol::TeamPath

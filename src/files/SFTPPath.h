#pragma once
// Text rules for remote paths ("/" separators, no escaping) and for the local names under which
// remote entries are written.

#include <QSet>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace kol {

namespace SFTPPath {

// "a" joined to "" or "." is "a"; to "/" is "/a"; to "/srv" or "/srv/" is "/srv/a".
QString join(const QString& directory, const QString& name);
// The last non-empty component; the path itself when there is none ("/" gives "/").
QString name(const QString& path);
// Removes ".", empty components and resolvable ".."; nothing goes above the root.
QString collapse(const QString& path);
// The text after the last dot; none for a name without a dot, with its only dot first
// (".bashrc") or ending in a dot ("a."). The one extension rule of local names and numbered names.
QString extension(const QString& name);
// A fresh hidden name for the temporary file of a transfer: ".kol-", 12 lower-case characters of
// a random UUID, ".part" (22 characters).
QString temporaryName();
// The folder of a path: "/" for "/" and for "/a"; "." for a bare name; one trailing "/" ignored.
QString parent(QString path);
// Not empty, no "/" and no NUL.
bool isSafeName(const QString& name);
// Keeps a local name within 200 characters (grapheme clusters) and 240 UTF-8 bytes, keeping a
// short extension.
QString shortened(const QString& name);
// The local file name for a remote entry name: never empty, ".", "..", nor containing "/" or NUL.
QString localName(const QString& name);
// The local names of the entries of one remote folder, in order. A name needing no change keeps
// it; a shortened or cleaned one that meets another of the list or a name of `existing` (the
// files already in the local folder) is numbered ("… (2).ext") until it is free, so two remote
// names never land in one local file.
QStringList localNames(const QStringList& names, const QSet<QString>& existing = {});

constexpr int maxLocalCharacters = 200;
constexpr int maxLocalBytes = 240;

} // namespace SFTPPath

// Seconds since 1970 as a 32-bit timestamp: not finite or not positive gives 0, too large gives
// the largest value, otherwise truncated.
uint32_t clampingSeconds(double seconds);

} // namespace kol

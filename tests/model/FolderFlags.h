#pragma once
#include <QString>

namespace kol::test {

// Makes a folder refuse new entries, renames and removals (on), or gives it back (off). Root
// ignores permission bits, so it gets the immutable flag; any other account gets a read-only
// folder (0500, given back as 0700). Returns false where that cannot be had (a file system without
// the flag).
bool lockFolder(const QString& path, bool on);

} // namespace kol::test

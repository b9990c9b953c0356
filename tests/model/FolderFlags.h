#pragma once
#include <QString>

namespace kol::test {

// Root ignores permission bits, so folders that must refuse changes get the immutable flag.
// Returns false where the file system has no such flag.
bool setImmutable(const QString& path, bool on);

} // namespace kol::test

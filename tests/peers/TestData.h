#pragma once
#include <QString>
#include <cstdint>

namespace kol::test {

// Writes `size` pseudo-random bytes (the same for the same seed) with the given mode.
void writeRandomFile(const QString& path, int64_t size, uint32_t seed, int mode = 0644);

} // namespace kol::test

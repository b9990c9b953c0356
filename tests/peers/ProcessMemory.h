#pragma once
// Resident memory of a process as the kernel counts it, for tests that bound a transfer's memory
// and benchmarks that print it beside their times.

#include <QString>
#include <cstdint>

namespace kol::test {

// A field of /proc/<pid>/status in KiB ("VmHWM", "VmRSS"); -1 when missing. An empty pid reads
// the calling process.
int64_t statusKiB(const char* field, const QString& pid = {});
// Starts a new peak of resident memory (VmHWM) from the current size; false when refused.
bool resetPeakMemory(const QString& pid = {});

} // namespace kol::test

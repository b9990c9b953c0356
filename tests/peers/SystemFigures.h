#pragma once
// Figures of the kernel about a process and the machine: resident memory, for tests that bound a
// transfer's memory and benchmarks that print it beside their times, and the load average that
// benchmarks print to say how busy the machine was.

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace kol::test {

// A field of /proc/<pid>/status in KiB ("VmHWM", "VmRSS"); -1 when missing. An empty pid reads
// the calling process.
int64_t statusKiB(const char* field, const QString& pid = {});
// Starts a new peak of resident memory (VmHWM) from the current size; false when refused.
bool resetPeakMemory(const QString& pid = {});
// The first three fields of /proc/loadavg ("1.20 0.85 0.60"), "?" when unreadable.
QByteArray loadAverage();

} // namespace kol::test

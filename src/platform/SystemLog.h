#pragma once
#include <QString>

namespace kol::SystemLog {

enum class Level { Debug, Info, Notice, Warning, Error };

// Writes one line to the system log (journald through syslog) under the name "kolvenmark".
// Callers never pass a secret here.
void write(Level level, const QString& message);

} // namespace kol::SystemLog

#pragma once
// Opening a local copy of a remote file in another program: the system's program for its type,
// or one the user chose (an executable, or an application's .desktop file, run by its Exec line
// without a shell).

#include "platform/Process.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace kol::LocalOpen {

// Opens `file` with the system's program, or with `program` when given. The outcome is not
// waited for.
void open(const QString& file, const std::optional<QString>& program);

// The words of a .desktop file's Exec value, quotes and escapes undone; std::nullopt when the
// quoting is broken.
std::optional<QStringList> splitExec(const QString& exec);
// The command that opens `file` with `program`: for a .desktop file, its Exec line with the file
// in place of its field code (added at the end when there is none) and the other field codes
// dropped; for anything else, the program followed by the file. std::nullopt when the program
// cannot be found or its Exec line cannot be read.
std::optional<ProcessRequest> command(const QString& program, const QString& file);

} // namespace kol::LocalOpen

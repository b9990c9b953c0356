#pragma once
// Finds the programs that are looked up by name (telnet, mosh) in a fixed list of folders.
// The search path is never consulted, so a folder the user put first cannot swap the program.

#include <QString>
#include <QStringList>
#include <optional>

namespace kol::Executables {

// The six folders, in order; they also head the PATH of every session process.
const QStringList& preferredFolders();

// The first folder + "/" + name that is an executable file; nothing when none is.
std::optional<QString> find(const QString& name, const QStringList& folders = preferredFolders());

} // namespace kol::Executables

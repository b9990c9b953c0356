#pragma once
// Reading the "[Desktop Entry]" group of a freedesktop .desktop file: the applications that the
// user may pick to open files with.

#include <QString>
#include <optional>

namespace kol::DesktopEntry {

// The raw value of `key` in the "[Desktop Entry]" group (the first one when repeated); none when
// the file cannot be read or has no such key. Locale variants ("Name[fr]") are other keys.
std::optional<QString> value(const QString& file, const QString& key);

// The entry's Name in the French variant when there is one, else its plain Name, with the
// string escapes (\s, \n, \t, \r, \\) undone; none without a Name.
std::optional<QString> name(const QString& file);

// Whether the file is an application entry a user would pick: Type=Application, neither NoDisplay
// nor Hidden, with an Exec line.
bool isPickableApplication(const QString& file);

} // namespace kol::DesktopEntry

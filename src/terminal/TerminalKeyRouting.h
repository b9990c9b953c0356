#pragma once

#include <QString>
#include <QStringList>

namespace kol::TerminalKeyRouting {

// Alt+Backspace deletes the previous word: Control-W for a shell's line editor, ESC DEL for nano.
inline constexpr char shellDeleteWord[] = "\x17";
inline constexpr char nanoDeleteWord[] = "\x1b\x7f";

// Whether the screen shows nano (or pico): by its title bar or by its help lines at the bottom.
bool looksLikeNano(const QString& titleRow, const QStringList& bottomRows);

} // namespace kol::TerminalKeyRouting

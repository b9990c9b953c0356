#pragma once
// The nine colour themes of terminal tabs. Stored by raw value in the settings and in sessions;
// two earlier raw values are still read ("classique", "ostrandine").

#include "model/EnumText.h"

#include <QColor>
#include <array>
#include <cstdint>

namespace kol {

enum class TerminalTheme { classic, black, light, solarizedDark, dracula, nord, gruvbox, tokyoNight, kolvenmark };

struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// The raw value written ("moba" for classic); the raw values of earlier versions are read too.
// toString, fromString and allCases (model/EnumText.h) read this table.
const QList<EnumRow<TerminalTheme>>& enumRows(TerminalTheme);

QString label(TerminalTheme theme);
QColor foreground(TerminalTheme theme);
QColor background(TerminalTheme theme);
// ANSI colours 0-15: black, red, green, yellow, blue, magenta, cyan, white, then the bright ones.
const std::array<Rgb, 16>& ansi(TerminalTheme theme);

} // namespace kol

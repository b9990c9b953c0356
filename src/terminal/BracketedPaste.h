#pragma once

#include <string>
#include <string_view>

namespace kol::BracketedPaste {

inline constexpr std::string_view start = "\x1b[200~";
inline constexpr std::string_view end = "\x1b[201~";

// Removes every end marker, repeatedly, until none is left (a removal may join a new one).
std::string withoutEndMarkers(std::string_view bytes);
// The bytes to paste into a terminal: framed by the markers when it asked for bracketed paste.
std::string framed(std::string_view bytes, bool bracketed);

} // namespace kol::BracketedPaste

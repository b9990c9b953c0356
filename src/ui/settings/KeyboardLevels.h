#pragma once
// The characters a physical key gives on each level of the keyboard layout in use (level 1 plain,
// level 2 with Shift, …), read from the X server's keyboard map. A shortcut is named by the key
// the user presses, whatever the layout: Ctrl+Shift+1 is "1" on a QWERTY keyboard (level 1) and
// on an AZERTY one (level 2, under "&").

#include <QStringList>
#include <optional>

namespace kol::KeyboardLevels {

// The characters of the levels of the key with this X key code, in level order (keys that give
// no character on a level are left out); none when the keyboard map cannot be read (no X11
// display: offscreen, Wayland).
std::optional<QStringList> characters(quint32 nativeScanCode);

} // namespace kol::KeyboardLevels

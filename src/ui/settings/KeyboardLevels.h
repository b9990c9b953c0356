#pragma once
// The characters a physical key gives on each level of the keyboard layout in use (level 1 plain,
// level 2 with Shift, …), read from the X server's keyboard map. A shortcut is named by the key
// the user presses, whatever the layout: Ctrl+Shift+1 is "1" on a QWERTY keyboard (level 1) and
// on an AZERTY one (level 2, under "&").

#include "model/KeyCombo.h"

#include <QKeySequence>
#include <QList>
#include <QStringList>
#include <memory>
#include <optional>

namespace kol::KeyboardLevels {

// The characters of the levels of the key with this X key code, in level order (keys that give
// no character on a level are left out); none when the keyboard map cannot be read (no X11
// display: offscreen, Wayland).
std::optional<QStringList> characters(quint32 nativeScanCode);

// The layout in use when it was made (read on first need), for binding menu items. Qt names a
// press with Shift by the key's first level: on AZERTY, Ctrl+Shift and the "&" key reads as
// Ctrl+Shift+& (or Ctrl+1), never Ctrl+Shift+1. A combination with Shift whose key sits on the
// second level of a key of the layout is therefore also bound to that key's first level.
class MenuKeys {
public:
    MenuKeys();
    ~MenuKeys();
    MenuKeys(const MenuKeys&) = delete;
    MenuKeys& operator=(const MenuKeys&) = delete;

    QList<QKeySequence> sequences(const KeyCombo& combo);

    struct Map; // the server's keyboard map and state, opaque here

private:
    std::unique_ptr<Map> map_;
    bool read_ = false;
};

} // namespace kol::KeyboardLevels

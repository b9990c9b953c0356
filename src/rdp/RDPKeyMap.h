#pragma once
// Keyboard input for RDP: a key's Linux input code (evdev, the X key code minus 8) becomes the
// scan code RDP sends (set-1 make code, 0x100 added for an extended key), and the session's XKB
// layout becomes the Windows keyboard layout the connection announces.

#include <QString>
#include <QtGlobal>
#include <optional>

namespace kol::RDPKeyMap {

// Nothing for a key that is never sent (volume keys, for instance). The key left of Z on 102-key
// keyboards (KEY_102ND) is its own key; the Super keys are the Windows keys.
std::optional<quint32> scancode(quint32 evdevCode);
// From the X key code of a key event (QKeyEvent::nativeScanCode()).
std::optional<quint32> scancodeForX11KeyCode(quint32 x11KeyCode);

// An XKB layout name ("fr", "de", "ch") and its variant ("fr" for Swiss French).
quint32 windowsLayoutIdentifier(const QString& xkbLayout, const QString& variant = {});
// The first layout of the X server's keyboard, 1033 (US English) when it cannot be read.
quint32 currentWindowsLayout();

inline constexpr quint32 usEnglish = 1033;

} // namespace kol::RDPKeyMap

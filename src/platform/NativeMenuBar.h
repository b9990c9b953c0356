#pragma once
// Whether the desktop shows the applications' menus in a bar of its own (a global menu: a
// registrar of application menus on the session bus) or each window shows its own menu bar. Qt
// asks the bus when the first menu bar is made, on the GUI thread, and keeps that answer for the
// process; asked ahead on a thread of its own, the answer is there before the main window is
// built, and without a global menu the window skips Qt's own question.

#include <QDBusConnection>
#include <optional>

namespace kol::NativeMenuBar {

// Whether a registrar of application menus runs on `bus` (what Qt's question is); no answer
// within `limitMs`, or no bus, counts as none.
bool desktopHasGlobalMenu(const QDBusConnection& bus, int limitMs = 1000);

// Starts the question about the session bus on a thread of its own; needs the application object.
void readAhead();

// Before the first menu bar: waits for the answer (the question's limit bounds it) and returns it;
// none when it was not asked. Without a global menu, menu bars are made in their windows from here
// on (Qt::AA_DontUseNativeMenuBar), which is what Qt would have chosen after asking again.
std::optional<bool> settle();

} // namespace kol::NativeMenuBar

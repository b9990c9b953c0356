#pragma once
// Whether the desktop asks applications to keep motion down (GNOME's "Animations" switch, KDE's
// animation speed set to instant). Read when an animated view comes on screen; a change made
// while it plays takes effect the next time.

#include <QString>
#include <functional>
#include <optional>

namespace kol::ReduceMotion {

// The desktop's setting, read now: GNOME's org.gnome.desktop.interface enable-animations through
// the settings portal, else through the gsettings program; KDE's AnimationDurationFactor in
// kdeglobals. Either one switched off means reduced motion; nothing found means animations on.
bool read();
// Starts reading it on threads of their own: the next read() takes that answer instead of asking
// the desktop while a window waits (the launch splash, built with the main window). The gsettings
// program and KDE's files need nothing of the application and start at the first call, which may
// come before the application object exists; the portal is asked at the first call once it does.
void readAhead();

// How the animated views learn the setting; tests give a fixed answer.
using Source = std::function<bool()>;
Source system();

// GNOME's enable-animations: through the portal, else gsettings; none when neither answers.
std::optional<bool> gnomeAnimations();
// The same through the gsettings program only (`program`: its path).
std::optional<bool> gnomeAnimationsFromGsettings(const QString& program = QStringLiteral("/usr/bin/gsettings"));
// gsettings' printed value ("true", "false", with a line end); none for anything else.
std::optional<bool> parseGsettingsBoolean(const QString& output);
// Whether the text of a kdeglobals file turns animations off: AnimationDurationFactor of its [KDE]
// group is 0 (true) or another number (false); none when the group does not set it.
std::optional<bool> kdeAnimationsOff(const QString& kdeglobals);
// The kdeglobals files in the order KDE reads them (the user's first); only existing ones.
QStringList kdeglobalsFiles();

} // namespace kol::ReduceMotion

#pragma once
// Which DISPLAY to give ssh for X11 forwarding (-Y). On a Linux desktop the X server is the one of
// the session: its DISPLAY (set by Xorg or XWayland) and the cookie that ssh reads with xauth.

#include "launch/LaunchSpec.h"

#include <QString>
#include <optional>

namespace kol::X11Support {

// xauth, which ssh needs to pass the session's X cookie to the server.
std::optional<QString> xauthPath();
// True when X11 forwarding can work here at all (xauth is installed).
bool isInstalled();

// The DISPLAY value for ssh, from the given environment; nothing when no X server can be used.
std::optional<QString> display(const Environment& environment);
// The decision behind it: the trimmed DISPLAY when not blank and xauth is there.
std::optional<QString> display(const std::optional<QString>& current, bool xauthAvailable);

// The notice shown once when an ssh session asking for X11 opens without it.
QString missingNoticeTitle();
QString missingNoticeText(const QString& sessionName);

} // namespace kol::X11Support

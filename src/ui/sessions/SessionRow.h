#pragma once
// The one-line look of a session: its symbol in its colour, its name, and a tooltip saying where
// it connects.

#include "model/Session.h"

#include <QIcon>

namespace kol::SessionRow {

// "<type> - [user@]host[:port]", the port only when it is not the type's default; an SSH session
// forwarding the agent adds a second line "Agent forwarding activé".
QString helpText(const Session& session);
// The symbol drawn in `colour` (cached: the sidebar redraws every row on each change).
QIcon icon(const QString& symbol, const QColor& colour);
QIcon icon(const Session& session);
// A tooltip that shows `text` exactly as it is: Qt would read markup in a tooltip.
QString plainToolTip(const QString& text);

} // namespace kol::SessionRow

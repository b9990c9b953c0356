#pragma once
// The colour a session is drawn in wherever it appears (sidebar rows, tabs, windows, palette): the
// session's own tint when the user chose one, otherwise the colour of its type.

#include "model/Session.h"

#include <QColor>

namespace kol {

QColor tint(SessionType type);
QColor tint(const Session& session);

} // namespace kol

#pragma once
// Colours and small widgets shared by the session editor's views.

#include "model/Session.h"

#include <QColor>
#include <QFrame>
#include <QIcon>

class QLabel;

namespace kol::EditorLook {

// The default colour of a session type (the platform's standard named colours).
QColor typeTint(SessionType type);
// The colour a session is drawn in: its tint when chosen, else its type's colour.
QColor sessionTint(const Session& session);
// The colour of the selected tile or cell (the palette's highlight).
QColor accent(const QWidget* widget);
// A thin horizontal line between parts of a form.
QFrame* divider(QWidget* parent = nullptr);
// A note in the caption size and the dimmed text colour, shown as plain text.
QLabel* note(const QString& text, QWidget* parent = nullptr);

} // namespace kol::EditorLook

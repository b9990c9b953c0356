#pragma once
// Colours and small widgets shared by the session editor's views.

#include <QColor>
#include <QFrame>
#include <QIcon>

class QLabel;

namespace kol::EditorLook {

// The colour of the selected tile or cell: the brand's accent for the widget's palette.
QColor accent(const QWidget* widget);
// A thin horizontal line between parts of a form.
QFrame* divider(QWidget* parent = nullptr);
// A note in the caption size and the dimmed text colour, shown as plain text.
QLabel* note(const QString& text, QWidget* parent = nullptr);

} // namespace kol::EditorLook

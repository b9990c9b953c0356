#pragma once
// The red of destructive actions and failures, and buttons that carry it.

#include <QColor>

class QWidget;

namespace kol::Brand {

// #D0312D.
inline QColor destructive() { return QColor(0xD0, 0x31, 0x2D); }
// A button of a destructive action: its label red while it can be pressed, the desktop's disabled
// grey once it cannot.
void markDestructive(QWidget* button);

} // namespace kol::Brand

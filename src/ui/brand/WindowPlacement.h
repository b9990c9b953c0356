#pragma once
// Where a top-level window of ours opens: wholly on the screen of the window it comes from, so
// that its title bar and its buttons are never below the screen's edge.

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace kol::WindowPlacement {

// Room the window manager adds around a window's content (title bar, borders), about.
inline constexpr QSize decorations{8, 40};

// The top-left that keeps a frame of that size inside the area, as near the wanted point as it
// can; a frame larger than the area keeps its top-left corner inside.
QPoint keptOnScreen(const QPoint& wanted, const QSize& frame, const QRect& available);

// Before or at its first showing: made no larger than the available area of the screen `near` is
// on (the window's own, or the primary screen, without one), centred on `near`, and moved wholly
// inside that area.
void placeOnScreenOf(QWidget* window, const QWidget* near);

} // namespace kol::WindowPlacement

/*
 * Fits the window's size first and places it second, since the centring and the clamp both use the
 * final size.
 */
#include "ui/brand/WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace kol::WindowPlacement {

QPoint keptOnScreen(const QPoint& wanted, const QSize& frame, const QRect& available)
{
    // QRect::right() is left + width - 1, hence the + 1. On an area 1920 wide from 0, a frame of
    // 800 wanted at 1500 lands at 1120. The outer max wins when the frame is too wide.
    const int x = std::max(available.left(), std::min(wanted.x(), available.right() + 1 - frame.width()));
    const int y = std::max(available.top(), std::min(wanted.y(), available.bottom() + 1 - frame.height()));
    return {x, y};
}

void placeOnScreenOf(QWidget* window, const QWidget* near)
{
    QScreen* screen = near ? near->screen() : window->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // The window's minimum size wins over the room there is.
    const QSize room = (area.size() - decorations).expandedTo(window->minimumSize());
    const QSize size = window->size().boundedTo(room);
    if (size != window->size())
        window->resize(size);
    const QRect around = near && near->isVisible() ? near->frameGeometry() : area;
    const QPoint wanted = around.center() - QPoint(window->width() / 2, window->height() / 2);
    window->move(keptOnScreen(wanted, window->size() + decorations, area));
}

} // namespace kol::WindowPlacement

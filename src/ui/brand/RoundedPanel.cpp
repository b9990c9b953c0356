#include "ui/brand/RoundedPanel.h"

#include <QPainter>
#include <QPainterPath>

namespace kol {

RoundedPanel::RoundedPanel(qreal radius, qreal opacity, QWidget* parent)
    : QFrame(parent), radius_(radius), opacity_(opacity)
{
}

void RoundedPanel::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = palette().color(QPalette::WindowText);
    fill.setAlphaF(opacity_);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), radius_, radius_);
    painter.fillPath(path, fill);
    QFrame::paintEvent(event);
}

} // namespace kol

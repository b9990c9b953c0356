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
    // The text colour laid over the background, as one opaque colour: printed, a translucent
    // fill would turn the panel and everything on it into a picture.
    const QColor text = palette().color(QPalette::WindowText);
    const QColor ground = palette().color(QPalette::Window);
    const auto mix = [this](int a, int b) { return int(a * opacity_ + b * (1 - opacity_) + 0.5); };
    const QColor fill(mix(text.red(), ground.red()), mix(text.green(), ground.green()), mix(text.blue(), ground.blue()));
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), radius_, radius_);
    painter.fillPath(path, fill);
    QFrame::paintEvent(event);
}

} // namespace kol

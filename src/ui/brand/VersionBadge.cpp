/*
 * Measures and paints a text capsule through static functions that need no widget; the widget's
 * own sizeHint() and paintEvent() call the same ones, so both uses look alike.
 */
#include "ui/brand/VersionBadge.h"

#include "ui/brand/Brand.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace kol {

namespace {
constexpr double padX = 8;
constexpr double padY = 2;
} // namespace

VersionBadge::VersionBadge(const QColor& colour, QWidget* parent) : QWidget(parent), colour_(colour)
{
    setObjectName(QStringLiteral("versionBadge"));
    setAccessibleName(text());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void VersionBadge::setColour(const QColor& colour)
{
    // The colour has no part in the size, so a repaint is enough.
    colour_ = colour;
    update();
}

QString VersionBadge::text()
{
    return AppInfo::version() + QStringLiteral(" ") + AppInfo::stage();
}

QFont VersionBadge::badgeFont(const QFont& base)
{
    QFont f = base;
    f.setPointSizeF(11);
    f.setWeight(QFont::Medium);
    return f;
}

QSizeF VersionBadge::size(const QFont& base)
{
    const QFontMetricsF metrics(badgeFont(base));
    return {metrics.horizontalAdvance(text()) + 2 * padX, metrics.height() + 2 * padY};
}

QSize VersionBadge::sizeHint() const
{
    const QSizeF s = size(font());
    // The extra pixel holds the half-pixel shift and the outline: a width of 60.2 gives 62, and
    // the outline ends at 0.5 + 60.2 + 0.5 = 61.2.
    return {int(std::ceil(s.width())) + 1, int(std::ceil(s.height())) + 1};
}

void VersionBadge::paint(QPainter& painter, const QPointF& topLeft, const QFont& base, const QColor& colour)
{
    const QSizeF s = size(base);
    // Half a pixel in, so that the one-pixel outline falls on whole pixels.
    const QRectF capsule(topLeft + QPointF(0.5, 0.5), s);
    // The painter may be a caller's: its pen, font and hints are put back at the end.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(capsule, s.height() / 2, s.height() / 2);
    QColor fill = colour;
    fill.setAlphaF(0.12);
    painter.fillPath(path, fill);
    painter.setPen(QPen(colour, 1));
    painter.drawPath(path);
    painter.setFont(badgeFont(base));
    painter.drawText(capsule, Qt::AlignCenter, text());
    painter.restore();
}

void VersionBadge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint(painter, QPointF(0, 0), font(), colour_);
}

} // namespace kol

/*
 * Draws the logo from the geometry that LogoGeometry::compute gives for a size and a progress.
 * KolvenmarkMark::paint does the whole drawing and serves both widgets: the mark repaints as
 * setProgress moves it on, while the tile paints a gradient square under the logo and a thin edge
 * over it. The card's outline and the branch grow by being cut to a fraction of their length;
 * trimmed() does the cutting, and a static TrimmedCache for each stroke keeps its last result.
 */
#include "ui/brand/KolvenmarkMark.h"

#include "ui/brand/Brand.h"

#include <QGraphicsDropShadowEffect>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <vector>

namespace kol {

namespace {

// The start of a path of one piece up to `fraction` of its length, as a polyline of 96 steps taken
// at equal lengths. The path is flattened once and walked: asking it for each point (pointAtPercent)
// measured its curves again every time, a good part of each frame of the launch splash.
QPainterPath trimmed(const QPainterPath& path, double fraction)
{
    QPainterPath part;
    if (fraction <= 0)
        return part;
    QPolygonF line;
    // Joining the pieces is right only for a path of one piece; with several, the jumps between
    // them would count as length.
    for (const QPolygonF& piece : path.toSubpathPolygons())
        line += piece;
    if (line.isEmpty())
        return part;
    std::vector<double> at(size_t(line.size()), 0.0); // length from the start to each point
    for (qsizetype i = 1; i < line.size(); ++i)
        at[size_t(i)] = at[size_t(i) - 1] + QLineF(line[i - 1], line[i]).length();
    const double total = at.back();
    const int steps = 96;
    part.moveTo(line.first());
    size_t segment = 1;
    for (int i = 1; i <= steps; ++i) {
        // With a total of 200 and a fraction of 0.5, step 48 of 96 lies at 200 * 0.25 = 50 and the
        // last step at 100.
        const double length = total * std::min(1.0, fraction * i / steps);
        // The wanted lengths only grow, so the search goes on from the segment of the step before
        // and the line is walked once in all.
        while (segment + 1 < at.size() && at[segment] < length)
            ++segment;
        // Reached when the line has a single point and so no segment to interpolate in.
        if (segment >= at.size()) {
            part.lineTo(line.last());
            continue;
        }
        const double span = at[segment] - at[segment - 1];
        // Two equal neighbouring points give a segment of no length; taking its end avoids a
        // division by zero.
        const double t = span > 0 ? std::clamp((length - at[segment - 1]) / span, 0.0, 1.0) : 1.0;
        part.lineTo(line[qsizetype(segment) - 1] + (line[qsizetype(segment)] - line[qsizetype(segment) - 1]) * t);
    }
    return part;
}

// The last trimmed path of one of the logo's strokes: once a stroke is whole, the frames that
// follow (the name, the badge, the fade) draw it again unchanged.
struct TrimmedCache {
    QPainterPath path;
    // Outside the range 0 to 1 of real fractions, so the first call does compute the part.
    double fraction = -1;
    QPainterPath part;

    const QPainterPath& of(const QPainterPath& whole, double f)
    {
        // The path is compared too, since another canvas size changes it at the same fraction. The
        // reference returned holds good until the next call replaces the part.
        if (f != fraction || whole != path) {
            path = whole;
            fraction = f;
            part = trimmed(whole, f);
        }
        return part;
    }
};

} // namespace

KolvenmarkMark::KolvenmarkMark(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("kolvenmarkMark"));
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
}

void KolvenmarkMark::setProgress(double progress)
{
    // The value is stored as given. update() only schedules a paint, so several calls before the
    // next one cost a single drawing.
    progress_ = progress;
    update();
}

void KolvenmarkMark::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint(painter, rect(), progress_);
}

void KolvenmarkMark::paint(QPainter& painter, const QRectF& area, double progress)
{
    const LogoGeometry g = LogoGeometry::compute(area.width(), area.height(), progress);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The geometry is computed from the size alone, with its origin at zero; this shift puts it
    // where the area is.
    painter.translate(area.topLeft());
    const double s = g.side;

    QPainterPath card;
    card.addRoundedRect(g.card, g.cardCorner, g.cardCorner);
    painter.fillPath(card, QColor(255, 255, 255, int(std::lround(255 * g.cardFill))));
    QColor outline = Brand::leaf();
    outline.setAlphaF(0.55);
    // Static, hence shared by all callers of paint(): two logos of different sizes painted in turn
    // replace each other's entry and are cut again each time.
    static TrimmedCache outlineCache;
    painter.strokePath(outlineCache.of(card, g.outlineFraction), QPen(outline, 0.012 * s, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
    QColor title = Brand::leaf();
    title.setAlphaF(0.35);
    if (g.titleTo.x() > g.titleFrom.x()) {
        painter.setPen(QPen(title, 0.008 * s, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        painter.drawLine(g.titleFrom, g.titleTo);
    }
    painter.setPen(Qt::NoPen);
    for (const LogoGeometry::Button& b : g.buttons) {
        if (b.diameter <= 0)
            continue;
        painter.setBrush(b.color);
        painter.drawEllipse(b.center, b.diameter / 2, b.diameter / 2);
    }

    QPainterPath branch(g.branchStart);
    branch.cubicTo(g.branchControl1, g.branchControl2, g.branchEnd);
    static TrimmedCache branchCache;
    painter.strokePath(branchCache.of(branch, g.branchFraction),
                       QPen(Brand::stem(), g.branchWidth, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin));

    for (const LogoGeometry::Leaf& leaf : g.leaves) {
        painter.save();
        painter.translate(leaf.center);
        // QPainter takes degrees. From here on the leaf's centre is the origin and its length runs
        // along x, so the shapes below need no angle.
        painter.rotate(leaf.rotation * 180 / M_PI);
        const double r = leaf.size;
        QLinearGradient fill(QPointF(-r, -r), QPointF(r, r));
        fill.setColorAt(0, leaf.darkTone ? Brand::leaf() : Brand::leafLight());
        fill.setColorAt(1, leaf.darkTone ? Brand::leafDark() : Brand::leaf());
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawEllipse(QPointF(0, 0), 1.08 * r, 0.94 * r);
        QColor vein = Brand::deep();
        vein.setAlphaF(0.22);
        // The vein is a twentieth of r but never thinner than 0.6: r = 8 would give 0.4 and gets
        // 0.6, while r = 20 gives 1.
        painter.setPen(QPen(vein, std::max(0.05 * r, 0.6), Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin));
        painter.drawLine(QPointF(-r, 0), QPointF(0.8 * r, 0));
        painter.restore();
    }
    painter.restore();
}

KolvenmarkTile::KolvenmarkTile(int size, double progress, QWidget* parent)
    : QWidget(parent), size_(size), progress_(progress)
{
    setObjectName(QStringLiteral("kolvenmarkTile"));
    setFixedSize(size, size);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor(0, 0, 0, 64));
    // For a tile of 100 the blur radius is 16 and the shadow falls 3 lower.
    shadow->setBlurRadius(0.08 * size * 2);
    shadow->setOffset(0, 0.03 * size);
    setGraphicsEffect(shadow);
}

void KolvenmarkTile::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF square(0, 0, size_, size_);
    QPainterPath tile;
    tile.addRoundedRect(square, 0.225 * size_, 0.225 * size_);
    QLinearGradient fill(square.topLeft(), square.bottomLeft());
    fill.setColorAt(0, Brand::deep());
    fill.setColorAt(1, Brand::deeper());
    painter.fillPath(tile, fill);
    // paint() saves and restores the painter, so the edge below starts from the state set up here.
    KolvenmarkMark::paint(painter, square, progress_);
    painter.setPen(QPen(QColor(255, 255, 255, 18), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(tile);
}

} // namespace kol

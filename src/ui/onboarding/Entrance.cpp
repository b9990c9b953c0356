/*
 * Animates a page's widgets into place by computing each position from the time elapsed.
 * PageEntrance gives each held widget an EntranceEffect in its starting pose, and start() fixes
 * time zero and runs a frame timer. Each tick() evaluates the springs, updates the effects and
 * tiles, and drops elements that have arrived. The timer stops once nothing is left to move.
 * Widgets must be registered before start(), as a settled page ignores further ticks.
 */
#include "ui/onboarding/Entrance.h"

#include "platform/Clock.h"
#include "platform/SymbolIcons.h"
#include "ui/onboarding/Motion.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace kol {

// Index 0 starts at 0.1 s and index 3 at 0.34 s.
double Entrance::staggerDelay(int index)
{
    return index * 0.08 + 0.1;
}

// --- The effect ----------------------------------------------------------------------------------

void EntranceEffect::set(double opacity, QPointF offset, double scale)
{
    if (opacity == opacity_ && offset == offset_ && scale == scale_)
        return;
    opacity_ = opacity;
    offset_ = offset;
    scale_ = scale;
    // The area depends on the offset and scale, so Qt must be told before the repaint or the moved
    // drawing could be clipped.
    updateBoundingRect();
    update();
}

// Covers the grown and shifted drawing together with the resting place. A scale under 1 counts as
// 1. A block 40 high, moved down by 14, gives a height of 54.
QRectF EntranceEffect::boundingRectFor(const QRectF& rect) const
{
    const QPointF c = rect.center();
    const double s = std::max(1.0, scale_);
    QRectF r(c.x() - rect.width() * s / 2, c.y() - rect.height() * s / 2, rect.width() * s, rect.height() * s);
    return r.translated(offset_).united(rect);
}

void EntranceEffect::draw(QPainter* painter)
{
    if (opacity_ >= 1 && offset_.isNull() && scale_ == 1) {
        drawSource(painter);
        return;
    }
    if (opacity_ <= 0)
        return;
    QPoint origin;
    const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &origin, QGraphicsEffect::PadToEffectiveBoundingRect);
    if (pixmap.isNull())
        return;
    const QRectF source = sourceBoundingRect(Qt::LogicalCoordinates);
    const QPointF c = source.center();
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    // Multiplies with the opacity already on the painter instead of replacing it.
    painter->setOpacity(painter->opacity() * opacity_);
    // The transformations apply to the pixmap in reverse order: centre to the origin, scale, back,
    // then the offset. The offset is therefore not scaled.
    painter->translate(offset_);
    painter->translate(c);
    painter->scale(scale_, scale_);
    painter->translate(-c);
    painter->drawPixmap(origin, pixmap);
    painter->restore();
}

// --- The feature tile ------------------------------------------------------------------------------

FeatureTile::FeatureTile(const QString& symbol, const QColor& tint, IntroPage::Effect effect, QWidget* parent)
    : QWidget(parent), symbol_(symbol), tint_(tint), effect_(effect)
{
    setObjectName(QStringLiteral("featureTile"));
    setFixedSize(96, 96);
}

// Works out the pose from the time alone, so calls may skip ahead. Before 0.65 s both moves are at
// rest. A flip ends at a half turn; any other effect bounces.
void FeatureTile::moveAt(double seconds)
{
    const double t = seconds - Entrance::tileMoveDelay;
    double turn = 0;
    double bounce = 1;
    if (effect_ == IntroPage::Effect::flip) {
        static const Motion::SpringCurve spring = Motion::flipSpring();
        turn = std::numbers::pi * spring.valueAt(t);
    } else if (t > 0) {
        // One bounce: a quick press to 85 %, then a spring back past full size.
        static const Motion::SpringCurve spring = Motion::popInSpring();
        constexpr double press = 0.12;
        // The two parts meet at 0.85, where the press ends and the spring is still at 0. A spring
        // value of 1.1 gives 1.015, the swing past full size, and 1 gives full size again.
        bounce = t < press ? 1 - 0.15 * Motion::ease(Motion::easeOut(), t, press)
                           : 0.85 + 0.15 * spring.valueAt(t - press);
    }
    if (turn == turn_ && bounce == bounce_)
        return;
    turn_ = turn;
    bounce_ = bounce;
    update();
}

void FeatureTile::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF square(0, 0, 96, 96);
    QPainterPath shape;
    shape.addRoundedRect(square, 22, 22);
    QLinearGradient fill(square.topLeft(), square.bottomLeft());
    fill.setColorAt(0, tint_.lighter(118));
    fill.setColorAt(1, tint_.darker(112));
    painter.fillPath(shape, fill);
    // Only the symbol turns and bounces; the tile stays.
    painter.translate(square.center());
    // The turn is kept in radians and rotate() takes degrees, so π becomes 180.
    painter.rotate(turn_ * 180 / std::numbers::pi);
    painter.scale(bounce_, bounce_);
    const QPixmap symbol = SymbolIcons::tinted(symbol_, Qt::white, 44).pixmap(44, 44, QIcon::Normal);
    painter.drawPixmap(QRectF(-22, -22, 44, 44), symbol, QRectF(symbol.rect()));
}

// --- The entrances of a page ------------------------------------------------------------------------

PageEntrance::PageEntrance(QWidget* page, const Options& options)
    : QObject(page), clock_(options.clock ? *options.clock : Clock::shared())
{
    // With entrances disabled, the reduce-motion setting is not even read.
    still_ = !options.enabled || (options.reduceMotion ? options.reduceMotion() : ReduceMotion::read());
    frames_.setInterval(16);
    connect(&frames_, &QTimer::timeout, this, &PageEntrance::tick);
}

QWidget* PageEntrance::hold(QWidget* widget, int index)
{
    if (still_)
        return widget;
    auto* effect = new EntranceEffect(widget);
    // The widget takes ownership of the effect, so the pointer kept in the element is valid only
    // as long as the widget lives and keeps this effect.
    widget->setGraphicsEffect(effect);
    elements_.append({widget, effect, index});
    return widget;
}

QWidget* PageEntrance::staggered(QWidget* widget, int index)
{
    hold(widget, index);
    // On a still page hold() adds nothing, so last() may be used only here. The starting pose is
    // set at once, which keeps the block invisible until its turn.
    if (!still_)
        elements_.last().effect->set(0, QPointF(0, Entrance::riseDistance), 1);
    return widget;
}

QWidget* PageEntrance::popIn(QWidget* widget)
{
    // The index -1 marks an element without a stagger delay: it grows from time zero.
    hold(widget, -1);
    if (!still_)
        elements_.last().effect->set(0, QPointF(), Entrance::popInScale);
    return widget;
}

void PageEntrance::addTile(FeatureTile* tile)
{
    if (!still_)
        tiles_.append(tile);
}

void PageEntrance::start()
{
    // Only the first call counts; a page shown again does not replay. A still page is settled
    // immediately and needs no timer.
    if (startMs_ >= 0)
        return;
    startMs_ = clock_.monotonicMs();
    settled_ = still_;
    if (!still_)
        frames_.start();
}

double PageEntrance::elapsed() const
{
    return startMs_ < 0 ? 0.0 : double(clock_.monotonicMs() - startMs_) / 1000.0;
}

void PageEntrance::tick()
{
    if (startMs_ < 0 || settled_)
        return;
    static const Motion::SpringCurve rise = Motion::staggerSpring();
    static const Motion::SpringCurve pop = Motion::popInSpring();
    const double t = elapsed();
    bool done = true;
    for (auto e = elements_.begin(); e != elements_.end();) {
        // Tested before the effect is touched, because the effect was destroyed along with its
        // widget.
        if (!e->widget) {
            e = elements_.erase(e);
            continue;
        }
        bool ended = false;
        if (e->index >= 0) {
            const double since = t - Entrance::staggerDelay(e->index);
            const double v = rise.valueAt(since);
            // The spring runs past 1, so the opacity is clamped while the position may overshoot.
            // At 0.5 the block is 7 points low.
            e->effect->set(std::clamp(v, 0.0, 1.0), QPointF(0, Entrance::riseDistance * (1 - v)), 1);
            ended = since * 1000 >= rise.durationMs;
        } else {
            const double v = pop.valueAt(t);
            // The scale overshoots too: a spring value of 1.1 gives 0.55 + 0.45 × 1.1 = 1.045.
            e->effect->set(std::clamp(v, 0.0, 1.0), QPointF(), Entrance::popInScale + (1 - Entrance::popInScale) * v);
            ended = t * 1000 >= pop.durationMs;
        }
        // In place for good: the widget draws straight again at once. Kept at rest, the effect
        // would draw its widget through Qt's pass-through, which cannot paint an effect nested in
        // it (the logo's shadow) and fills the log with painter warnings.
        if (ended) {
            // Removing the effect deletes it, so its element must leave the list right after.
            e->widget->setGraphicsEffect(nullptr);
            e = elements_.erase(e);
            continue;
        }
        done = false;
        ++e;
    }
    static const Motion::SpringCurve flip = Motion::flipSpring();
    for (const QPointer<FeatureTile>& tile : tiles_) {
        if (!tile)
            continue;
        tile->moveAt(t);
        // The longer of the two moves decides: the flip takes 1100 ms, the bounce 1100 plus its
        // 120 ms press. A page with a tile thus settles no earlier than 1.87 s.
        done = done && (t - Entrance::tileMoveDelay) * 1000 >= std::max(flip.durationMs, pop.durationMs + 120);
    }
    if (!done)
        return;
    settled_ = true;
    frames_.stop();
}

} // namespace kol

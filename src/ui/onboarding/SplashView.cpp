#include "ui/onboarding/SplashView.h"

#include "platform/Clock.h"
#include "ui/brand/Brand.h"
#include "ui/brand/KolvenmarkMark.h"
#include "ui/brand/VersionBadge.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QRadialGradient>
#include <utility>
#include <cmath>

namespace kol {

namespace {

constexpr double markSide = 340;
constexpr double stackSpacing = 18;
constexpr double nameSpacing = 8;
constexpr double nameDrop = 8;

QFont nameFont(const QFont& base, double letterSpacing)
{
    QFont f = base;
    // The rounded design where the desktop has one; light weight either way.
    f.setFamilies({QStringLiteral("Nunito"), QStringLiteral("Varela Round"), base.family()});
    f.setPixelSize(38);
    f.setWeight(QFont::Light);
    f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    return f;
}

} // namespace

SplashView::SplashView(std::function<void()> onFinish, QWidget* parent, Options options)
    : QWidget(parent), onFinish_(std::move(onFinish)), options_(std::move(options)),
      clock_(options_.clock ? *options_.clock : Clock::shared())
{
    setObjectName(QStringLiteral("splashView"));
    setAccessibleName(QStringLiteral("Kolvenmark"));
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setFocusPolicy(Qt::NoFocus);
    if (parent) {
        setGeometry(parent->rect());
        parent->installEventFilter(this);
    }
    frames_.setInterval(16);
    connect(&frames_, &QTimer::timeout, this, &SplashView::tick);
    raise();
}

void SplashView::play()
{
    if (timeline_)
        return;
    const bool reduced = options_.reduceMotion ? options_.reduceMotion() : ReduceMotion::read();
    timeline_ = std::make_unique<SplashTimeline>(reduced);
    startMs_ = clock_.monotonicMs();
    frames_.start();
    coverOrShowThrough();
    update();
}

void SplashView::coverOrShowThrough()
{
    // Opaque while it covers the window whole: a frame repaints the splash alone, not the window's
    // content under it as well; as it fades, the content shows through again.
    setAttribute(Qt::WA_OpaquePaintEvent, frame().opacity >= 1);
}

double SplashView::elapsed() const
{
    return timeline_ ? double(clock_.monotonicMs() - startMs_) / 1000.0 : 0.0;
}

SplashTimeline::Frame SplashView::frame() const
{
    return timeline_ ? timeline_->frame(elapsed()) : SplashTimeline::Frame{};
}

void SplashView::tick()
{
    if (!timeline_ || finished_)
        return;
    coverOrShowThrough();
    update();
    // Whole milliseconds, so 2.7 + 0.6 s is reached at 3300 ms exactly.
    if (clock_.monotonicMs() - startMs_ < std::llround(timeline_->finishAt() * 1000))
        return;
    finished_ = true;
    frames_.stop();
    // The owner may delete the splash from its callback.
    std::function<void()> done = std::move(onFinish_);
    if (done)
        done();
}

void SplashView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    play();
}

void SplashView::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    if (timeline_)
        timeline_->click(elapsed());
    tick();
}

bool SplashView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget()) {
        if (event->type() == QEvent::Resize)
            setGeometry(parentWidget()->rect());
        // An overlay added later (the command palette) must not cover the splash.
        else if (event->type() == QEvent::ChildAdded)
            QMetaObject::invokeMethod(this, &QWidget::raise, Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

void SplashView::paintEvent(QPaintEvent*)
{
    // The timeline runs from the first frame on the screen, whatever the window took to show: the
    // user sees its start.
    if (timeline_ && !std::exchange(painted_, true))
        startMs_ = clock_.monotonicMs();
    const SplashTimeline::Frame f = frame();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setOpacity(f.opacity);
    const QRectF area = rect();

    QLinearGradient background(area.topLeft(), area.bottomLeft());
    background.setColorAt(0, Brand::deep());
    background.setColorAt(1, Brand::deeper());
    painter.fillRect(area, background);

    // Before the mark starts to draw (the first frame), nothing shows but the background: the halo
    // comes up with the mark, and the name and badge come later. Left out, with the measure of the
    // name the stack is laid out by, whose font is the costliest thing of that frame.
    if (f.progress <= 0 && f.name <= 0 && f.badge <= 0)
        return;

    // The halo grows from 0.6 to 1.1 of its size and comes up with the mark.
    const QPointF centre = area.center();
    painter.save();
    painter.translate(centre);
    painter.scale(f.haloScale, f.haloScale);
    painter.setOpacity(f.opacity * f.progress);
    QRadialGradient halo(QPointF(0, 0), 280);
    QColor glow = Brand::leaf();
    glow.setAlphaF(0.22);
    QColor clear = Brand::leaf();
    clear.setAlphaF(0);
    halo.setColorAt(0, glow);
    halo.setColorAt(10.0 / 280.0, glow);
    halo.setColorAt(1, clear);
    painter.setPen(Qt::NoPen);
    painter.setBrush(halo);
    painter.drawEllipse(QPointF(0, 0), 280, 280);
    painter.restore();

    // The stack: mark, then the name block (name over badge), centred as a whole. The name's
    // height is taken at its final spacing so the block does not move as the letters close up.
    const QFont name = nameFont(font(), f.letterSpacing);
    const QFontMetricsF nameMetrics(name);
    const QSizeF badge = VersionBadge::size(font());
    const double blockHeight = nameMetrics.height() + nameSpacing + badge.height();
    const double stackHeight = markSide + stackSpacing + blockHeight;
    const double top = centre.y() - stackHeight / 2;
    KolvenmarkMark::paint(painter, QRectF(centre.x() - markSide / 2, top, markSide, markSide), f.progress);

    painter.save();
    painter.setOpacity(f.opacity * f.name);
    painter.translate(0, nameDrop * (1 - f.name));
    const double nameTop = top + markSide + stackSpacing;
    painter.setFont(name);
    painter.setPen(Brand::leafLight());
    // Tracking also follows the last letter; it is taken off so the word stays centred.
    const double nameWidth = nameMetrics.horizontalAdvance(QStringLiteral("Kolvenmark")) - f.letterSpacing;
    painter.drawText(QPointF(centre.x() - nameWidth / 2, nameTop + nameMetrics.ascent()), QStringLiteral("Kolvenmark"));

    const double badgeOpacity = std::clamp(f.badge, 0.0, 1.0);
    if (badgeOpacity > 0) {
        painter.setOpacity(f.opacity * f.name * badgeOpacity);
        const QPointF badgeCentre(centre.x(), nameTop + nameMetrics.height() + nameSpacing + badge.height() / 2);
        painter.translate(badgeCentre);
        painter.scale(f.badgeScale, f.badgeScale);
        VersionBadge::paint(painter, QPointF(-badge.width() / 2, -badge.height() / 2), font(), Brand::leafLight());
    }
    painter.restore();
}

} // namespace kol

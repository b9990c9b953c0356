/*
 * Watches a target widget through an event filter and shows a small tooltip window while the
 * pointer rests on it. Enter and leave events start delayed checks, and a check acts only if the
 * pointer state still matches. The content is made afresh by the details callback at each opening,
 * so changing the details while shown closes and reopens the window.
 */
#include "ui/monitoring/HoverPopover.h"

#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

namespace kol {

HoverPopover::HoverPopover(Details details, QObject* parent) : QObject(parent), details_(std::move(details)) {}

HoverPopover::~HoverPopover()
{
    // The window has no parent widget, so nothing else would delete it.
    delete window_;
}

HoverPopover::Details HoverPopover::text(const QString& text)
{
    return [text](QWidget* parent) {
        auto* label = new QLabel(text, parent);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeading | Qt::AlignTop);
        label->setMaximumWidth(360);
        return label;
    };
}

void HoverPopover::setDetails(Details details)
{
    details_ = std::move(details);
    // Asking to show an open window again would return early, so it is closed first.
    if (shown_) {
        setShown(false);
        setShown(true);
    }
}

void HoverPopover::attach(QWidget* target)
{
    if (target_)
        target_->removeEventFilter(this);
    target_ = target;
    if (target) {
        target->setAttribute(Qt::WA_Hover);
        target->installEventFilter(this);
    }
}

bool HoverPopover::isShown() const
{
    return shown_;
}

bool HoverPopover::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == target_) {
        if (event->type() == QEvent::Enter)
            hover(true);
        else if (event->type() == QEvent::Leave || event->type() == QEvent::Hide)
            hover(false);
    }
    return QObject::eventFilter(watched, event);
}

void HoverPopover::hover(bool inside)
{
    hovering_ = inside;
    // Timers are not cancelled; an outdated one finds that the state has changed and does nothing.
    // Entering and leaving before the open delay ends therefore shows nothing.
    QTimer::singleShot(inside ? openDelayMs : closeDelayMs, this, [this, inside] {
        if (hovering_ == inside)
            setShown(inside);
    });
}

void HoverPopover::setShown(bool shown)
{
    // A repeated request is ignored unless the state says shown and the window is gone, in which
    // case it is built again.
    if (shown == shown_ && (!shown || window_))
        return;
    shown_ = shown;
    delete window_;
    if (!shown || !target_)
        return;
    auto* frame = new QFrame(nullptr, Qt::ToolTip | Qt::FramelessWindowHint);
    frame->setAttribute(Qt::WA_ShowWithoutActivating);
    frame->setFrameShape(QFrame::StyledPanel);
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(9, 9, 9, 9);
    QFont font = frame->font();
    font.setPointSizeF(11);
    frame->setFont(font);
    QWidget* content = details_ ? details_(frame) : new QWidget(frame);
    column->addWidget(content);
    // Sized with the fonts and style its labels get when shown: measured unpolished, the first
    // showing came out narrower than its text and cut it on the right.
    frame->ensurePolished();
    column->activate();
    frame->adjustSize();
    // Above the view: the bar sits at the bottom of its window.
    const QPoint anchor = target_->mapToGlobal(QPoint(0, 0));
    QPoint at(anchor.x(), anchor.y() - frame->height() - 4);
    if (QScreen* screen = target_->screen()) {
        const QRect area = screen->availableGeometry();
        // The inner maximum keeps the upper bound from falling below the lower one, which
        // std::clamp requires, when the window is wider than the screen; it then starts at the
        // left edge.
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - frame->width())));
        // With no room above, it goes below the target: an anchor at 50 and a window 100 high give
        // -54, so a target 20 high puts it at 74.
        if (at.y() < area.top())
            at.setY(anchor.y() + target_->height() + 4);
    }
    frame->move(at);
    frame->show();
    window_ = frame;
}

} // namespace kol

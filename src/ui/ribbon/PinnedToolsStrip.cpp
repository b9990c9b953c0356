/*
 * Shows the host's visible pins as a row of buttons and turns a sideways drag into a new pin
 * order. refresh() brings the buttons in line with the host, and place() alone decides where they
 * stand, from their index and the drag under way. The event filter on the buttons tells clicks
 * from drags and feeds dragChanged() and dragEnded(). The new order is not applied here but given
 * to the host, whose changed signal leads back to refresh(). ids_ and buttons_ run in parallel, so
 * one index serves both.
 */
#include "ui/ribbon/PinnedToolsStrip.h"

#include "ui/ribbon/RibbonButton.h"

#include <QContextMenuEvent>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPropertyAnimation>

namespace kol {

PinnedToolsStrip::PinnedToolsStrip(RibbonHost* host, QWidget* parent) : QWidget(parent), host_(host)
{
    setObjectName(QStringLiteral("pinnedTools"));
    setAccessibleName(tr("Outils épinglés"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setFixedHeight(34);
    divider_ = new QWidget(this);
    auto* dividerLayout = new QHBoxLayout(divider_);
    dividerLayout->setContentsMargins(6, 0, 6, 0);
    dividerLayout->addWidget(line);
    row_ = new QWidget(this);
    row_->setObjectName(QStringLiteral("pinnedRow"));
    layout->addWidget(divider_, 0, Qt::AlignVCenter);
    layout->addWidget(row_, 0, Qt::AlignVCenter);
    if (host_)
        connect(host_, &RibbonHost::changed, this, &PinnedToolsStrip::refresh);
    refresh();
}

int PinnedToolsStrip::indexOf(const QString& id) const { return int(ids_.indexOf(id)); }

// Runs on every change of the host, also in the middle of a drag. The buttons are replaced only
// when the list of pins differs, so that an ordinary change leaves the pressed button, and the
// drag it carries, alone.
void PinnedToolsStrip::refresh()
{
    const QList<RibbonTool> tools = RibbonTool::all(host_);
    const QList<RibbonTool> pins = RibbonPins::visible(host_ ? host_->pinnedTools() : QStringList(), tools);
    QStringList ids;
    for (const RibbonTool& tool : pins)
        ids.append(tool.id);
    if (ids != ids_ || buttons_.size() != pins.size()) {
        // The old buttons go on the next turn: the change may come from one of their own events.
        for (RibbonButton* old : std::as_const(buttons_)) {
            // A button waiting for its deletion can still receive events; without the filter they
            // no longer reach the drag.
            old->removeEventFilter(this);
            old->hide();
            old->deleteLater();
        }
        buttons_.clear();
        for (const RibbonTool& tool : pins) {
            auto* button = new RibbonButton(tool.barTitle, tool.symbol, tool.tint, row_);
            button->setObjectName(QStringLiteral("pinnedTool.") + tool.id);
            button->installEventFilter(this);
            button->show();
            buttons_.append(button);
        }
        ids_ = ids;
    }
    // Done for reused buttons too: title, highlight and action can change while the ids stay the
    // same.
    for (int i = 0; i < pins.size(); ++i) {
        buttons_[i]->setLook(pins[i].barTitle, pins[i].symbol, pins[i].tint);
        buttons_[i]->setHighlighted(pins[i].highlighted);
        buttons_[i]->setAction(pins[i].run);
    }
    const int height = buttons_.isEmpty() ? 0 : buttons_.first()->sizeHint().height();
    // The row has no layout, so its size must be set by hand. With a slot of 70, three pins make
    // it 210 wide.
    row_->setFixedSize(int(PinnedDrag::slot) * int(buttons_.size()), height);
    setVisible(!buttons_.isEmpty());
    // Also positions the reused buttons, with the current translation if a drag is under way.
    place(false);
}

void PinnedToolsStrip::place(bool animated)
{
    const int count = int(buttons_.size());
    // Without a drag, or when the dragged pin has left the row, this is -1 and each button goes to
    // its own slot: index 2 stands at twice the slot width.
    const int dragged = draggingID_ ? indexOf(*draggingID_) : -1;
    for (int a = 0; a < count; ++a) {
        RibbonButton* button = buttons_[a];
        const double offset = dragged < 0 ? 0 : PinnedDrag::offset(a, dragged, count, translation_);
        const QPoint to(int(a * PinnedDrag::slot + offset), 0);
        button->resize(int(PinnedDrag::slot), row_->height());
        const bool isDragged = a == dragged;
        if (isDragged) {
            // Lifted: a shadow, above its neighbours, following the pointer without animation.
            if (!button->graphicsEffect()) {
                auto* shadow = new QGraphicsDropShadowEffect(button);
                shadow->setColor(QColor(0, 0, 0, 89));
                shadow->setBlurRadius(12);
                shadow->setOffset(0, 2);
                button->setGraphicsEffect(shadow);
            }
            button->raise();
            button->move(to);
            continue;
        }
        // Removing the effect also deletes it, so the next drag makes a new shadow.
        if (button->graphicsEffect())
            button->setGraphicsEffect(nullptr);
        if (!animated || button->pos() == to) {
            button->move(to);
            continue;
        }
        // With no start value the slide begins where the button is now, even halfway through an
        // earlier slide, which Qt stops when a new animation of the same property starts.
        auto* animation = new QPropertyAnimation(button, "pos", button);
        animation->setDuration(180);
        animation->setEasingCurve(QEasingCurve::OutCubic);
        animation->setEndValue(to);
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    }
}

void PinnedToolsStrip::dragChanged(const QString& id, double translation)
{
    // A second drag while one is under way does not take over.
    if (!draggingID_)
        draggingID_ = id;
    if (draggingID_ == id) {
        translation_ = translation;
        place(true);
    }
}

void PinnedToolsStrip::dragEnded(const QString& id)
{
    // A pin that disappeared during the drag has no index any more: the drag is dropped and
    // nothing is stored.
    if (draggingID_ != id || indexOf(id) < 0) {
        draggingID_.reset();
        return;
    }
    const int i = indexOf(id);
    // The target depends on the translation, so it is computed before the reset. The reset in turn
    // comes before the host is told, since its changed signal can run refresh() at once, which
    // would still place the button as dragged.
    const int t = PinnedDrag::target(i, int(ids_.size()), translation_);
    draggingID_.reset();
    translation_ = 0;
    if (t != i && host_) {
        // The stored list becomes the visible pins in their new order.
        host_->setPinnedTools(RibbonReorder::moved(ids_, i, t));
        return;
    }
    // Dropped on its own slot: no change will come from the host, so the button slides back from
    // here.
    place(true);
}

bool PinnedToolsStrip::eventFilter(QObject* watched, QEvent* event)
{
    auto* button = qobject_cast<RibbonButton*>(watched);
    const int index = button ? int(buttons_.indexOf(button)) : -1;
    if (index < 0)
        return false;
    const QString id = ids_.value(index);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            // Global coordinates, because the button moves under the pointer and local ones would
            // shift with it.
            pressGlobal_ = mouse->globalPosition();
            pressDragging_ = false;
        }
        // The button must see the press as well, or a plain click would not work.
        return false;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!pressGlobal_ || !(mouse->buttons() & Qt::LeftButton))
            return false;
        const QPointF moved = mouse->globalPosition() - *pressGlobal_;
        // The distance counts both directions but only the horizontal part moves the button: a
        // move of (6, 8) is 10 long and gives a translation of 6. Once begun, the drag goes on
        // even when the pointer returns to its start.
        if (!pressDragging_ && std::hypot(moved.x(), moved.y()) < PinnedDrag::minimumDistance)
            return false;
        pressDragging_ = true;
        dragChanged(id, moved.x());
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton || !pressGlobal_)
            return false;
        pressGlobal_.reset();
        if (!pressDragging_)
            return false; // a click: the button runs its tool
        pressDragging_ = false;
        dragEnded(id);
        // Swallowed, so that the end of a drag does not run the tool.
        return true;
    }
    case QEvent::ContextMenu: {
        auto* menu = new QMenu(button);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        // popup() returns at once, so the action may run much later: it holds a guarded host and
        // its own copy of the id.
        QPointer<RibbonHost> host = host_;
        menu->addAction(tr("Retirer de la barre"), menu, [host, id] {
            if (host)
                host->setPinnedTools(RibbonPins::toggled(id, host->pinnedTools()));
        });
        menu->popup(static_cast<QContextMenuEvent*>(event)->globalPos());
        return true;
    }
    default:
        return false;
    }
}

} // namespace kol

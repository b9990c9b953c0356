/*
 * Builds a scrolling row of tab items from the host's rows and turns drags into tab moves. Host
 * signals lead to a rebuild or a selection update; a drop only asks the host to move the tab.
 * Mouse drags arrive through the hooks given to each item, pixmap drags through Qt's drop events,
 * and both end in the same dragMoved and dragEnded calls. The shared drag state works on tab
 * frames in window coordinates, so these are measured again before a pointer position is judged. A
 * timer repeats the scrolling while the pointer stays in an edge zone.
 */
#include "ui/tabs/TabStrip.h"

#include "model/ShortcutAction.h"
#include "platform/SymbolIcons.h"
#include "ui/brand/Brand.h"
#include "ui/tabs/TabItem.h"

#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>

namespace kol {

namespace {

// The row of items inside the scroll area. Insertion marks stand mostly in the 2 pt gap between
// two items, outside either, so the row draws them over its children.
class MarkOverlay : public QWidget {
public:
    explicit MarkOverlay(QWidget* row) : QWidget(row)
    {
        // The overlay covers the whole row, so without this it would swallow the clicks meant for
        // the tabs.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        row->installEventFilter(this);
    }
    // Borrowed pointers: rebuild replaces the list before the items it drops are deleted.
    QList<TabItem*> items;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // Items created later stack above the overlay, so it is raised again on each layout
        // request as well as resized with the row.
        if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest) {
            setGeometry(parentWidget()->rect());
            raise();
        }
        return false;
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Brand::accent(palette()));
        for (TabItem* item : items) {
            if (!item->mark())
                continue;
            const QRect g = item->geometry();
            // The trailing mark of one tab and the leading mark of the next fall on the same spot.
            // With a tab at x 100, 80 wide, right() is 179 and its trailing mark starts at 179.5;
            // the next tab starts at 182 after the 2 gap, and 182 - 2.5 is 179.5 too. Changing the
            // row spacing breaks this match.
            const double x = *item->mark() == MarkEdge::leading ? g.left() - 2.5 : g.right() + 1 - 3 + 2.5;
            const QRectF capsule(x, g.center().y() + 0.5 - 11, 3, 22);
            p.drawRoundedRect(capsule, 1.5, 1.5);
        }
    }
};

} // namespace

TabStrip::TabStrip(TabHost* host, QWidget* parent) : QWidget(parent), host_(host)
{
    setObjectName(QStringLiteral("tabStrip"));
    setAccessibleName(tr("Onglets"));
    setFixedHeight(barHeight);
    setAcceptDrops(true);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 1); // the divider line along the bottom stays visible
    layout->setSpacing(0);

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("tabScroll"));
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidgetResizable(true);
    // The strip paints its own band under the items.
    scroll_->setAutoFillBackground(false);
    scroll_->viewport()->setAutoFillBackground(false);
    row_ = new QWidget();
    row_->setObjectName(QStringLiteral("tabRow"));
    row_->setAutoFillBackground(false);
    auto* rowLayout = new QHBoxLayout(row_);
    rowLayout->setContentsMargins(4, 4, 4, 0);
    rowLayout->setSpacing(2);
    home_ = new HomeTabItem(
        [this] {
            if (host_)
                host_->select(std::nullopt);
        },
        row_);
    rowLayout->addWidget(home_, 0, Qt::AlignVCenter);
    // The stretch takes the spare width, which keeps the tabs packed to the left; rebuild inserts
    // tabs ahead of it.
    rowLayout->addStretch(1);
    scroll_->setWidget(row_);
    row_->setAutoFillBackground(false); // setWidget turned it on
    marks_ = new MarkOverlay(row_);

    newTab_ = new QToolButton(this);
    newTab_->setObjectName(QStringLiteral("newTabButton"));
    newTab_->setAccessibleName(tr("Nouveau terminal local"));
    newTab_->setIcon(SymbolIcons::icon(QStringLiteral("plus")));
    newTab_->setAutoRaise(true);
    newTab_->setFixedSize(26, 24);
    connect(newTab_, &QToolButton::clicked, this, [this] {
        if (host_)
            host_->openLocalTerminal();
    });
    layout->addWidget(scroll_, 1);
    layout->addWidget(newTab_);
    layout->addSpacing(6);
    setNewTerminalShortcut(defaultCombo(ShortcutAction::newLocalTerminal));

    edgeTimer_ = new QTimer(this);
    edgeTimer_->setInterval(TabStripDrag::stepIntervalMs);
    connect(edgeTimer_, &QTimer::timeout, this, [this] { scrollOneStep(drag_.edgeDirection, edgeTab_); });

    if (host_) {
        connect(host_, &TabHost::tabsChanged, this, &TabStrip::rebuild);
        connect(host_, &TabHost::selectionChanged, this, [this] {
            updateSelection();
            // Bring the newly selected tab into view, only as far as needed; the home page scrolls nothing.
            const std::optional<QUuid> id = host_ ? host_->selectedTabID() : std::nullopt;
            if (!id)
                return;
            // Put off to the next event loop turn, so that the layout can first place a tab that
            // was just added. The tab may close in between, hence the capture of its id and the
            // fresh lookup.
            QTimer::singleShot(0, this, [this, id = *id] {
                TabItem* target = item(id);
                if (!target)
                    return;
                const int left = target->x();
                const int right = target->x() + target->width();
                const int value = scroll_->horizontalScrollBar()->value();
                const int visible = scroll_->viewport()->width();
                if (left < value)
                    scrollTo(left - 4, 200);
                else if (right > value + visible)
                    scrollTo(right + 4 - visible, 200);
            });
        });
    }
    // The signals only report later changes, so the tabs already open are loaded here.
    rebuild();
}

void TabStrip::setNewTerminalShortcut(const std::optional<KeyCombo>& combo)
{
    newTab_->setToolTip(combo ? tr("Nouveau terminal local (%1)").arg(combo->text()) : tr("Nouveau terminal local"));
}

TabItem* TabStrip::item(const QUuid& id) const
{
    for (TabItem* item : items_) {
        if (item->tabID() == id)
            return item;
    }
    return nullptr;
}

QList<TabItem*> TabStrip::items() const { return items_; }

bool TabStrip::isAutoScrolling() const { return edgeTimer_->isActive(); }

void TabStrip::rebuild()
{
    const QList<TabRow> rows = host_ ? host_->tabs() : QList<TabRow>();
    const std::optional<QUuid> selected = host_ ? host_->selectedTabID() : std::nullopt;
    // Items are kept by id, so a tab dragged while others change keeps its item and its drag.
    QHash<QUuid, TabItem*> kept;
    // Items still in this map after the loop over the rows belong to closed tabs.
    for (TabItem* item : items_)
        kept.insert(item->tabID(), item);
    QList<TabItem*> ordered;
    for (const TabRow& row : rows) {
        TabItem* item = kept.take(row.id);
        if (!item) {
            const QUuid id = row.id;
            TabDragHooks hooks;
            // The hooks capture the tab's id rather than its position, so they stay right when
            // tabs are reordered during a drag.
            hooks.detaches = [this](const QPointF& p) { return detaches(p); };
            hooks.moved = [this, id](const std::optional<QPointF>& p) { dragMoved(id, p); };
            hooks.ended = [this, id](const QPointF& p) { return dragEnded(id, p); };
            item = new TabItem(host_, row, std::move(hooks), row_);
        }
        item->setRow(row, selected == row.id);
        ordered.append(item);
    }
    // A closed tab's item goes on the next turn: the close may come from its own button or menu.
    // Its drag picture goes at once.
    for (TabItem* gone : std::as_const(kept)) {
        gone->retire();
        gone->deleteLater();
    }
    items_ = ordered;

    auto* layout = static_cast<QHBoxLayout*>(row_->layout());
    // All items leave the layout and go back in row order. Insertion starts at 1, so the home tab
    // stays first and the stretch stays last.
    for (TabItem* item : items_)
        layout->removeWidget(item);
    int at = 1; // after the home tab
    for (TabItem* item : items_) {
        layout->insertWidget(at++, item, 0, Qt::AlignVCenter);
        item->show();
    }
    drag_.tabIDs.clear();
    for (const TabRow& row : rows)
        drag_.tabIDs.append(row.id);
    // Frames of closed tabs are dropped, since measure only adds or overwrites entries.
    for (auto it = drag_.tabFrames.begin(); it != drag_.tabFrames.end();) {
        if (!drag_.tabIDs.contains(it.key()))
            it = drag_.tabFrames.erase(it);
        else
            ++it;
    }
    // A pending drop loses its meaning once the dragged tab itself has closed.
    if (drag_.drop && !drag_.tabIDs.contains(drag_.drop->dragged))
        drag_.drop.reset();
    static_cast<MarkOverlay*>(marks_)->items = items_;
    updateSelection();
    updateMarks();
}

void TabStrip::updateSelection()
{
    const std::optional<QUuid> selected = host_ ? host_->selectedTabID() : std::nullopt;
    // No selected tab means the home page is showing, which is also the state when the host is
    // gone.
    home_->setSelected(!selected);
    if (!host_)
        return;
    const QList<TabRow> rows = host_->tabs();
    for (const TabRow& row : rows) {
        // A row may have no item yet if the selection changes before the tab list is rebuilt; it
        // is skipped here.
        if (TabItem* it = item(row.id))
            it->setRow(row, selected == row.id);
    }
}

void TabStrip::updateMarks()
{
    for (TabItem* item : items_)
        item->setMark(drag_.mark(item->tabID()));
    row_->update();
}

void TabStrip::measure()
{
    QWidget* top = window();
    drag_.barFrame = QRectF(QPointF(mapTo(top, QPoint(0, 0))), QSizeF(size()));
    drag_.windowSize = QSizeF(top->size());
    for (TabItem* item : items_) {
        // An item that is not visible keeps the frame measured earlier, if it has one.
        if (item->isVisible())
            drag_.tabFrames.insert(item->tabID(), QRectF(QPointF(item->mapTo(top, QPoint(0, 0))), QSizeF(item->size())));
    }
}

bool TabStrip::detaches(const QPointF& windowPoint)
{
    measure();
    return drag_.detaches(windowPoint);
}

void TabStrip::dragMoved(const QUuid& id, const std::optional<QPointF>& windowPoint)
{
    measure();
    const int direction = drag_.dragMoved(id, windowPoint);
    setEdge(direction, id);
    updateMarks();
}

bool TabStrip::dragEnded(const QUuid& id, const QPointF& windowPoint)
{
    measure();
    const std::optional<int> index = drag_.dragEnded(id, windowPoint);
    setEdge(0, id);
    updateMarks();
    // The move comes last because it may trigger a rebuild, which then finds the edge timer
    // already stopped. Without an index the strip did not keep the tab, and the false result tells
    // the caller so.
    if (index && host_)
        host_->moveTab(id, *index);
    return index.has_value();
}

void TabStrip::setEdge(int direction, const QUuid& id)
{
    // Moves within the same zone stop here, so they neither restart the timer nor add extra steps.
    if (direction == drag_.edgeDirection)
        return;
    drag_.edgeDirection = direction;
    edgeTimer_->stop();
    if (direction == 0)
        return;
    // The first step as soon as the pointer enters the zone, then one every 120 ms.
    edgeTab_ = id;
    scrollOneStep(direction, id);
    edgeTimer_->start();
}

void TabStrip::scrollOneStep(int direction, const QUuid& id)
{
    measure();
    // No target means there is nothing further to reveal in this direction; the timer keeps
    // running until the direction changes.
    const std::optional<QUuid> target = drag_.scrollTarget(direction, id);
    if (!target)
        return;
    TabItem* item = this->item(*target);
    if (!item)
        return;
    ++scrollSteps_;
    // Aligned on the row's 4 pt inset, so the next step finds the next tab rather than this one.
    const int inset = 4;
    // Going left, the tab's left edge lands 4 inside the viewport; going right, its right edge
    // does. A tab at x 300, 120 wide, in a viewport of 400 gives 296 going left and 300 + 120 + 4
    // - 400 = 24 going right.
    const int value = direction < 1 ? item->x() - inset : item->x() + item->width() + inset - scroll_->viewport()->width();
    scrollTo(value, 100);
    // Scrolling moves the tabs under a pointer that may be still, with no move event to update the
    // drop position, so it is worked out again from fresh frames.
    QTimer::singleShot(TabStripDrag::refreshDelayMs, this, [this] {
        // Does nothing once the drag ended or left the edge zone.
        if (drag_.edgeDirection == 0)
            return;
        measure();
        drag_.refreshDrop();
        updateMarks();
    });
}

void TabStrip::scrollTo(int value, int durationMs)
{
    QScrollBar* bar = scroll_->horizontalScrollBar();
    // The first and last tabs can ask for a value outside the bar's range, which the clamp brings
    // back to its ends.
    value = std::clamp(value, bar->minimum(), bar->maximum());
    // A single animation, found by name on the bar, serves all scrolls. A new scroll stops the one
    // under way and starts from the current value, so two never compete for the bar and the motion
    // does not jump.
    auto* animation = bar->findChild<QPropertyAnimation*>(QStringLiteral("tabScrollAnimation"));
    if (!animation) {
        animation = new QPropertyAnimation(bar, "value", bar);
        animation->setObjectName(QStringLiteral("tabScrollAnimation"));
        animation->setEasingCurve(QEasingCurve::OutQuad);
    }
    animation->stop();
    animation->setDuration(durationMs);
    animation->setStartValue(bar->value());
    animation->setEndValue(value);
    animation->start();
}

void TabStrip::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QColor window = palette().color(QPalette::Window);
    p.fillRect(rect(), Brand::isDark(palette()) ? window.lighter(118) : window.darker(106));
    p.setPen(palette().color(QPalette::Mid));
    // With a height of 32 the divider is drawn at y 31, the row that the layout's bottom margin of
    // 1 leaves uncovered.
    p.drawLine(0, barHeight - 1, width(), barHeight - 1);
}

QPointF TabStrip::windowPoint(const QPoint& local) const { return QPointF(mapTo(window(), local)); }

void TabStrip::dragEnterEvent(QDragEnterEvent* event)
{
    const QByteArray data = event->mimeData()->data(QString::fromLatin1(TabItem::mimeType));
    const QUuid id = QUuid::fromString(QString::fromLatin1(data));
    // The data must be the id of a tab in this strip; text that does not parse gives a null id and
    // is refused as well.
    if (id.isNull() || !item(id)) {
        event->ignore();
        return;
    }
    // Remembered so that the later move, leave and drop events need not decode the data again;
    // while it is unset they do not touch the drag state.
    pixmapDrag_ = id;
    event->acceptProposedAction();
    dragMoved(id, windowPoint(event->position().toPoint()));
}

void TabStrip::dragMoveEvent(QDragMoveEvent* event)
{
    if (!pixmapDrag_) {
        event->ignore();
        return;
    }
    const QPointF p = windowPoint(event->position().toPoint());
    dragMoved(*pixmapDrag_, p);
    event->acceptProposedAction();
}

void TabStrip::dragLeaveEvent(QDragLeaveEvent*)
{
    // An empty point tells the drag state that the pointer has left the strip.
    if (pixmapDrag_)
        dragMoved(*pixmapDrag_, std::nullopt);
    pixmapDrag_.reset();
}

void TabStrip::dropEvent(QDropEvent* event)
{
    if (!pixmapDrag_) {
        event->ignore();
        return;
    }
    const QUuid id = *pixmapDrag_;
    // Cleared before the drop is handled, as the move it asks for can run other code.
    pixmapDrag_.reset();
    // Accepting tells the drag's source that the strip kept the tab; ignoring reports that it did
    // not.
    if (dragEnded(id, windowPoint(event->position().toPoint())))
        event->acceptProposedAction();
    else
        event->ignore();
}

} // namespace kol

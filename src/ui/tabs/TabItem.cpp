/*
 * Shows one tab of the strip and turns mouse, keyboard and menu input into requests to the host.
 * The tab's data arrives as a row, from which refresh() derives the child widgets again. A left
 * press is remembered; a release before the threshold is a click, and a longer move becomes a
 * drag, either with a ghost window that follows the pointer or, where windows cannot be placed,
 * with a blocking QDrag. The strip's hooks get window coordinates and say whether a drop was
 * taken; a drop that was not detaches the tab on the next event loop turn. The home item is a
 * simpler button in the same shape.
 */
#include "ui/tabs/TabItem.h"
#include "ui/brand/PlainText.h"

#include "platform/SymbolIcons.h"
#include "ui/brand/Brand.h"
#include "ui/tabs/TabLook.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDrag>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QToolButton>

namespace kol {

namespace {

// Both sizes also enter the width left for the title in refresh().
constexpr int symbolSize = 16;
constexpr int closeSize = 16;

QFont pixelFont(const QFont& base, int pixels, QFont::Weight weight = QFont::Normal)
{
    QFont font = base;
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

QColor glyphColour(const TabLook::Glyph& glyph, const QPalette& palette)
{
    return glyph.tint ? *glyph.tint : palette.color(QPalette::PlaceholderText);
}

QColor withAlpha(QColor colour, double alpha)
{
    colour.setAlphaF(alpha);
    return colour;
}

} // namespace

// Rounds the top corners with radius 6 and leaves the bottom ones square. Qt counts arc angles
// counter-clockwise from three o'clock, so 180 with a sweep of -90 goes from the left edge up to
// the top, and 90 with -90 from the top to the right edge.
QPainterPath tabShape(const QRectF& rect)
{
    const double r = 6;
    QPainterPath path;
    path.moveTo(rect.bottomLeft());
    path.lineTo(rect.left(), rect.top() + r);
    path.arcTo(QRectF(rect.left(), rect.top(), 2 * r, 2 * r), 180, -90);
    path.lineTo(rect.right() - r, rect.top());
    path.arcTo(QRectF(rect.right() - 2 * r, rect.top(), 2 * r, 2 * r), 90, -90);
    path.lineTo(rect.bottomRight());
    path.closeSubpath();
    return path;
}

TabItem::TabItem(TabHost* host, const TabRow& row, TabDragHooks drag, QWidget* parent)
    : QWidget(parent), host_(host), row_(row), drag_(std::move(drag))
{
    setObjectName(QStringLiteral("tabItem"));
    setFocusPolicy(Qt::TabFocus);
    setFixedHeight(itemHeight);
    setMaximumWidth(maxWidth);
    setAttribute(Qt::WA_Hover);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 0, 6, 0);
    layout->setSpacing(6);
    symbol_ = new QLabel(this);
    symbol_->setObjectName(QStringLiteral("tabSymbol"));
    symbol_->setFixedSize(symbolSize, symbolSize);
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("tabTitle"));
    title_->setTextFormat(Qt::PlainText);
    title_->setFont(pixelFont(font(), 12));
    legacy_ = new QLabel(this);
    legacy_->setObjectName(QStringLiteral("tabLegacyNotice"));
    ended_ = new QLabel(this);
    ended_->setObjectName(QStringLiteral("tabEnded"));
    ended_->setToolTip(tr("Session terminée"));
    modifiedDot_ = new QLabel(this);
    modifiedDot_->setObjectName(QStringLiteral("tabModified"));
    modifiedDot_->setFixedSize(7, 7);
    modifiedDot_->setStyleSheet(QStringLiteral("background: %1; border-radius: 3px;").arg(StandardColour::orange().name()));
    close_ = new QToolButton(this);
    close_->setObjectName(QStringLiteral("tabClose"));
    close_->setAccessibleName(tr("Fermer"));
    close_->setToolTip(tr("Fermer"));
    // The item itself takes the Tab key focus; the close button is not a second stop.
    close_->setFocusPolicy(Qt::NoFocus);
    close_->setFixedSize(closeSize, closeSize);
    close_->setIconSize(QSize(9, 9));
    close_->setAutoRaise(true);
    // Reads the id at the time of the click, so it follows a row set later.
    connect(close_, &QToolButton::clicked, this, [this] {
        if (host_)
            host_->close(row_.id);
    });
    // The title and its marks, 4 apart, as one group beside the symbol.
    auto* titleRow = new QHBoxLayout();
    titleRow->setSpacing(4);
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->addWidget(title_);
    titleRow->addWidget(legacy_);
    titleRow->addWidget(ended_);
    titleRow->addWidget(modifiedDot_);
    layout->addWidget(symbol_);
    layout->addLayout(titleRow);
    layout->addWidget(close_);
    refresh();
}

TabItem::~TabItem()
{
    // A drag under way when the tab goes (closed meanwhile): its picture goes with it.
    ghost_.hide();
}

// Takes the item out of use without deleting it. With pressGlobal_ empty, later moves and releases
// return early, and the cleared hooks can no longer call into the strip.
void TabItem::retire()
{
    ghost_.hide();
    dragging_ = false;
    pressGlobal_.reset();
    drag_ = {};
    hide();
}

void TabItem::setRow(const TabRow& row, bool selected)
{
    // Spares the icons and style sheets from being built again when nothing changed. Hover and
    // drag state are not part of the test; their handlers call refresh() themselves.
    if (row == row_ && selected == selected_)
        return;
    row_ = row;
    selected_ = selected;
    refresh();
}

void TabItem::setMark(std::optional<MarkEdge> mark)
{
    if (mark == mark_)
        return;
    mark_ = mark;
    // paintEvent() here does not draw the mark, so the parent is the one to repaint.
    if (parentWidget())
        parentWidget()->update();
}

// Derives the whole look from row_, selected_, hovering_ and dragging_, so whoever changes one of
// these must call it afterwards.
void TabItem::refresh()
{
    const QPalette pal = palette();
    const TabLook::Glyph glyph = TabLook::glyph(row_);
    symbol_->setPixmap(SymbolIcons::shaded(glyph.symbol, glyphColour(glyph, pal), symbolSize).pixmap(symbolSize, symbolSize));

    const bool terminal = row_.kind == TabContentKind::terminal;
    const bool editor = row_.kind == TabContentKind::editor;
    // An editor tab shows its bare file name, the other kinds their numbered title.
    const QString text = editor ? row_.fileName : TabLook::numberedTitle(row_);
    legacy_->setVisible(terminal && row_.legacyNotice.has_value());
    ended_->setVisible(terminal && !row_.running && !row_.endedWell);
    modifiedDot_->setVisible(editor && row_.modified);
    if (terminal && row_.legacyNotice) {
        legacy_->setPixmap(SymbolIcons::tinted(QStringLiteral("info.circle"), pal.color(QPalette::PlaceholderText), 12).pixmap(12, 12));
        legacy_->setToolTip(TabLook::legacyTooltip(*row_.legacyNotice));
    }
    if (terminal && !row_.running && !row_.endedWell)
        ended_->setPixmap(SymbolIcons::tinted(QStringLiteral("exclamationmark.circle.fill"), StandardColour::orange(), 12).pixmap(12, 12));

    // The title keeps one line within the item's 240.
    int room = maxWidth - 10 - 6 - symbolSize - 6 - closeSize - 6;
    // isHidden() reflects the setVisible() calls above even before the strip is shown. isVisible()
    // would be false until then, and the first refresh from the constructor would reserve no room
    // for the marks.
    if (!legacy_->isHidden())
        room -= 12 + 4;
    if (!ended_->isHidden())
        room -= 12 + 4;
    if (!modifiedDot_->isHidden())
        room -= 7 + 4;
    title_->setText(title_->fontMetrics().elidedText(text, Qt::ElideRight, room));
    // Needs the label's text already set: a title that differs from the full text was elided, and
    // then the tooltip gives it whole. Editor tabs have a tooltip of their own in either case.
    title_->setToolTip(PlainText::toolTip(editor ? TabLook::editorTooltip(row_) : (title_->text() != text ? text : QString())));
    title_->setForegroundRole(terminal && !row_.running ? QPalette::PlaceholderText : QPalette::WindowText);
    setAccessibleName(text);

    const bool strong = selected_ || hovering_;
    close_->setIcon(SymbolIcons::tinted(QStringLiteral("xmark"), withAlpha(pal.color(QPalette::WindowText), strong ? 1.0 : 0.5), 9));
    // The hover background is written as #AARRGGBB, since the plain colour name would drop the
    // alpha.
    close_->setStyleSheet(hovering_ ? QStringLiteral("QToolButton { border: none; border-radius: 8px; background: %1; }")
                                          .arg(withAlpha(pal.color(QPalette::WindowText), 0.12).name(QColor::HexArgb))
                                    : QStringLiteral("QToolButton { border: none; background: transparent; }"));
    if (dragging_) {
        // An effect already installed is reused, so repeated refreshes during a drag do not
        // replace it.
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(graphicsEffect());
        if (!effect) {
            effect = new QGraphicsOpacityEffect(this);
            setGraphicsEffect(effect);
        }
        effect->setOpacity(0.35);
    } else if (graphicsEffect()) {
        // Qt deletes the installed effect when it is replaced by null.
        setGraphicsEffect(nullptr);
    }
    update();
}

void TabItem::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect());
    const QPainterPath shape = tabShape(area);
    // Selection wins over hovering, so a selected tab looks the same under the pointer apart from
    // its close button.
    if (selected_)
        p.fillPath(shape, palette().color(QPalette::Window));
    else if (hovering_)
        p.fillPath(shape, withAlpha(palette().color(QPalette::WindowText), 0.06));
    if (selected_) {
        p.setPen(QPen(withAlpha(Brand::accent(palette()), 0.6), 1));
        // The inset of half a pixel keeps the 1 wide stroke inside the widget on the left, top and
        // right.
        p.drawPath(tabShape(area.adjusted(0.5, 0.5, -0.5, 0)));
    }
}

void TabItem::enterEvent(QEnterEvent*)
{
    hovering_ = true;
    refresh();
}

void TabItem::leaveEvent(QEvent*)
{
    hovering_ = false;
    refresh();
}

QPointF TabItem::toWindow(const QPointF& globalPoint) const
{
    return window()->mapFromGlobal(globalPoint);
}

void TabItem::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Kept in global coordinates, so the distance moved stays right even if the strip shifts this
    // item under the pointer.
    pressGlobal_ = event->globalPosition();
    event->accept();
}

void TabItem::mouseMoveEvent(QMouseEvent* event)
{
    // Without a recorded press there is no gesture to continue: it began with another button,
    // ended, or was dropped by retire().
    if (!pressGlobal_ || !(event->buttons() & Qt::LeftButton))
        return;
    const QPointF global = event->globalPosition();
    if (!dragging_) {
        const QPointF moved = global - *pressGlobal_;
        // Measures the straight distance: 3 across and 4 down count as 5. A move of exactly the
        // threshold already starts the drag.
        if (std::hypot(moved.x(), moved.y()) < dragThreshold)
            return;
        if (!TabDragGhost::canPlaceWindows()) {
            // The press is forgotten first because dragWithPixmap() blocks until the drop, and no
            // later move or release should carry on this gesture.
            pressGlobal_.reset();
            dragWithPixmap();
            return;
        }
        beginDrag();
    }
    // The move that starts the drag also falls through to here, so the strip hears of the position
    // at once.
    dragTo(toWindow(global));
}

void TabItem::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !pressGlobal_)
        return;
    // Cleared before acting, so the gesture is over by the time the hooks or the host run.
    pressGlobal_.reset();
    // A release outside the item without a drag does nothing, so a press can be abandoned by
    // sliding off.
    if (dragging_)
        endDrag(toWindow(event->globalPosition()));
    else if (rect().contains(event->position().toPoint()))
        click();
}

void TabItem::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        return;
    }
    QWidget::keyPressEvent(event);
}

// A detached tab has its content in a window of its own, so a click brings that window forward and
// leaves the selection alone. If no window is recorded, nothing happens.
void TabItem::click()
{
    if (!host_)
        return;
    if (row_.detached) {
        if (QWidget* window = host_->detachedWindow(row_.id)) {
            if (window->isMinimized())
                window->setWindowState(window->windowState() & ~Qt::WindowMinimized); // full screen stays
            window->raise();
            window->activateWindow();
        }
        return;
    }
    host_->select(row_.id);
}

void TabItem::beginDrag()
{
    // Set before refresh(), which fades the item on this flag.
    dragging_ = true;
    const TabLook::Glyph glyph = TabLook::contentGlyph(row_);
    ghost_.show(TabLook::dragTitle(row_), glyph.symbol, glyphColour(glyph, palette()));
    refresh();
}

void TabItem::dragTo(const QPointF& windowPoint)
{
    // An empty hook counts as no. A tab that is already detached keeps the chip, since a release
    // cannot tear it off again.
    const bool detaches = drag_.detaches && drag_.detaches(windowPoint);
    ghost_.follow(detaches && !row_.detached);
    if (drag_.moved)
        drag_.moved(windowPoint);
}

void TabItem::endDrag(const QPointF& windowPoint)
{
    // The ghost goes and the item's look is restored before the hook runs, as the hook may lead
    // the strip to rearrange its items.
    ghost_.hide();
    dragging_ = false;
    refresh();
    // True means the strip took the drop; otherwise the release tears the tab off.
    if (drag_.ended && drag_.ended(windowPoint))
        return;
    if (row_.detached || !host_)
        return;
    // Stored before the detach is queued, so the origin is already there when the new window asks
    // for it.
    host_->setPendingDetachOrigin(row_.id, QCursor::pos() + detachOffset);
    detachLater();
}

// The timer captures the host and the id, not this item, and has the host as its context, so it is
// dropped if the host goes first. Both callers check host_ before coming here.
void TabItem::detachLater()
{
    // On the next turn: the strip may rebuild this item meanwhile.
    QPointer<TabHost> host = host_;
    const QUuid id = row_.id;
    QTimer::singleShot(0, host, [host, id] {
        if (host)
            host->detach(id);
    });
}

void TabItem::dragWithPixmap()
{
    // The compositor places windows: the picture travels with the pointer as a drag pixmap, the
    // strip reads positions from its drop events, and a release anywhere else tears the tab off.
    TabDragGhost::Model look;
    const TabLook::Glyph glyph = TabLook::contentGlyph(row_);
    look.title = TabLook::dragTitle(row_);
    look.symbol = glyph.symbol;
    look.tint = glyphColour(glyph, palette());
    auto* mime = new QMimeData();
    mime->setData(QString::fromLatin1(TabItem::mimeType), row_.id.toByteArray(QUuid::WithoutBraces));
    QPointer<QDrag> drag = new QDrag(this);
    drag->setMimeData(mime);
    const QPixmap pixmap = TabDragGhost::render(look, palette());
    drag->setPixmap(pixmap);
    // The same anchor as the ghost window: a chip 106 wide is held at (53, 20).
    drag->setHotSpot(QPoint(pixmap.width() / 2, TabDragGhost::aboveThePointer));
    dragging_ = true;
    refresh();
    QPointer<TabItem> self(this);
    // Recorded now because exec() runs an event loop in which setRow() can replace row_.
    const bool detachedBefore = row_.detached;
    const Qt::DropAction result = drag->exec(Qt::MoveAction);
    // The item may have been deleted while exec() ran; members must not be touched until this test
    // has passed.
    if (!self)
        return;
    dragging_ = false;
    refresh();
    // IgnoreAction means that no drop target accepted the tab. One that was detached before the
    // drag stays as it is.
    if (result == Qt::IgnoreAction && !detachedBefore && host_)
        detachLater();
}

// Builds the menu from the entries TabLook gives for the current row; the caller gets it owned by
// the given parent. The handlers hold the host weakly and the id by value, so they do not depend
// on this item's later state.
QMenu* TabItem::makeMenu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("tabMenu"));
    QPointer<TabHost> host = host_;
    const QUuid id = row_.id;
    for (const TabLook::MenuEntry& entry : TabLook::menu(row_)) {
        if (entry.action == TabLook::MenuAction::separator) {
            menu->addSeparator();
            // A separator gets no action and no handler.
            continue;
        }
        QAction* action = menu->addAction(entry.title);
        action->setEnabled(entry.enabled);
        action->setCheckable(entry.checkable);
        action->setChecked(entry.checked);
        action->setObjectName(QStringLiteral("tabMenu.%1").arg(int(entry.action)));
        const TabLook::MenuAction what = entry.action;
        connect(action, &QAction::triggered, menu, [host, id, what, action] {
            if (!host)
                return;
            switch (what) {
            case TabLook::MenuAction::restart:
                host->restart(id);
                break;
            case TabLook::MenuAction::antiIdle:
                // QAction flips a checkable entry before it emits triggered, so isChecked() is
                // already the state the user wants.
                host->setAntiIdle(id, action->isChecked());
                break;
            case TabLook::MenuAction::reattach:
                host->reattach(id);
                break;
            case TabLook::MenuAction::detach:
                host->detach(id);
                break;
            case TabLook::MenuAction::removeFromMosaic:
                host->removeFromMosaic(id);
                break;
            case TabLook::MenuAction::addToMosaic:
                host->addToMosaic(id);
                break;
            case TabLook::MenuAction::duplicate:
                host->duplicate(id);
                break;
            case TabLook::MenuAction::close:
                host->close(id);
                break;
            case TabLook::MenuAction::closeOthers: {
                // The others as they stood when chosen; each close may ask and be cancelled.
                QList<QUuid> others;
                // The ids are gathered before the first close, because closing changes the host's
                // list. With tabs A, B and C and the menu on B, A is closed first, then C.
                for (const TabRow& tab : host->tabs()) {
                    if (tab.id != id)
                        others.append(tab.id);
                }
                for (const QUuid& other : others) {
                    // Tested on each round, as a close that asks the user can let other events
                    // run, and the host may be gone afterwards.
                    if (!host)
                        return;
                    host->close(other);
                }
                break;
            }
            case TabLook::MenuAction::separator:
                break;
            }
        });
    }
    return menu;
}

void TabItem::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = makeMenu(this);
    // popup() returns at once, so the menu has to delete itself on closing; otherwise each right
    // click would leave one more menu among the item's children.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

// --- HomeTabItem ----------------------------------------------------------------------------------

HomeTabItem::HomeTabItem(std::function<void()> action, QWidget* parent) : QWidget(parent), action_(std::move(action))
{
    setObjectName(QStringLiteral("homeTab"));
    setAccessibleName(tr("Accueil"));
    setToolTip(tr("Accueil"));
    setFocusPolicy(Qt::TabFocus);
    setFixedSize(34, TabItem::itemHeight);
}

void HomeTabItem::setSelected(bool selected)
{
    // Avoids a repaint when the state stays the same.
    if (selected == selected_)
        return;
    selected_ = selected;
    update();
}

void HomeTabItem::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Uses the tab items' outline, but with neither a hover fill nor a border stroke.
    if (selected_)
        p.fillPath(tabShape(QRectF(rect())), palette().color(QPalette::Window));
    const QColor colour = selected_ ? Brand::accent(palette()) : palette().color(QPalette::PlaceholderText);
    const QPixmap house = SymbolIcons::tinted(QStringLiteral("house.fill"), colour, 16).pixmap(16, 16);
    // Centres the 16 wide picture: (34 - 16) / 2 = 9 from the left.
    p.drawPixmap((width() - 16) / 2, (height() - 16) / 2, house);
}

void HomeTabItem::mouseReleaseEvent(QMouseEvent* event)
{
    // Acts on release, and only while the pointer is still inside, like the tab items. An empty
    // action makes the click do nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && action_)
        action_();
}

void HomeTabItem::keyPressEvent(QKeyEvent* event)
{
    // Without an action the key goes on to the base class instead of being consumed.
    if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && action_) {
        action_();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace kol

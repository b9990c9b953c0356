/*
 * Shows one detached tab in a top-level window and keeps it in step with the host's rows. Each
 * tabsChanged leads to refresh, which redraws the header, or dismisses the window once the tab is
 * gone or no longer detached. The first show records the window with the host and places it; the
 * close event removes that record and decides whether the tab goes back. putBack_ carries that
 * decision, so code that closes the window clears it first. DetachedTabWindows finds windows by
 * tab id through guarded pointers, because a window deletes itself after closing.
 */
#include "ui/tabs/DetachedTabWindow.h"
#include "ui/brand/WindowPlacement.h"

#include "platform/SymbolIcons.h"
#include "ui/brand/Brand.h"
#include "ui/tabs/TabLook.h"

#include <QCloseEvent>
#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

namespace kol {

DetachedTabWindow::DetachedTabWindow(TabHost* host, const QUuid& tabID) : QWidget(nullptr), host_(host), tabID_(tabID)
{
    setObjectName(QStringLiteral("detachedWindow"));
    // The window has no parent to delete it, so closing is what frees it. Pointers to it kept
    // elsewhere must be guarded or cleared.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr("Terminal détaché"));
    resize(defaultSize);
    setMinimumSize(minimumContent);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    header_ = new QWidget(this);
    header_->setObjectName(QStringLiteral("detachedHeader"));
    header_->setFixedHeight(28);
    // A child widget does not paint its Window colour by itself; without this the bar colour set
    // below would not show.
    header_->setAutoFillBackground(true);
    QPalette bar = header_->palette();
    bar.setColor(QPalette::Window, bar.color(QPalette::Button));
    header_->setPalette(bar);
    auto* row = new QHBoxLayout(header_);
    row->setContentsMargins(10, 0, 10, 0);
    row->setSpacing(8);
    symbol_ = new QLabel(header_);
    symbol_->setObjectName(QStringLiteral("detachedSymbol"));
    title_ = new QLabel(header_);
    title_->setObjectName(QStringLiteral("detachedTitle"));
    title_->setTextFormat(Qt::PlainText);
    QFont titleFont = title_->font();
    titleFont.setPixelSize(12);
    titleFont.setWeight(QFont::DemiBold);
    title_->setFont(titleFont);

    ended_ = new QWidget(header_);
    ended_->setObjectName(QStringLiteral("detachedEnded"));
    auto* endedRow = new QHBoxLayout(ended_);
    endedRow->setContentsMargins(0, 0, 0, 0);
    endedRow->setSpacing(4);
    auto* endedIcon = new QLabel(ended_);
    endedIcon->setPixmap(SymbolIcons::tinted(QStringLiteral("exclamationmark.circle.fill"), StandardColour::orange(), 12).pixmap(12, 12));
    auto* endedText = new QLabel(tr("Session terminée"), ended_);
    QFont caption = endedText->font();
    caption.setPixelSize(11);
    endedText->setFont(caption);
    QPalette orange = endedText->palette();
    orange.setColor(QPalette::WindowText, StandardColour::orange());
    endedText->setPalette(orange);
    endedRow->addWidget(endedIcon);
    endedRow->addWidget(endedText);

    reattach_ = new QPushButton(SymbolIcons::icon(QStringLiteral("arrow.down.right.and.arrow.up.left")), tr("Rattacher"), header_);
    reattach_->setObjectName(QStringLiteral("reattachButton"));
    reattach_->setToolTip(tr("Remettre cet onglet dans la fenêtre principale"));
    reattach_->setAccessibleName(tr("Rattacher"));
    reattach_->setFlat(true);
    connect(reattach_, &QPushButton::clicked, this, [this] {
        if (host_)
            host_->reattach(tabID_);
        // The tab has just been put back, so the close that follows must not do it a second time.
        putBack_ = false;
        close();
    });
    row->addWidget(symbol_);
    row->addWidget(title_);
    row->addWidget(ended_);
    row->addStretch(1);
    row->addWidget(reattach_);
    layout->addWidget(header_);

    if (host_) {
        content_ = host_->makeContentView(tabID_, true, this);
        connect(host_, &TabHost::tabsChanged, this, &DetachedTabWindow::refresh);
    }
    // The host returns no view for an unknown tab; the stretch then keeps the header at the top.
    if (content_)
        layout->addWidget(content_, 1);
    else
        layout->addStretch(1);
    // Comes last because it touches the header's widgets and the content, which all have to exist.
    refresh();
}

DetachedTabWindow::~DetachedTabWindow() = default;

void DetachedTabWindow::refresh()
{
    std::optional<TabRow> row;
    if (host_) {
        for (const TabRow& tab : host_->tabs()) {
            if (tab.id == tabID_) {
                // Copied, because the list returned by tabs() lives only as long as the loop.
                row = tab;
                break;
            }
        }
    }
    if (!row || !row->detached) {
        // Nothing to show: the tab went, or it is back in the main window.
        header_->hide();
        if (content_)
            content_->hide();
        dismiss();
        return;
    }
    const bool editor = row->kind == TabContentKind::editor;
    symbol_->setVisible(!editor);
    title_->setVisible(!editor);
    if (!editor) {
        const TabLook::Glyph glyph = TabLook::contentGlyph(*row);
        symbol_->setPixmap(SymbolIcons::shaded(glyph.symbol, glyph.tint.value_or(palette().color(QPalette::PlaceholderText)), 16)
                               .pixmap(16, 16));
        title_->setText(TabLook::numberedTitle(*row));
    }
    // Shown only for a terminal that stopped and did not end well: with running false and
    // endedWell true the notice stays hidden.
    ended_->setVisible(row->kind == TabContentKind::terminal && !row->running && !row->endedWell);
    // A remote desktop in full screen has the whole screen; a terminal keeps its header.
    header_->setVisible(!(fullScreen_ && row->kind == TabContentKind::rdp));
    setWindowTitle(TabLook::windowTitle(*row));
}

void DetachedTabWindow::dismiss()
{
    // Cleared at once, not in the timer, so that a close by the user in between does not put the
    // tab back.
    putBack_ = false;
    // The close waits for the event loop because refresh can be running inside the constructor,
    // the show event or a signal of the host. With this window as context, the timer is dropped if
    // the window is deleted first.
    QTimer::singleShot(0, this, [this] { close(); });
}

void DetachedTabWindow::closeWithTab()
{
    // Unlike dismiss, this closes within the call, so the flag has to be cleared before close()
    // delivers the close event.
    putBack_ = false;
    close();
}

QPoint DetachedTabWindow::keptOnScreen(const QPoint& drop, const QSize& frame, const QRect& available)
{
    return WindowPlacement::keptOnScreen(drop, frame, available);
}

void DetachedTabWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A window can be shown again, for instance after being minimized. The record and the placing
    // belong to the first show, or the window would jump away from where the user moved it.
    if (recorded_ || !host_)
        return;
    recorded_ = true;
    host_->setDetachedWindow(tabID_, this);
    // A tab dragged out of the strip opens where it was dropped, once.
    if (const std::optional<QPoint> origin = host_->takePendingDetachOrigin(tabID_)) {
        // A drop low or far right on the screen would put most of the window out of reach.
        QScreen* target = QGuiApplication::screenAt(*origin);
        // screenAt finds nothing for a point outside every screen, such as a drop in a gap between
        // two monitors.
        if (!target)
            target = screen() ? screen() : QGuiApplication::primaryScreen();
        // The frame may not be known this early; taking the larger of the two sizes in each
        // direction makes it at least as big as the window's content.
        const QSize frame = frameGeometry().size().expandedTo(size());
        move(target ? keptOnScreen(*origin, frame, target->availableGeometry()) : *origin);
    } else {
        // Detached from a menu: on the screen of the window it left, not where the window manager
        // happens to put a window of this size.
        WindowPlacement::placeOnScreenOf(this, QApplication::activeWindow() != this ? QApplication::activeWindow() : nullptr);
    }
    refresh();
    QPointer<DetachedTabWindow> self(this);
    // Raised on the next turn of the event loop, once the show and whatever started it have
    // finished.
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        self->raise();
        self->activateWindow();
    });
}

void DetachedTabWindow::closeEvent(QCloseEvent* event)
{
    if (host_) {
        // Clears the record only if it is still this window's, so a late close cannot erase
        // another window recorded for the same tab.
        if (host_->detachedWindow(tabID_) == this)
            host_->setDetachedWindow(tabID_, nullptr);
        // Only the user (or the desktop) closing the window puts the tab back. Closing a tab closes
        // its window from the program: the tab on its way out must not be selected and brought back.
        if (putBack_ && event->spontaneous())
            host_->reattach(tabID_);
    }
    // Putting the tab back can make refresh queue another close; a further close event then finds
    // the flag down.
    putBack_ = false;
    event->accept();
}

void DetachedTabWindow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    // Minimizing and maximizing send this event too; only entering or leaving full screen changes
    // the header.
    const bool full = windowState().testFlag(Qt::WindowFullScreen);
    if (full != fullScreen_) {
        fullScreen_ = full;
        refresh();
    }
}

// --- DetachedTabWindows ---------------------------------------------------------------------------

DetachedTabWindows::DetachedTabWindows(TabHost* host, QObject* parent) : QObject(parent), host_(host) {}

DetachedTabWindows::~DetachedTabWindows()
{
    // The windows have no parent, so they would outlive this set if it did not close them. Closing
    // deletes them later, from the event loop, so the hash is not changed during the loop.
    for (const QPointer<DetachedTabWindow>& window : std::as_const(windows_)) {
        if (window)
            window->closeWithTab();
    }
}

DetachedTabWindow* DetachedTabWindows::open(const QUuid& tabID)
{
    if (DetachedTabWindow* existing = window(tabID)) {
        // raise() does not restore a minimized window. Only that flag is removed: a window
        // minimized from maximized comes back maximized.
        if (existing->isMinimized())
            existing->setWindowState(existing->windowState() & ~Qt::WindowMinimized);
        existing->raise();
        existing->activateWindow();
        return existing;
    }
    auto* window = new DetachedTabWindow(host_, tabID);
    // Entered before show(), so a lookup made while the window appears already finds it.
    windows_.insert(tabID, window);
    connect(window, &QObject::destroyed, this, [this, tabID] {
        // Guarded pointers are cleared before destroyed is emitted, so the entry of the window
        // that went is null here. A live pointer under the same id belongs to a newer window and
        // stays.
        if (windows_.value(tabID).isNull())
            windows_.remove(tabID);
    });
    window->show();
    return window;
}

DetachedTabWindow* DetachedTabWindows::window(const QUuid& tabID) const
{
    // Null both for an id that was never entered and for a window already destroyed.
    return windows_.value(tabID).data();
}

void DetachedTabWindows::closeWithTab(const QUuid& tabID)
{
    // A tab without a window of its own is the ordinary case when tabs close, and nothing happens.
    if (DetachedTabWindow* window = this->window(tabID))
        window->closeWithTab();
}

} // namespace kol

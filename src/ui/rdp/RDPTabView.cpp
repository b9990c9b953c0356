/*
 * Draws the tab of one remote desktop: the desktop itself, with a progress card, a card for an
 * ended session and a fading toolbar stacked over it. The controller holds the state, and its
 * signals lead to RDPTabView::refresh(), which works out anew which card is visible.
 * stateChanged() adds what belongs to the moment of connecting: showing the toolbar, arming its
 * hiding and entering full screen once. The toolbar calls the controller directly, but reaches
 * full screen and the all-screens windows through callbacks that the tab view fills in. Full
 * screen applies to the window of a detached tab, so toggling it may first detach the tab and then
 * wait for that window.
 */
#include "ui/rdp/RDPTabView.h"

#include "app/AppState.h"
#include "app/OpenTab.h"
#include "app/RemoteDesktop.h"
#include "model/Session.h"
#include "platform/Clock.h"
#include "platform/SymbolIcons.h"
#include "rdp/RDPController.h"
#include "ui/rdp/RDPAllScreens.h"
#include "ui/rdp/RDPView.h"
#include "ui/terminal/HostedViewContainer.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

namespace kol {

namespace {

// The fixed height keeps the line from stretching over the full height of the toolbar's row.
QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(14);
    return line;
}

// The text is not visible while the button shows only its icon, so it is also set as the
// accessible name.
QToolButton* toolButton(const QString& text, const QString& symbol, const QString& help, const QString& name,
                        QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setText(text);
    button->setIcon(SymbolIcons::icon(symbol));
    // A symbol that yields no icon falls back to the text, which keeps the button from appearing
    // blank.
    button->setToolButtonStyle(button->icon().isNull() ? Qt::ToolButtonTextOnly : Qt::ToolButtonIconOnly);
    button->setAutoRaise(true);
    button->setToolTip(help);
    button->setAccessibleName(text);
    button->setAccessibleDescription(help);
    return button;
}

// The scale is relative to the inherited font: 10 points at 0.9 give 9. Plain text keeps markup in
// a session name or an error message literal.
QLabel* caption(QWidget* parent, const QString& name, double scale)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * scale);
    label->setFont(font);
    return label;
}

QFrame* card(QWidget* parent, const QString& name, int padding)
{
    auto* frame = new QFrame(parent);
    frame->setObjectName(name);
    frame->setAutoFillBackground(true);
    // The rule names the object because QLabel derives from QFrame: a bare QFrame rule would also
    // give the labels inside the card this background and rounding.
    frame->setStyleSheet(QStringLiteral("QFrame#%1 { background: palette(window); border-radius: 12px; }").arg(name));
    // Callers add their widgets through layout() and cast it to QVBoxLayout, so the type of this
    // layout must not change alone.
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(12);
    layout->setAlignment(Qt::AlignHCenter);
    return frame;
}

} // namespace

// --- Toolbar ---------------------------------------------------------------------------------------

RDPToolbar::RDPToolbar(RDPController& controller, QWidget* parent) : QFrame(parent), controller_(controller)
{
    setObjectName(QStringLiteral("rdpToolbar"));
    setAutoFillBackground(true);
    // The fading of the toolbar is a graphics effect of its area; one effect per widget tree is
    // all Qt draws, so the shadow is a darker rim.
    setStyleSheet(QStringLiteral("QFrame#rdpToolbar { background: palette(window); border-radius: 14px;"
                                 " border: 1px solid rgba(0, 0, 0, 84); }"));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(4);

    name_ = caption(this, QStringLiteral("rdpToolbarName"), 0.9);
    QFont bold = name_->font();
    bold.setWeight(QFont::DemiBold);
    name_->setFont(bold);
    name_->setContentsMargins(6, 0, 6, 0);
    // Set once here; refresh() does not touch the name.
    name_->setText(controller_.session().displayName());
    row->addWidget(name_);
    row->addWidget(divider(this));

    QToolButton* cad = toolButton(tr("Ctrl+Alt+Suppr"), QStringLiteral("keyboard"),
                                  tr("Envoyer Ctrl+Alt+Suppr au serveur"), QStringLiteral("rdpCtrlAltDel"), this);
    connect(cad, &QToolButton::clicked, this, [this] { controller_.sendCtrlAltDelete(); });
    row->addWidget(cad);
    QToolButton* full = toolButton(tr("Plein écran"), QStringLiteral("arrow.up.left.and.arrow.down.right"),
                                   tr("Plein écran (la session s'ouvre dans sa propre fenêtre)"),
                                   QStringLiteral("rdpFullScreen"), this);
    // The callback is tested at the click, not here, because the owner assigns it after this
    // constructor has returned.
    connect(full, &QToolButton::clicked, this, [this] {
        if (fullScreen)
            fullScreen();
    });
    row->addWidget(full);
    // The help stays empty here since it depends on the mode; refresh() fills it in.
    allScreens_ = toolButton(tr("Tous les écrans"), QStringLiteral("rectangle.on.rectangle"), QString(),
                             QStringLiteral("rdpAllScreens"), this);
    connect(allScreens_, &QToolButton::clicked, this, &RDPToolbar::allScreens);
    row->addWidget(allScreens_);
    QToolButton* reconnect = toolButton(tr("Reconnecter"), QStringLiteral("arrow.clockwise"),
                                        tr("Fermer et rouvrir la session"), QStringLiteral("rdpReconnect"), this);
    connect(reconnect, &QToolButton::clicked, this, [this] { controller_.reconnect(); });
    row->addWidget(reconnect);
    QToolButton* disconnect = toolButton(tr("Déconnecter"), QStringLiteral("power"), tr("Fermer la session RDP"),
                                         QStringLiteral("rdpDisconnect"), this);
    connect(disconnect, &QToolButton::clicked, this, [this] { controller_.disconnect(); });
    row->addWidget(disconnect);

    size_ = caption(this, QStringLiteral("rdpDesktopSize"), 0.8);
    size_->setForegroundRole(QPalette::PlaceholderText);
    size_->setContentsMargins(6, 0, 6, 0);
    row->addWidget(size_);
    // Kept as a member so that refresh() can hide it together with the clipboard status; otherwise
    // a line would stand at the end of the row with nothing after it.
    clipboardDivider_ = divider(this);
    row->addWidget(clipboardDivider_);
    clipboard_ = caption(this, QStringLiteral("rdpClipboardStatus"), 0.8);
    clipboard_->setForegroundRole(QPalette::PlaceholderText);
    clipboard_->setContentsMargins(4, 0, 4, 0);
    row->addWidget(clipboard_);

    connect(&controller_, &RDPController::desktopSizeChanged, this, &RDPToolbar::refresh);
    connect(&controller_, &RDPController::clipboardStatusChanged, this, &RDPToolbar::refresh);
    // This first call comes before the owner has set any callback, so refresh() has to cope with
    // empty ones.
    refresh();
}

// A desktop of 1920 by 1080 reads "1920 × 1080"; QString::number adds no thousands separators.
QString RDPToolbar::sizeText(QSize size)
{
    return QString::number(size.width()) + QStringLiteral(" × ") + QString::number(size.height());
}

// Tests its cases in the same order as allScreens() acts on them, so the help tells what the next
// click does. Change the two together.
QString RDPToolbar::allScreensHelp(bool shown, bool hasLayout)
{
    if (shown)
        return tr("Quitter le mode tous les écrans (Ctrl+Alt+Méta+F)");
    if (!hasLayout)
        return tr("Rouvrir la session sur tous les écrans (la connexion est refaite)");
    return tr("Occuper tous les écrans");
}

void RDPToolbar::refresh()
{
    size_->setText(sizeText(controller_.desktopSize()));
    const std::optional<QString>& status = controller_.clipboardStatus();
    // Without a status both the label and its divider go. A status that is present but empty still
    // counts as one.
    clipboardDivider_->setVisible(status.has_value());
    clipboard_->setVisible(status.has_value());
    clipboard_->setText(status.value_or(QString()));
    // The callback, when set, replaces the screen count Qt reports.
    const int screens = screenCount ? screenCount() : int(QGuiApplication::screens().size());
    // With a single screen there is nothing to spread over, so the button is offered from two
    // screens on.
    allScreens_->setVisible(screens >= 2);
    const QString help = allScreensHelp(allScreensShown && allScreensShown(), controller_.screenLayout().has_value());
    allScreens_->setToolTip(help);
    allScreens_->setAccessibleDescription(help);
    // The texts and the hidden parts change the width the row needs, so the toolbar is resized to
    // its new size hint.
    adjustSize();
}

// One button with three meanings: leave the mode when it is shown, reconnect when the session has
// no screen layout, and otherwise show the windows at once.
void RDPToolbar::allScreens()
{
    if (allScreensShown && allScreensShown()) {
        if (dismissAllScreens)
            dismissAllScreens();
    } else if (!controller_.screenLayout()) {
        // Without a layout the windows cannot be presented yet. The wish is left on the controller
        // before the reconnection starts, so that it is already there when the session is
        // reopened.
        controller_.wantsAllScreens = true;
        controller_.reconnect();
    } else if (presentAllScreens) {
        presentAllScreens();
    }
    // Brings the help up to date whichever case was taken, including those in which the windows
    // did not change.
    refresh();
}

// --- Tab view --------------------------------------------------------------------------------------

RDPTabView::RDPTabView(AppState& state, RDPController& controller, Clock* clock, QWidget* parent)
    : QWidget(parent)
    , state_(state)
    , controller_(controller)
    , clock_(clock ? *clock : Clock::shared())
{
    setObjectName(QStringLiteral("rdpTabView"));
    setAutoFillBackground(true);
    // Black fills whatever the desktop leaves uncovered. Child widgets inherit this palette, which
    // is why the cards below set the application's palette again.
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    desktop_ = RDPView::host(controller_, this);
    // The desktop, both cards and the toolbar area share this one cell. Siblings made later lie on
    // top, so the desktop has to be made first.
    grid->addWidget(desktop_, 0, 0);

    // Progress card.
    progressCard_ = card(this, QStringLiteral("rdpProgressCard"), 24);
    progressCard_->setPalette(QGuiApplication::palette());
    auto* busy = new QProgressBar(progressCard_);
    // An empty range makes the bar a busy indicator, as there is no measure of how far the
    // connection has come.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedWidth(220);
    progressHeadline_ = caption(progressCard_, QStringLiteral("rdpProgressHeadline"), 1.2);
    progressHeadline_->setAlignment(Qt::AlignCenter);
    progressHint_ = caption(progressCard_, QStringLiteral("rdpProgressHint"), 0.95);
    progressHint_->setText(tr("Si une fenêtre s'ouvre, répondez-y pour continuer."));
    progressHint_->setForegroundRole(QPalette::PlaceholderText);
    progressHint_->setAlignment(Qt::AlignCenter);
    auto* cancel = new QPushButton(tr("Annuler"), progressCard_);
    cancel->setObjectName(QStringLiteral("rdpCancel"));
    // Qt ignores the shortcut of a hidden button, so Escape cancels only while the card is visible
    // and is free for the desktop once connected.
    cancel->setShortcut(QKeySequence(Qt::Key_Escape));
    connect(cancel, &QPushButton::clicked, this, [this] { controller_.disconnect(); });
    for (QWidget* w : {static_cast<QWidget*>(busy), static_cast<QWidget*>(progressHeadline_),
                       static_cast<QWidget*>(progressHint_), static_cast<QWidget*>(cancel)})
        progressCard_->layout()->addWidget(w);
    // The bar and the button are centred at their own width, while the labels may use the full
    // width of the card.
    static_cast<QVBoxLayout*>(progressCard_->layout())->setAlignment(busy, Qt::AlignHCenter);
    static_cast<QVBoxLayout*>(progressCard_->layout())->setAlignment(cancel, Qt::AlignHCenter);
    grid->addWidget(progressCard_, 0, 0, Qt::AlignCenter);

    // Card of an ended session.
    endedCard_ = card(this, QStringLiteral("rdpEndedCard"), 28);
    endedCard_->setPalette(QGuiApplication::palette());
    endedCard_->setMaximumWidth(520);
    // A wrapped message would otherwise make the card as narrow as its button.
    endedCard_->setMinimumWidth(380);
    endedIcon_ = new QLabel(endedCard_);
    endedIcon_->setObjectName(QStringLiteral("rdpEndedIcon"));
    endedIcon_->setAlignment(Qt::AlignCenter);
    endedTitle_ = caption(endedCard_, QStringLiteral("rdpEndedTitle"), 1.4);
    QFont bold = endedTitle_->font();
    bold.setBold(true);
    endedTitle_->setFont(bold);
    endedTitle_->setAlignment(Qt::AlignCenter);
    endedMessage_ = caption(endedCard_, QStringLiteral("rdpEndedMessage"), 1.0);
    endedMessage_->setForegroundRole(QPalette::PlaceholderText);
    endedMessage_->setAlignment(Qt::AlignCenter);
    endedMessage_->setWordWrap(true);
    endedMessage_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* reconnect = new QPushButton(tr("Reconnecter"), endedCard_);
    reconnect->setObjectName(QStringLiteral("rdpEndedReconnect"));
    reconnect->setDefault(true);
    // As with the cancel button, the key acts only while its card is visible. This is the main
    // Return key; the keypad's Enter has a different code.
    reconnect->setShortcut(QKeySequence(Qt::Key_Return));
    connect(reconnect, &QPushButton::clicked, this, [this] { controller_.reconnect(); });
    for (QWidget* w : {static_cast<QWidget*>(endedIcon_), static_cast<QWidget*>(endedTitle_),
                       static_cast<QWidget*>(endedMessage_), static_cast<QWidget*>(reconnect)})
        endedCard_->layout()->addWidget(w);
    static_cast<QVBoxLayout*>(endedCard_->layout())->setAlignment(reconnect, Qt::AlignHCenter);
    grid->addWidget(endedCard_, 0, 0, Qt::AlignCenter);

    // Toolbar, 8 points below the top; the 8 points above it belong to its area.
    toolbarArea_ = new QWidget(this);
    toolbarArea_->setObjectName(QStringLiteral("rdpToolbarArea"));
    auto* areaLayout = new QVBoxLayout(toolbarArea_);
    areaLayout->setContentsMargins(0, 8, 0, 0);
    toolbar_ = new RDPToolbar(controller_, toolbarArea_);
    toolbar_->fullScreen = [this] { toggleFullScreen(); };
    RDPAllScreens& allScreens = RDPAllScreens::of(controller_);
    // The callbacks hold a guarded pointer instead of the reference: once the mode is destroyed,
    // it counts as not shown and requests to it do nothing.
    QPointer<RDPAllScreens> mode(&allScreens);
    toolbar_->allScreensShown = [mode] { return mode && mode->isShown(); };
    toolbar_->presentAllScreens = [mode] {
        if (mode)
            mode->present();
    };
    toolbar_->dismissAllScreens = [mode] {
        if (mode)
            mode->dismiss();
    };
    connect(&allScreens, &RDPAllScreens::shownChanged, toolbar_, &RDPToolbar::refresh);
    // A false answer, also given when the mode is gone, lets the view send the keys on to the
    // remote desktop.
    RDPView::mainView(controller_)->leaveAllScreens = [mode] { return mode && mode->leave(); };
    areaLayout->addWidget(toolbar_);
    // The toolbar is faded to nothing and its area is not hidden, because a hidden widget gets no
    // Enter event and the mouse could no longer bring the toolbar back.
    toolbarOpacity_ = new QGraphicsOpacityEffect(toolbarArea_);
    toolbarOpacity_->setOpacity(1);
    toolbarArea_->setGraphicsEffect(toolbarOpacity_);
    toolbarArea_->installEventFilter(this);
    toolbarArea_->setAttribute(Qt::WA_Hover);
    grid->addWidget(toolbarArea_, 0, 0, Qt::AlignTop | Qt::AlignHCenter);

    // The timer only polls; clock_ decides when a deadline has passed, so a clock passed to the
    // constructor controls the hiding. The toolbar may go about 0.1 s late.
    hideTick_.setInterval(100);
    connect(&hideTick_, &QTimer::timeout, this, &RDPTabView::checkToolbarHide);

    connect(&controller_, &RDPController::stateChanged, this, &RDPTabView::stateChanged);
    connect(&controller_, &RDPController::preparingChanged, this, &RDPTabView::refresh);
    connect(&controller_, &RDPController::closedByServerChanged, this, &RDPTabView::refresh);
    // The view can be made for a session that is already connected. No transition follows then, so
    // the hiding is armed here, and full screen is not entered.
    wasConnected_ = controller_.state().kind == RDPController::State::Kind::connected;
    if (wasConnected_)
        scheduleToolbarHide();
    refresh();
}

// The preparing text replaces the whole headline. Without one, host "srv1" gives "Connexion à
// srv1…".
QString RDPTabView::progressHeadline(const std::optional<QString>& preparing, const QString& host)
{
    return preparing ? *preparing : tr("Connexion à ") + host + QStringLiteral("…");
}

// A close by the server wins over a message: with both, the title is neutral and carries no
// warning, and refresh() still shows the message below it.
RDPTabView::Ended RDPTabView::ended(bool closedByServer, bool hasMessage)
{
    if (closedByServer)
        return {tr("Session fermée par le serveur"), QStringLiteral("display"), false};
    if (hasMessage)
        return {tr("Connexion impossible"), QStringLiteral("exclamationmark.triangle.fill"), true};
    return {tr("Session RDP terminée"), QStringLiteral("display"), false};
}

// Derives everything from the controller's current state, so it can be called at any time and
// repeatedly.
void RDPTabView::refresh()
{
    using Kind = RDPController::State::Kind;
    const RDPController::State& state = controller_.state();
    // Idle counts as progress, so the card is already there before the connection starts.
    const bool progress = state.kind == Kind::idle || state.kind == Kind::connecting;
    progressCard_->setVisible(progress);
    progressHeadline_->setText(progressHeadline(controller_.preparing(), controller_.session().host));
    progressHint_->setVisible(!controller_.preparing());
    endedCard_->setVisible(state.kind == Kind::disconnected);
    if (state.kind == Kind::disconnected) {
        const Ended e = ended(controller_.closedByServer(), state.text.has_value());
        endedTitle_->setText(e.title);
        const QIcon icon = e.warning ? SymbolIcons::tinted(e.symbol, QColor(0xff, 0x95, 0x00), 40)
                                     : SymbolIcons::icon(e.symbol);
        endedIcon_->setPixmap(icon.pixmap(40, 40));
        endedMessage_->setVisible(state.text.has_value());
        endedMessage_->setText(state.text.value_or(QString()));
        // The card is centred at its size hint, which knows nothing of wrapped lines: the message
        // gets the card's inner width and the height its lines need there.
        if (state.text) {
            // 520 - 2 × 28 leaves 464 pixels. The 28 is the padding given to card() for this card,
            // and the two must change together.
            const int inner = endedCard_->maximumWidth() - 2 * 28;
            endedMessage_->setFixedWidth(inner);
            // Computed again for each message, since the fixed height of an earlier one would cut
            // off a longer text or leave a gap under a shorter one.
            endedMessage_->setFixedHeight(endedMessage_->heightForWidth(inner));
        }
        endedCard_->updateGeometry();
    }
    toolbarArea_->setVisible(state.kind == Kind::connected);
    // The screen layout may have changed with the state, and the help of the all-screens button
    // depends on it.
    toolbar_->refresh();
}

// Acts on the change into connected, not on being connected, so a repeated signal in the same
// state neither shows the toolbar again nor arms another hiding.
void RDPTabView::stateChanged()
{
    const bool connected = controller_.state().kind == RDPController::State::Kind::connected;
    if (connected && !wasConnected_) {
        setToolbarVisible(true);
        scheduleToolbarHide();
        // A session that asks for full screen enters it once per view, not in all-screens mode.
        if (controller_.session().rdp.fullScreen && !controller_.screenLayout() && !openedFullScreen_) {
            // Stays set for the life of the view. toggleFullScreen() flips the state, so running
            // it again after a reconnection would leave full screen instead of entering it.
            openedFullScreen_ = true;
            toggleFullScreen();
        }
    }
    // Updated only after the comparison above. Losing the connection resets it, which makes the
    // next connection count as a new one.
    wasConnected_ = connected;
    refresh();
}

// Returns early when the wanted state is already set, so repeated calls do not start the fade
// over.
void RDPTabView::setToolbarVisible(bool visible)
{
    if (toolbarVisible_ == visible)
        return;
    toolbarVisible_ = visible;
    // No start value is given, so the fade begins at the current opacity: a change of direction at
    // 0.4 goes on from 0.4 without a jump. Qt stops a running animation of the same property when
    // this one starts.
    auto* fade = new QPropertyAnimation(toolbarOpacity_, "opacity", this);
    fade->setDuration(150);
    fade->setEasingCurve(QEasingCurve::InOutQuad);
    fade->setEndValue(visible ? 1.0 : 0.0);
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

// Deadlines are collected, not replaced: appearances at 0 and 1000 ms give hidings at 3000 and
// 4000. Showing the toolbar by hovering does not pass through here; it ends when the mouse leaves.
void RDPTabView::scheduleToolbarHide()
{
    // Each appearance hides the toolbar 3 s later, whatever happened in between.
    hideDeadlines_.append(clock_.monotonicMs() + toolbarHideMs);
    hideTick_.start();
}

void RDPTabView::checkToolbarHide()
{
    const qint64 now = clock_.monotonicMs();
    bool due = false;
    // Drops all deadlines that are due, one equal to now included. With 3000 and 4000 in the list
    // at 3050, the first goes and hides the toolbar, and the second keeps the timer running.
    hideDeadlines_.removeIf([&](qint64 deadline) {
        if (deadline > now)
            return false;
        due = true;
        return true;
    });
    if (due)
        setToolbarVisible(false);
    // Without a deadline left there is nothing to poll for; scheduleToolbarHide() starts the timer
    // again.
    if (hideDeadlines_.isEmpty())
        hideTick_.stop();
}

bool RDPTabView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == toolbarArea_) {
        if (event->type() == QEvent::Enter)
            setToolbarVisible(true);
        else if (event->type() == QEvent::Leave)
            setToolbarVisible(false);
    }
    // The event is only observed and goes on to the area as usual.
    return QWidget::eventFilter(watched, event);
}

// Finds the tab that holds this controller and toggles its own window. A tab that is not detached
// is detached first, and the toggle then waits for its window.
void RDPTabView::toggleFullScreen()
{
    OpenTab* tab = nullptr;
    for (OpenTab* candidate : state_.tabs()) {
        auto* desktop = qobject_cast<RemoteDesktop*>(candidate->remoteDesktop());
        // The cast gives null for a tab without a remote desktop of this type. The addresses are
        // compared, so another tab open on the same host does not match.
        if (desktop && &desktop->controller() == &controller_) {
            tab = candidate;
            break;
        }
    }
    if (!tab)
        return;
    auto toggle = [](QWidget* window) {
        // Flips only the full-screen bit, so a maximized window is maximized again afterwards: 2 ^
        // 4 gives 6, and 6 ^ 4 gives 2.
        window->setWindowState(window->windowState() ^ Qt::WindowFullScreen);
    };
    if (tab->isDetached() && tab->detachedWindow) {
        toggle(tab->detachedWindow);
        return;
    }
    // The search keeps the id, not the pointer, because the tab may be closed while it waits; each
    // look asks the state for the tab again.
    const QUuid id = tab->id;
    if (detachTab)
        detachTab(id);
    else
        state_.detach(tab);
    // The window of the detached tab appears on a later turn: look for it on the next one, then
    // 50 times, 0.1 s apart.
    QPointer<AppState> state(&state_);
    // One look; true when the search is over (the window toggled, or the tab gone).
    auto look = [id, state, toggle] {
        OpenTab* tab = state ? state->tab(id) : nullptr;
        if (tab && tab->detachedWindow)
            toggle(tab->detachedWindow);
        return !tab || tab->detachedWindow;
    };
    // Shared because a lambda's captured values are constant inside it; the count has to survive
    // from one timeout to the next.
    auto tries = std::make_shared<int>(0);
    // Owned by the application state and not by this view, and the lambdas capture nothing of the
    // view, so the search goes on if the view is destroyed as the tab moves.
    auto timer = new QTimer(&state_);
    timer->setInterval(100);
    connect(timer, &QTimer::timeout, timer, [timer, tries, look] {
        // The look comes before the count, so the fiftieth timeout still looks. If that fails too,
        // the search ends about 5 s after it began.
        if (look() || ++*tries >= 50)
            timer->deleteLater();
    });
    // The timer is also the context of this call: if it is destroyed along with the state, the
    // pending look is dropped.
    QTimer::singleShot(0, timer, [timer, look] {
        if (look())
            timer->deleteLater();
        else
            timer->start();
    });
}

} // namespace kol

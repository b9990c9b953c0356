/*
 * Chooses what fills the area under the tab strip and builds it. TabContent reduces the
 * application state to one kind of content in shown(), and rebuild() replaces the current view
 * only when that kind, the tab or the team folder differs. makeTabView() turns a single tab into a
 * widget through the optional factories, with a page or a placeholder of its own where a factory
 * gives nothing. ExternalSessionView is the page for sessions opened in another program, with
 * their tunnel status and a way to reopen them. MultiExecBanner warns that typing goes to several
 * terminals and follows how many are running.
 */
#include "ui/main/TabContent.h"

#include "app/AppState.h"
#include "launch/ExternalLauncher.h"
#include "model/SessionColor.h"
#include "model/SessionStore.h"
#include "model/Text.h"
#include "platform/SymbolIcons.h"
#include "terminal/KolvenmarkTerminalView.h"
#include "terminal/TerminalController.h"
#include "ui/brand/Brand.h"
#include "ui/main/AppInfo.h"
#include "ui/terminal/TerminalPane.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace kol {

namespace {

QWidget* placeholder(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("contentPlaceholder"));
    // Plain text keeps Qt from reading markup into the string.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

} // namespace

// --- Tab content -------------------------------------------------------------------------------------

TabContent::TabContent(AppState& state, TabViews& views, QWidget* parent)
    : QWidget(parent), state_(state), views_(views)
{
    setObjectName(QStringLiteral("tabContent"));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    // One user action may emit several of these signals. The early return in rebuild() makes the
    // repeats cheap and keeps the view's state.
    connect(&state_, &AppState::selectionChanged, this, &TabContent::rebuild);
    connect(&state_, &AppState::tabsChanged, this, &TabContent::rebuild);
    connect(&state_, &AppState::mosaicChanged, this, &TabContent::rebuild);
    rebuild();
}

TabContent::Shown TabContent::shown(const AppState& state)
{
    const OpenTab* tab = state.selectedTab();
    // The mosaic shows only while the selected tab is one of its panes: with A and B in the
    // mosaic, selecting C shows C alone, and going back to A brings the mosaic back.
    if (state.mosaic() && tab && state.mosaic()->contains(tab->id))
        return Shown::mosaic;
    if (!tab)
        return state.teamSelection() ? Shown::teamFolder : Shown::home;
    switch (tab->kind) {
    case OpenTab::Kind::terminal:
        return Shown::terminal;
    case OpenTab::Kind::external:
        return Shown::external;
    case OpenTab::Kind::rdp:
        return Shown::remoteDesktop;
    case OpenTab::Kind::editor:
        return Shown::editor;
    }
    // Reached only by a value outside the enumerators, as each case above returns.
    return Shown::home;
}

// Mosaic and home stay whatever tab is selected; a single tab's view stays only for the same id,
// so going from one terminal tab to another builds a new view. The team folder is kept out of the
// id test because no tab is selected there: both ids would be empty, and a different folder would
// pass for the page already shown.
void TabContent::rebuild()
{
    const Shown kind = shown(state_);
    OpenTab* tab = state_.selectedTab();
    const std::optional<QUuid> id = tab ? std::optional<QUuid>(tab->id) : std::nullopt;
    const QString folder = state_.teamSelection() ? state_.teamSelection()->folder : QString();
    // The same view for the same tab stays, with its own state; another folder gets a fresh page,
    // its sheets and failure note reset.
    if (current_ && shownKind_ == kind
        && (kind == Shown::mosaic || kind == Shown::home || (kind == Shown::teamFolder && shownFolder_ == folder)
            || (kind != Shown::teamFolder && shownTab_ == id)))
        return;
    if (current_) {
        // Out of sight at once; deleted later, since the change may come from one of its own buttons.
        layout_->removeWidget(current_);
        current_->hide();
        current_->deleteLater();
    }
    shownKind_ = kind;
    shownTab_ = id;
    shownFolder_ = folder;

    // The fallbacks below depend on their order. A mosaic without a factory stays null and ends as
    // the selected tab alone, while a team folder without one becomes the home page.
    QWidget* view = nullptr;
    if (kind == Shown::mosaic)
        view = views_.mosaic ? views_.mosaic(state_, this) : nullptr;
    else if (kind == Shown::teamFolder && views_.teamFolder)
        view = views_.teamFolder(state_, this);
    // The home factory has to return a widget: with no tab selected, a null would go on to the
    // line that dereferences tab.
    if (!view && (kind == Shown::home || kind == Shown::teamFolder))
        view = views_.home ? views_.home(state_, this) : placeholder(QString(), this);
    // A tab exists here, since shown() returns the remaining kinds only when one is selected.
    if (!view) // the selected tab alone
        view = makeTabView(state_, views_, *tab, true, this);
    current_ = view;
    layout_->addWidget(view);
}

// The size a terminal has, or would have, when shown. The visible terminal's own size is preferred
// because a monitor bar below it takes part of the height; with other content, the whole widget's
// size is the estimate.
QSize TabContent::terminalArea() const
{
    if (!isVisible())
        return {}; // not placed yet
    if (current_ && shownKind_ == Shown::terminal) {
        if (const auto* view = current_->findChild<KolvenmarkTerminalView*>(); view && view->isVisible())
            return view->size();
    }
    return size();
}

void TabContent::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // After the layout has placed the shown terminal too.
    QMetaObject::invokeMethod(this, &TabContent::fitHiddenTerminals, Qt::QueuedConnection);
}

void TabContent::fitHiddenTerminals()
{
    // The call is queued, so the widget may have been hidden meanwhile. terminalArea() would then
    // return an invalid size, which must not reach the terminals.
    if (!isVisible())
        return;
    const QSize area = terminalArea();
    // This goes through the state's tabs rather than the child widgets, because TabContent holds a
    // view for the current content only.
    for (OpenTab* tab : state_.tabs()) {
        // A terminal tab may have no controller, or a controller without a view; both are passed
        // over.
        if (tab->kind == OpenTab::Kind::terminal && tab->terminal() && tab->terminal()->view())
            tab->terminal()->view()->fitTo(area);
    }
}

// Each path returns a widget, so callers need no null test of their own. A factory that is absent
// and one that returns null are treated alike, and focusOnAttach matters to terminal tabs only.
QWidget* makeTabView(AppState& state, TabViews& views, OpenTab& tab, bool focusOnAttach, QWidget* parent)
{
    QWidget* view = nullptr;
    switch (tab.kind) {
    case OpenTab::Kind::terminal: {
        view = new QWidget(parent);
        auto* column = new QVBoxLayout(view);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        auto* pane = new TerminalPane(tab.terminal(), focusOnAttach, view);
        pane->setObjectName(QStringLiteral("terminalPane"));
        column->addWidget(pane, 1);
        // The bar is optional twice over: the factory may be absent, or may decline this tab by
        // returning null. The pane then has the full height.
        if (views.monitorBar) {
            if (QWidget* bar = views.monitorBar(tab, view))
                column->addWidget(bar);
        }
        return view;
    }
    case OpenTab::Kind::external: {
        // A tab without a session counts as VNC, which matches neither test below and so gets the
        // ExternalSessionView.
        const SessionType type = tab.session ? tab.session->type : SessionType::vnc;
        // The type alone is not enough: an FTP tab whose sftp is not set gets the
        // ExternalSessionView too, as does a browser tab without web.
        if ((type == SessionType::ftp || type == SessionType::s3) && tab.sftp && views.fileBrowser)
            view = views.fileBrowser(tab, parent);
        else if (type == SessionType::browser && tab.web && views.web)
            view = views.web(tab, parent);
        return view ? view : new ExternalSessionView(state, tab, parent);
    }
    case OpenTab::Kind::rdp:
        view = views.remoteDesktop ? views.remoteDesktop(tab, parent) : nullptr;
        return view ? view
                    : placeholder(QObject::tr("Le bureau à distance n'est pas encore disponible dans cette version."), parent);
    case OpenTab::Kind::editor:
        view = views.editor ? views.editor(tab, parent) : nullptr;
        return view ? view : placeholder(QObject::tr("L'éditeur n'est pas encore disponible dans cette version."), parent);
    }
    return placeholder(QString(), parent);
}

// --- Session opened outside ----------------------------------------------------------------------------

ExternalSessionView::ExternalSessionView(AppState& state, OpenTab& tab, QWidget* parent)
    : QWidget(parent), state_(state), tab_(&tab), session_(tab.session.value_or(Session{}))
{
    setObjectName(QStringLiteral("externalSessionView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(40, 40, 40, 40);
    column->setSpacing(14);
    column->setAlignment(Qt::AlignCenter);

    auto* symbol = new QLabel(this);
    symbol->setObjectName(QStringLiteral("externalSymbol"));
    symbol->setPixmap(SymbolIcons::shaded(session_.symbol(), tint(session_), 48).pixmap(48, 48));
    column->addWidget(symbol, 0, Qt::AlignHCenter);
    auto* name = new QLabel(session_.displayName(), this);
    name->setObjectName(QStringLiteral("externalName"));
    name->setTextFormat(Qt::PlainText);
    QFont bold = name->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.4);
    name->setFont(bold);
    column->addWidget(name, 0, Qt::AlignHCenter);
    auto* description = new QLabel(ExternalSessionView::description(session_), this);
    description->setObjectName(QStringLiteral("externalDescription"));
    description->setTextFormat(Qt::PlainText);
    description->setAlignment(Qt::AlignCenter);
    description->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(description, 0, Qt::AlignHCenter);
    // The tunnel's state: its symbol and its line, together.
    statusRow_ = new QWidget(this);
    statusRow_->setObjectName(QStringLiteral("externalStatusRow"));
    auto* statusLine = new QHBoxLayout(statusRow_);
    statusLine->setContentsMargins(0, 0, 0, 0);
    statusLine->setSpacing(6);
    statusSymbol_ = new QLabel(statusRow_);
    statusSymbol_->setObjectName(QStringLiteral("externalStatusSymbol"));
    statusLine->addWidget(statusSymbol_);
    status_ = new QLabel(statusRow_);
    status_->setObjectName(QStringLiteral("externalStatus"));
    status_->setTextFormat(Qt::PlainText);
    statusLine->addWidget(status_);
    column->addWidget(statusRow_, 0, Qt::AlignHCenter);

    auto* buttons = new QHBoxLayout;
    auto* reopen = new QPushButton(tr("Rouvrir la connexion"), this);
    reopen->setObjectName(QStringLiteral("externalReopen"));
    reopen->setDefault(true);
    connect(reopen, &QPushButton::clicked, this, &ExternalSessionView::reopen);
    buttons->addWidget(reopen);
    auto* edit = new QPushButton(tr("Modifier la session…"), this);
    edit->setObjectName(QStringLiteral("externalEdit"));
    connect(edit, &QPushButton::clicked, this, [this] {
        // The stored session is preferred, so the editor opens on the latest saved values. The
        // page's own copy serves if the session has left the store since.
        const Session stored = state_.store().session(session_.id).value_or(session_);
        state_.setEditor(EditorRequest{QUuid::createUuid(), stored, false});
    });
    edit_ = edit;
    buttons->addWidget(edit);
    column->addLayout(buttons);

    connect(&tab, &OpenTab::changed, this, &ExternalSessionView::refresh);
    connect(&state_.store(), &SessionStore::changed, this, &ExternalSessionView::refresh);
    refresh();
}

QString ExternalSessionView::description(const Session& session)
{
    // For user "anna", host "srv" and port 5900 the target is "anna@srv:5900"; without a user name
    // it is "srv:5900".
    QString target = session.username.isEmpty() ? QString() : session.username + QLatin1Char('@');
    target += Text::trimmedWhitespace(session.host) + QLatin1Char(':') + QString::number(session.port);
    if (session.type == SessionType::vnc)
        return tr("Session VNC vers ") + target + tr("\nouverte dans le visualiseur VNC.");
    return target;
}

bool ExternalSessionView::isFailureStatus(const QString& status)
{
    // Failure is recognised by the text alone. A failing status has to begin with this word as
    // translated here, otherwise refresh() draws it in green.
    return status.startsWith(tr("Échec"));
}

void ExternalSessionView::refresh()
{
    const std::optional<QString> status = tab_ ? tab_->status() : std::nullopt;
    // Without a status the whole row goes, symbol included; the old text stays in the hidden label
    // until the next status replaces it.
    statusRow_->setVisible(status.has_value());
    if (status) {
        status_->setText(*status);
        const QColor colour = isFailureStatus(*status) ? QColor(0xD0, 0x31, 0x2D) : QColor(0x2E, 0xA0, 0x43);
        QPalette p = status_->palette();
        p.setColor(QPalette::WindowText, colour);
        status_->setPalette(p);
        // The symbol takes its size from the font's height, so it matches the line beside it.
        const int size = status_->fontMetrics().height();
        statusSymbol_->setPixmap(SymbolIcons::tinted(QStringLiteral("point.3.connected.trianglepath.dotted"), colour, size)
                                     .pixmap(size, size));
    }
    // A session that is not in the store cannot be edited. Its removal is noticed through the
    // store's changed signal.
    edit_->setVisible(state_.store().session(session_.id).has_value());
}

void ExternalSessionView::reopen()
{
    // Works on a copy, so that the tunnel's local end never replaces the real host and port in
    // session_, which are needed to open the session afresh.
    Session target = session_;
    // Three cases: without a jump host the launcher gets the session's own address; with a tunnel
    // it gets the local end, so a target "srv:5900" behind local port 50123 is reached at port
    // 50123 on this machine; with a jump host but no tunnel the session is opened again from the
    // start.
    if (!session_.ssh.jumpHost.isEmpty()) {
        if (tab_ && tab_->tunnel) {
            target.host = QStringLiteral("127.0.0.1");
            target.port = tab_->tunnel->localPort();
        } else {
            if (tab_)
                state_.close(tab_->id, true);
            // The close above may already have taken this page out of TabContent. rebuild()
            // deletes it with deleteLater(), so session_ can still be read here, and returning at
            // once leaves nothing else to do on it.
            state_.open(session_, false);
            return;
        }
    }
    // Only browser and VNC sessions have a launcher here; another type is refused by an exception.
    // An Error thrown in this block becomes an alert, and the page stays for another try.
    try {
        if (target.type == SessionType::browser)
            ExternalLauncher::launchBrowser(target);
        else if (target.type == SessionType::vnc)
            ExternalLauncher::launchVNC(target);
        else
            throw ExternalLaunchError::unsupported(target.type);
    } catch (const Error& error) {
        state_.showAlert(AlertKind::sessionOpenFailed, tr("Impossible d'ouvrir la session"), error.message());
    }
}

// --- Multi-execution banner -------------------------------------------------------------------------------

MultiExecBanner::MultiExecBanner(AppState& state, QWidget* parent) : QWidget(parent), state_(state)
{
    setObjectName(QStringLiteral("multiExecBanner"));
    setAutoFillBackground(true);
    QPalette p = palette();
    QColor orange(0xE6, 0x7E, 0x22);
    // A quarter opacity lets the window's colour through, so the banner is tinted rather than
    // solid orange.
    orange.setAlphaF(0.25);
    p.setColor(QPalette::Window, orange);
    setPalette(p);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 5, 10, 5);
    auto* icon = new QLabel(this);
    icon->setPixmap(SymbolIcons::icon(QStringLiteral("rectangle.3.group.fill")).pixmap(14, 14));
    row->addWidget(icon);
    text_ = new QLabel(this);
    text_->setObjectName(QStringLiteral("multiExecText"));
    row->addWidget(text_, 1);
    auto* off = new QPushButton(tr("Désactiver"), this);
    off->setObjectName(QStringLiteral("multiExecOff"));
    connect(off, &QPushButton::clicked, &state_, [this] { state_.setMultiExec(false); });
    row->addWidget(off);
    connect(&state_, &AppState::tabsChanged, this, &MultiExecBanner::refresh);
    connect(&state_, &AppState::multiExecChanged, this, &MultiExecBanner::refresh);
    refresh();
}

// Counts over all tabs, selected or not: of three terminal tabs with one ended, two count. Tabs
// without a terminal are skipped.
int MultiExecBanner::runningTerminals(const AppState& state)
{
    int count = 0;
    for (const OpenTab* tab : state.tabs()) {
        if (tab->terminal() && tab->terminal()->state().running)
            ++count;
    }
    return count;
}

// Besides updating the text, this subscribes to each open terminal, so a tab added later is picked
// up through tabsChanged. The unique connection matters because refresh() runs often: without it
// each run would add one more connection, and a single state change would call it many times over.
void MultiExecBanner::refresh()
{
    // A terminal that ends (or starts again) changes the count as much as a tab that opens.
    for (const OpenTab* tab : state_.tabs())
        if (tab->terminal())
            connect(tab->terminal(), &TerminalController::stateChanged, this, &MultiExecBanner::refresh,
                    Qt::UniqueConnection);
    text_->setText(tr("MultiExec actif : ce que vous tapez est envoyé à tous les terminaux ouverts (%1).")
                       .arg(runningTerminals(state_)));
    // The text is set even while the banner is hidden, so the count is right when it appears.
    setVisible(state_.multiExec());
}

} // namespace kol

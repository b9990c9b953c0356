/*
 * Connects the tab views to the application state in both directions. Changes in the state, its
 * tabs and their controllers come out as tabsChanged or selectionChanged, and the views then read
 * fresh rows through tabs(); user actions go in by tab id, which is looked up again at each call
 * because the tab may be gone by then. No copy of the tabs is kept here: even the drop point and
 * the window of a detached tab are stored on the OpenTab itself. What this object does own is the
 * set of detached windows, which the state reaches through a callback.
 */
#include "ui/tabs/AppTabHost.h"

#include "app/AppState.h"
#include "app/OpenTab.h"
#include "app/RemoteDesktop.h"
#include "model/SessionColor.h"
#include "rdp/RDPController.h"
#include "terminal/TerminalController.h"
#include "ui/terminal/TerminalPane.h"

#include <QLabel>

namespace kol {

AppTabHost::AppTabHost(AppState& state, QObject* parent) : TabHost(parent), state_(state)
{
    connect(&state_, &AppState::tabsChanged, this, [this] {
        // Runs before the signal goes out, so that new tabs are already watched when the views
        // read the rows.
        watchTabs();
        Q_EMIT tabsChanged();
    });
    // Each row says whether its tab is in the mosaic, so a mosaic change is a change of rows too.
    connect(&state_, &AppState::mosaicChanged, this, &TabHost::tabsChanged);
    connect(&state_, &AppState::selectionChanged, this, &TabHost::selectionChanged);
    // A detached tab that closes takes its window along, without putting the tab back.
    state_.closeDetachedWindow = [this](const QUuid& id) { windows_.closeWithTab(id); };
    watchTabs();
}

AppTabHost::~AppTabHost()
{
    // The callback captures this object and the state may outlive it. It is cleared before
    // windows_ is destroyed, which closes the windows still open.
    state_.closeDetachedWindow = nullptr;
}

void AppTabHost::watchTabs()
{
    // A title, a detach, an ended or restarted terminal, a legacy notice: the rows change.
    for (OpenTab* tab : state_.tabs()) {
        // The loop runs over all tabs at every change; without UniqueConnection a tab would gain
        // one more connection each time and one change would be announced several times.
        // Uniqueness works only with member function pointers, not with a lambda. A terminal or
        // desktop that a tab gets later is connected at the next run.
        connect(tab, &OpenTab::changed, this, &TabHost::tabsChanged, Qt::UniqueConnection);
        if (TerminalController* terminal = tab->terminal()) {
            connect(terminal, &TerminalController::stateChanged, this, &TabHost::tabsChanged, Qt::UniqueConnection);
            connect(terminal, &TerminalController::legacyNoticeChanged, this, &TabHost::tabsChanged, Qt::UniqueConnection);
        }
        if (auto* desktop = qobject_cast<RemoteDesktop*>(tab->remoteDesktop()))
            connect(&desktop->controller(), &RDPController::antiIdleChanged, this, &TabHost::tabsChanged,
                    Qt::UniqueConnection);
    }
}

QList<QList<QUuid>> AppTabHost::mosaicRows(const Mosaic& mosaic)
{
    // Tabs a, b, c give one row [a, b, c] for columns, and three rows [a], [b], [c] for rows.
    switch (mosaic.layout) {
    case MosaicLayout::columns:
        return {mosaic.tabIDs};
    case MosaicLayout::rows: {
        QList<QList<QUuid>> rows;
        for (const QUuid& id : mosaic.tabIDs)
            rows.append({id});
        return rows;
    }
    case MosaicLayout::grid:
        return mosaic.gridRows();
    }
    return {};
}

TabRow AppTabHost::row(const OpenTab& tab, bool inMosaic)
{
    // A snapshot: nothing in it follows the tab afterwards. Where the tab has no session,
    // terminal, remote desktop or document, the matching fields keep the defaults of TabRow.
    TabRow r;
    r.id = tab.id;
    r.number = tab.number;
    r.baseTitle = tab.baseTitle();
    switch (tab.kind) {
    case OpenTab::Kind::terminal:
        r.kind = TabContentKind::terminal;
        break;
    case OpenTab::Kind::external:
        r.kind = TabContentKind::external;
        break;
    case OpenTab::Kind::rdp:
        r.kind = TabContentKind::rdp;
        break;
    case OpenTab::Kind::editor:
        r.kind = TabContentKind::editor;
        break;
    }
    if (tab.session) {
        // duplicable is false for a shell session with an empty name; a named shell and any other
        // type of session, named or not, get true.
        r.hasSession = true;
        r.sessionSymbol = tab.session->symbol();
        r.sessionTint = tint(*tab.session);
        // A transient local shell without a name cannot be opened again as such.
        r.duplicable = !(tab.session->type == SessionType::shell && tab.session->name.isEmpty());
    }
    r.detached = tab.isDetached();
    r.inMosaic = inMosaic;
    if (TerminalController* terminal = tab.terminal()) {
        r.running = terminal->state().running;
        r.endedWell = terminal->endedWell();
        r.legacyNotice = terminal->legacyNotice();
    }
    if (auto* desktop = qobject_cast<RemoteDesktop*>(tab.remoteDesktop()))
        r.antiIdle = desktop->controller().antiIdle();
    if (TabDocument* document = tab.document()) {
        r.fileName = document->fileName();
        r.modified = document->isModified();
    }
    return r;
}

QList<TabRow> AppTabHost::tabs() const
{
    QList<TabRow> rows;
    // Without a mosaic the test below stops at the empty optional, and every row gets inMosaic
    // false.
    const std::optional<Mosaic>& mosaic = state_.mosaic();
    for (OpenTab* tab : state_.tabs())
        rows.append(row(*tab, mosaic && mosaic->contains(tab->id)));
    return rows;
}

std::optional<QUuid> AppTabHost::selectedTabID() const { return state_.selectedTabID(); }

void AppTabHost::select(const std::optional<QUuid>& id) { state_.setSelectedTabID(id); }

void AppTabHost::openLocalTerminal() { state_.openLocalTerminal(); }

void AppTabHost::moveTab(const QUuid& id, int index) { state_.moveTab(id, index); }

void AppTabHost::close(const QUuid& id) { state_.close(id, false); }

void AppTabHost::detach(const QUuid& id)
{
    OpenTab* tab = state_.tab(id);
    if (!tab || tab->isDetached())
        return;
    // The state comes first: the window's constructor reads the rows at once, and it dismisses
    // itself if its tab is not marked detached yet.
    state_.detach(tab);
    windows_.open(id);
}

// Only the state is told. The window goes by itself, at the first refresh that finds its row no
// longer detached.
void AppTabHost::reattach(const QUuid& id) { state_.reattach(state_.tab(id)); }

void AppTabHost::restart(const QUuid& id)
{
    if (OpenTab* tab = state_.tab(id); tab && tab->terminal())
        tab->terminal()->restart();
}

void AppTabHost::setAntiIdle(const QUuid& id, bool on)
{
    OpenTab* tab = state_.tab(id);
    if (auto* desktop = tab ? qobject_cast<RemoteDesktop*>(tab->remoteDesktop()) : nullptr)
        desktop->controller().setAntiIdle(on);
}

void AppTabHost::addToMosaic(const QUuid& id) { state_.addToMosaic(id); }

void AppTabHost::removeFromMosaic(const QUuid& id)
{
    if (const std::optional<Mosaic>& mosaic = state_.mosaic())
        state_.setMosaicValue(mosaic->removing(id));
}

void AppTabHost::duplicate(const QUuid& id)
{
    // Asks only for a session; the narrower duplicable rule is in the row, for the views to read.
    if (OpenTab* tab = state_.tab(id); tab && tab->session)
        state_.open(*tab->session, false);
}

void AppTabHost::setPendingDetachOrigin(const QUuid& id, const QPoint& screenPoint)
{
    // Has to be set before detach, which shows the window at once; the window takes the point
    // during its first show.
    if (OpenTab* tab = state_.tab(id))
        tab->pendingDetachOrigin = screenPoint;
}

std::optional<QPoint> AppTabHost::takePendingDetachOrigin(const QUuid& id)
{
    OpenTab* tab = state_.tab(id);
    if (!tab)
        return std::nullopt;
    // Copied before the reset, so a drop point serves one detach only; a later one from a menu
    // finds nothing and is placed by the other rule.
    const std::optional<QPoint> origin = tab->pendingDetachOrigin;
    tab->pendingDetachOrigin.reset();
    return origin;
}

QWidget* AppTabHost::detachedWindow(const QUuid& id) const
{
    OpenTab* tab = state_.tab(id);
    return tab ? tab->detachedWindow.data() : nullptr;
}

void AppTabHost::setDetachedWindow(const QUuid& id, QWidget* window)
{
    if (OpenTab* tab = state_.tab(id))
        tab->detachedWindow = window;
}

TerminalController* AppTabHost::terminal(const QUuid& id) const
{
    OpenTab* tab = state_.tab(id);
    return tab ? tab->terminal() : nullptr;
}

QWidget* AppTabHost::makeContentView(const QUuid& id, bool focusOnAttach, QWidget* parent)
{
    OpenTab* tab = state_.tab(id);
    if (!tab)
        return nullptr;
    // A terminal takes its own pane even when contentView is set. Other tabs go to contentView,
    // and the title label is the last resort. An unknown id gave null above, which the caller has
    // to handle.
    if (TerminalController* terminal = tab->terminal())
        return new TerminalPane(terminal, focusOnAttach, parent);
    if (contentView)
        return contentView(tab, focusOnAttach, parent);
    auto* label = new QLabel(tab->title(), parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace kol

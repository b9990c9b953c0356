#include "ui/main/AppHosts.h"

#include "app/AppState.h"
#include "app/ImportFlows.h"
#include "model/AppSettings.h"
#include "model/SessionColor.h"
#include "model/SessionStore.h"
#include "monitoring/LastMeasureStore.h"
#include "tunnels/TunnelManager.h"
#include "ui/tabs/DetachedTabWindow.h"

namespace kol {

// --- Tabs ------------------------------------------------------------------------------------------

AppTabHost::AppTabHost(AppState& state, QObject* parent) : TabHost(parent), state_(state)
{
    windows_ = new DetachedTabWindows(this, this);
    connect(&state_, &AppState::tabsChanged, this, &AppTabHost::followTabs);
    connect(&state_, &AppState::mosaicChanged, this, &TabHost::tabsChanged);
    connect(&state_, &AppState::selectionChanged, this, &TabHost::selectionChanged);
    // A detached tab that closes takes its window along, without putting the tab back.
    state_.closeDetachedWindow = [this](const QUuid& id) { windows_->closeWithTab(id); };
    followTabs();
}

AppTabHost::~AppTabHost()
{
    state_.closeDetachedWindow = nullptr;
}

void AppTabHost::followTabs()
{
    for (const QMetaObject::Connection& c : std::as_const(watching_))
        disconnect(c);
    watching_.clear();
    // Titles, detachment and a terminal starting or ending redraw the strip.
    for (OpenTab* tab : state_.tabs()) {
        watching_ << connect(tab, &OpenTab::changed, this, &TabHost::tabsChanged);
        if (tab->terminal()) {
            watching_ << connect(tab->terminal(), &TerminalController::stateChanged, this, &TabHost::tabsChanged);
            watching_ << connect(tab->terminal(), &TerminalController::legacyNoticeChanged, this, &TabHost::tabsChanged);
        }
    }
    Q_EMIT tabsChanged();
}

TabRow AppTabHost::row(const AppState& state, const OpenTab& tab)
{
    TabRow row;
    row.id = tab.id;
    row.number = tab.number;
    row.baseTitle = tab.baseTitle();
    switch (tab.kind) {
    case OpenTab::Kind::terminal:
        row.kind = TabContentKind::terminal;
        break;
    case OpenTab::Kind::external:
        row.kind = TabContentKind::external;
        break;
    case OpenTab::Kind::rdp:
        row.kind = TabContentKind::rdp;
        break;
    case OpenTab::Kind::editor:
        row.kind = TabContentKind::editor;
        break;
    }
    if (tab.session) {
        row.hasSession = true;
        row.sessionSymbol = tab.session->symbol();
        row.sessionTint = tint(*tab.session);
        // A one-off command (a shell session without a name) is not opened again.
        row.duplicable = !(tab.session->type == SessionType::shell && tab.session->name.isEmpty());
    }
    row.detached = tab.isDetached();
    row.inMosaic = state.mosaic() && state.mosaic()->contains(tab.id);
    if (TerminalController* terminal = tab.terminal()) {
        row.running = terminal->state().running;
        row.legacyNotice = terminal->legacyNotice();
    }
    if (TabDocument* document = tab.document()) {
        row.fileName = document->fileName();
        row.modified = document->isModified();
    }
    return row;
}

QList<TabRow> AppTabHost::tabs() const
{
    QList<TabRow> rows;
    for (const OpenTab* tab : state_.tabs())
        rows.append(row(state_, *tab));
    return rows;
}

std::optional<QUuid> AppTabHost::selectedTabID() const
{
    return state_.selectedTabID();
}

void AppTabHost::select(const std::optional<QUuid>& id)
{
    state_.setSelectedTabID(id);
}

void AppTabHost::openLocalTerminal()
{
    state_.openLocalTerminal();
}

void AppTabHost::moveTab(const QUuid& id, int index)
{
    state_.moveTab(id, index);
}

void AppTabHost::close(const QUuid& id)
{
    state_.close(id, false);
}

void AppTabHost::detach(const QUuid& id)
{
    OpenTab* tab = state_.tab(id);
    if (!tab || tab->isDetached())
        return;
    state_.detach(tab);
    windows_->open(id);
}

void AppTabHost::reattach(const QUuid& id)
{
    state_.reattach(state_.tab(id));
}

void AppTabHost::restart(const QUuid& id)
{
    if (OpenTab* tab = state_.tab(id); tab && tab->terminal())
        tab->terminal()->restart();
}

void AppTabHost::setAntiIdle(const QUuid&, bool)
{
    // Remote desktops come with their own area.
}

void AppTabHost::addToMosaic(const QUuid& id)
{
    state_.addToMosaic(id);
}

void AppTabHost::removeFromMosaic(const QUuid& id)
{
    if (state_.mosaic())
        state_.setMosaicValue(state_.mosaic()->removing(id));
}

void AppTabHost::duplicate(const QUuid& id)
{
    OpenTab* tab = state_.tab(id);
    if (tab && tab->session)
        state_.open(*tab->session, false);
}

void AppTabHost::setPendingDetachOrigin(const QUuid& id, const QPoint& screenPoint)
{
    if (OpenTab* tab = state_.tab(id))
        tab->pendingDetachOrigin = screenPoint;
}

std::optional<QPoint> AppTabHost::takePendingDetachOrigin(const QUuid& id)
{
    OpenTab* tab = state_.tab(id);
    if (!tab)
        return std::nullopt;
    return std::exchange(tab->pendingDetachOrigin, std::nullopt);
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
    if (!tab || !makeView)
        return nullptr;
    return makeView(*tab, focusOnAttach, parent);
}

// --- Sessions sidebar --------------------------------------------------------------------------------

AppSessionsHost::AppSessionsHost(AppState& state, std::function<void(QDialog*)> present, QObject* parent)
    : SessionsHost(parent), state_(state), present_(std::move(present))
{
}

void AppSessionsHost::open(const Session& session)
{
    state_.open(session, true);
}

void AppSessionsHost::edit(const Session& session)
{
    state_.setEditor(EditorRequest{QUuid::createUuid(), session, false});
}

void AppSessionsHost::newSession(SessionType type, const QString& folder)
{
    state_.newSession(type, folder);
}

void AppSessionsHost::exportSessions(const QList<Session>& sessions, const QString& suggestedName)
{
    if (ImportFlows* flows = state_.importFlows())
        flows->exportSessions(sessions, suggestedName);
}

QList<Session> AppSessionsHost::sessionsInFolder(const QString& path) const
{
    return state_.sessions(path);
}

void AppSessionsHost::importMobaXterm()
{
    if (ImportFlows* flows = state_.importFlows())
        flows->importMobaXterm();
}

void AppSessionsHost::importTermius()
{
    if (ImportFlows* flows = state_.importFlows())
        flows->importTermius();
}

void AppSessionsHost::importRDPFiles()
{
    if (ImportFlows* flows = state_.importFlows())
        flows->importRDPFiles();
}

void AppSessionsHost::importArchive()
{
    if (ImportFlows* flows = state_.importFlows())
        flows->importArchive();
}

void AppSessionsHost::present(QDialog* dialog)
{
    if (present_)
        present_(dialog);
    else
        dialog->open();
}

// --- Home page ------------------------------------------------------------------------------------------

AppHomeHost::AppHomeHost(AppState& state, QObject* parent) : HomeHost(parent), state_(state)
{
    connect(&state_.store(), &SessionStore::changed, this, &HomeHost::changed);
    connect(&state_.settings(), &AppSettings::changed, this, &HomeHost::changed);
}

QList<Session> AppHomeHost::sessions() const
{
    return state_.store().sessions();
}

QSet<QUuid> AppHomeHost::teamSessionIDs() const
{
    return {};
}

QStringList AppHomeHost::favoriteSessionIDs() const
{
    return state_.settings().favoriteSessionIDs();
}

void AppHomeHost::setFavoriteSessionIDs(const QStringList& ids)
{
    state_.settings().setFavoriteSessionIDs(ids);
}

LastMeasureStore* AppHomeHost::lastMeasures() const
{
    return &state_.lastMeasures();
}

void AppHomeHost::openLocalTerminal()
{
    state_.openLocalTerminal();
}

void AppHomeHost::newSession()
{
    state_.newSession(SessionType::ssh, QString());
}

void AppHomeHost::importMobaXterm()
{
    if (ImportFlows* flows = state_.importFlows())
        flows->importMobaXterm();
}

void AppHomeHost::importTermius()
{
    if (ImportFlows* flows = state_.importFlows())
        flows->importTermius();
}

void AppHomeHost::importRDPFiles()
{
    if (ImportFlows* flows = state_.importFlows())
        flows->importRDPFiles();
}

void AppHomeHost::open(const Session& session)
{
    state_.open(session, true);
}

void AppHomeHost::edit(const Session& session)
{
    state_.setEditor(EditorRequest{QUuid::createUuid(), session, false});
}

// --- Ribbon -------------------------------------------------------------------------------------------

AppRibbonHost::AppRibbonHost(AppState& state, QObject* parent) : RibbonHost(parent), state_(state)
{
    for (auto signal : {&AppState::tabsChanged, &AppState::selectionChanged, &AppState::mosaicChanged,
                        &AppState::multiExecChanged, &AppState::sidebarChanged})
        connect(&state_, signal, this, &RibbonHost::changed);
    connect(&state_.settings(), &AppSettings::changed, this, &RibbonHost::changed);
    connect(&state_.tunnels(), &TunnelManager::changed, this, &RibbonHost::changed);
}

int AppRibbonHost::runningTunnels() const
{
    return state_.tunnels().runningCount();
}

bool AppRibbonHost::hasMosaic() const
{
    return state_.mosaic().has_value();
}

bool AppRibbonHost::macrosShown() const
{
    return state_.sidebarVisible() && state_.sidebarMode() == SidebarMode::macros;
}

bool AppRibbonHost::multiExec() const
{
    return state_.multiExec();
}

MonitoringAvailability AppRibbonHost::monitoring() const
{
    OpenTab* tab = state_.selectedTab();
    if (!tab)
        return MonitoringAvailability::noTab;
    if (!tab->session || !tab->controlSocket || !state_.hasMonitoring())
        return MonitoringAvailability::unavailable;
    return tab->monitor() ? MonitoringAvailability::running : MonitoringAvailability::stopped;
}

QStringList AppRibbonHost::pinnedTools() const
{
    return state_.settings().pinnedTools();
}

void AppRibbonHost::newSession()
{
    state_.newSession(SessionType::ssh, QString());
}

void AppRibbonHost::toggleSplit()
{
    state_.toggleSplit();
}

void AppRibbonHost::toggleMacros()
{
    if (macrosShown()) {
        state_.setSidebarMode(SidebarMode::sessions);
        return;
    }
    state_.setSidebarVisible(true);
    state_.setSidebarMode(SidebarMode::macros);
}

void AppRibbonHost::setMultiExec(bool on)
{
    state_.setMultiExec(on);
}

void AppRibbonHost::toggleMonitoring()
{
    OpenTab* tab = state_.selectedTab();
    if (!tab)
        return;
    if (tab->monitor())
        state_.stopMonitoring(tab);
    else
        state_.startMonitoring(tab, false);
    Q_EMIT changed();
}

void AppRibbonHost::openLocalTerminal()
{
    state_.openLocalTerminal();
}

void AppRibbonHost::runInTerminal(const QString& title, const QString& command)
{
    state_.runInTerminal(title, command);
}

void AppRibbonHost::show(RibbonSheet sheet)
{
    switch (sheet) {
    case RibbonSheet::tunnels:
        state_.setShown(AppState::Sheet::tunnels, true);
        break;
    case RibbonSheet::credentials:
        state_.setShown(AppState::Sheet::credentials, true);
        break;
    case RibbonSheet::keys:
        state_.setShown(AppState::Sheet::keys, true);
        break;
    case RibbonSheet::scanner:
        state_.setShown(AppState::Sheet::scanner, true);
        break;
    case RibbonSheet::capture:
        state_.setShown(AppState::Sheet::capture, true);
        break;
    case RibbonSheet::wakeOnLAN:
        state_.setShown(AppState::Sheet::wakeOnLAN, true);
        break;
    }
}

void AppRibbonHost::setPinnedTools(const QStringList& ids)
{
    state_.settings().setPinnedTools(ids);
}

void AppRibbonHost::openSettings()
{
    if (showSettings)
        showSettings();
    else
        state_.showAlert(tr("Réglages"), tr("Les réglages ne sont pas encore disponibles dans cette version."));
}

} // namespace kol

/*
 * Answers the ribbon's questions from AppState and hands its commands over to it. Nothing is
 * cached here: the getters read the state at the moment of the call, and the changes watched are
 * merged into the single signal RibbonHost::changed, on which the ribbon's widgets read everything
 * again. Commands report no result; their effect shows when a watched signal arrives.
 */
#include "ui/ribbon/AppRibbonHost.h"

#include "app/AppState.h"
#include "app/OpenTab.h"
#include "model/AppSettings.h"
#include "tunnels/TunnelManager.h"

namespace kol {

AppRibbonHost::AppRibbonHost(AppState& state, QObject* parent) : RibbonHost(parent), state_(state)
{
    // One list works because these signals share a signature. A getter that comes to depend on
    // another signal needs that one connected too, or the ribbon keeps a stale look.
    for (auto signal : {&AppState::mosaicChanged, &AppState::sidebarChanged, &AppState::multiExecChanged,
                        &AppState::selectionChanged, &AppState::tabsChanged})
        connect(&state_, signal, this, &RibbonHost::changed);
    connect(&state_, &AppState::selectionChanged, this, &AppRibbonHost::watchSelectedTab);
    connect(&state_, &AppState::tabsChanged, this, &AppRibbonHost::watchSelectedTab);
    connect(&state_.settings(), &AppSettings::changed, this, &RibbonHost::changed);
    // The Outils button shows while saved tunnels run.
    connect(&state_.tunnels(), &TunnelManager::changed, this, &RibbonHost::changed);
    // A tab may already be selected, and no signal will announce it.
    watchSelectedTab();
}

// Runs at every selection or tab change, often for a tab already watched; the unique connection
// keeps such repeats from multiplying the redraws. Tabs selected earlier stay connected until they
// are destroyed, which costs only a superfluous redraw.
void AppRibbonHost::watchSelectedTab()
{
    // The Monitoring button follows the selected tab's monitor.
    if (OpenTab* tab = state_.selectedTab())
        connect(tab, &OpenTab::changed, this, &RibbonHost::changed, Qt::UniqueConnection);
}

int AppRibbonHost::runningTunnels() const { return state_.tunnels().runningCount(); }

bool AppRibbonHost::hasMosaic() const { return state_.mosaic().has_value(); }

bool AppRibbonHost::macrosShown() const { return state_.sidebarMode() == SidebarMode::macros; }

bool AppRibbonHost::multiExec() const { return state_.multiExec(); }

MonitoringAvailability AppRibbonHost::monitoring() const
{
    OpenTab* tab = state_.selectedTab();
    if (!tab)
        return MonitoringAvailability::noTab;
    // An ended session's monitor is paused with its last measure: nothing runs, nor can start,
    // until the session does again.
    if (tab->sessionEnded())
        return MonitoringAvailability::unavailable;
    // Tested after the ended session, because a paused monitor still exists and would pass for a
    // running one.
    if (tab->monitor())
        return MonitoringAvailability::running;
    // Without a server monitor in the application the button would start nothing.
    return tab->controlSocket && state_.hasMonitoring() ? MonitoringAvailability::stopped
                                                        : MonitoringAvailability::unavailable;
}

QStringList AppRibbonHost::pinnedTools() const { return state_.settings().pinnedTools(); }

void AppRibbonHost::newSession() { state_.newSession(SessionType::ssh, QString()); }

void AppRibbonHost::toggleSplit() { state_.toggleSplit(); }

void AppRibbonHost::toggleMacros()
{
    // Leaving the macros leads to the sessions, whichever mode was shown before them.
    state_.setSidebarMode(state_.sidebarMode() == SidebarMode::macros ? SidebarMode::sessions : SidebarMode::macros);
}

void AppRibbonHost::setMultiExec(bool on) { state_.setMultiExec(on); }

// Checks only that there is a tab. Whether monitoring can start is answered by monitoring(), which
// the caller asks first.
void AppRibbonHost::toggleMonitoring()
{
    OpenTab* tab = state_.selectedTab();
    if (!tab)
        return;
    if (tab->monitor()) {
        // Stopped by hand: the monitor goes with its last statistics.
        std::unique_ptr<TabMonitor> monitor = tab->takeMonitor();
        // Ownership has moved from the tab to this local pointer, so the monitor lives through
        // stop() and is destroyed on return.
        monitor->stop();
        return;
    }
    // Started by hand: not stopped on its own when the server turns out unsupported.
    state_.startMonitoring(tab, false);
}

void AppRibbonHost::openLocalTerminal() { state_.openLocalTerminal(); }

void AppRibbonHost::runInTerminal(const QString& title, const QString& command) { state_.runInTerminal(title, command); }

void AppRibbonHost::show(RibbonSheet sheet)
{
    // Without a default case the compiler can warn when RibbonSheet gains a value. Sheets are only
    // opened from here, never closed.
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

void AppRibbonHost::setPinnedTools(const QStringList& ids) { state_.settings().setPinnedTools(ids); }

void AppRibbonHost::openSettings()
{
    // The hook is empty until someone sets it; calling it then would throw.
    if (showSettings)
        showSettings();
}

} // namespace kol

/*
 * Gives the command palette its entries and carries out the one chosen. The lists are built from
 * the stores at each call, and macro and tunnel entries carry an id instead of the object. The
 * palette hands that id back later, so playMacro() and startTunnel() look it up again and cope
 * with an item that has gone in between. Most other actions pass straight to AppState; imports and
 * exports go through its ImportFlows, settings pages through SettingsRouter and the shortcuts help
 * through AppMenus.
 */
#include "ui/main/AppPaletteHost.h"

#include "app/AppState.h"
#include "app/SettingsRouter.h"
#include "app/ImportFlows.h"
#include "model/AppSettings.h"
#include "model/SessionStore.h"
#include "terminal/macros/MacroStore.h"
#include "tunnels/TunnelManager.h"
#include "ui/main/AppMenus.h"
#include "ui/ribbon/RibbonHost.h"
#include "terminal/KolvenmarkTerminalView.h"

namespace kol {

AppPaletteHost::AppPaletteHost(AppState& state, RibbonHost* ribbon, QObject* parent)
    : PaletteHost(parent), state_(state), ribbon_(ribbon)
{
    // Fires for any settings change, not just a changed shortcut, so listeners should read
    // shortcuts() again instead of assuming a difference.
    connect(&state_.settings(), &AppSettings::changed, this, &PaletteHost::shortcutsChanged);
}

QList<Session> AppPaletteHost::sessions() const { return state_.store().sessions(); }

QList<PaletteMacroEntry> AppPaletteHost::macros() const
{
    QList<PaletteMacroEntry> entries;
    // Only id and name are copied; the macro itself is fetched by id when it is played.
    for (const Macro& macro : state_.macros().macros())
        entries.append({macro.id, macro.name});
    return entries;
}

QList<PaletteTunnelEntry> AppPaletteHost::tunnels() const
{
    TunnelManager& manager = state_.tunnels();
    QList<PaletteTunnelEntry> entries;
    for (const Tunnel& tunnel : manager.tunnels()) {
        const TunnelStatus::State now = manager.state(tunnel).state;
        // The last value marks the tunnel as active. One that is still starting counts as well as
        // a running one; any other state gives false.
        entries.append({tunnel.id, tunnel.name, tunnel.summary(),
                        now == TunnelStatus::State::starting || now == TunnelStatus::State::running});
    }
    return entries;
}

// The ribbon is held through a QPointer: once it is destroyed the palette lists no tools, and its
// other entries keep working.
QList<RibbonTool> AppPaletteHost::tools() { return ribbon_ ? RibbonTool::all(ribbon_) : QList<RibbonTool>(); }

bool AppPaletteHost::hasMosaic() const { return state_.mosaic().has_value(); }

bool AppPaletteHost::sidebarVisible() const { return state_.sidebarVisible(); }

QString AppPaletteHost::defaultUsername() const { return state_.settings().defaultUsername(); }

ShortcutMap AppPaletteHost::shortcuts() const { return state_.settings().shortcuts(); }

QString AppPaletteHost::paletteInitialText() const { return state_.paletteInitialText(); }

void AppPaletteHost::setPaletteInitialText(const QString& text) { state_.setPaletteInitialText(text); }

void AppPaletteHost::setShowPalette(bool shown) { state_.setShowPalette(shown); }

void AppPaletteHost::focusSelectedTerminal()
{
    OpenTab* tab = state_.selectedTab();
    // Gives the keyboard back to the terminal. On the home page, or on a tab without a terminal,
    // the focus stays where it is.
    if (tab && tab->terminal())
        tab->terminal()->view()->setFocus(Qt::OtherFocusReason);
}

void AppPaletteHost::open(const Session& session) { state_.open(session, true); }

void AppPaletteHost::openOrSelect(const Session& session) { state_.openOrSelect(session); }

void AppPaletteHost::quickConnect(const QString& text) { state_.quickConnect(text); }

void AppPaletteHost::openInMosaic(const QList<Session>& sessions) { state_.openInMosaic(sessions); }

// Plays the macro in the selected terminal and returns true once it is handed to the player. False
// means nothing was played: the id is unknown, no tab is selected, or its terminal is missing or
// not running.
bool AppPaletteHost::playMacro(const QUuid& id)
{
    const QList<Macro>& macros = state_.macros().macros();
    const auto macro = std::find_if(macros.begin(), macros.end(), [&](const Macro& m) { return m.id == id; });
    OpenTab* tab = state_.selectedTab();
    // The end test comes before the iterator is dereferenced below, and the tab and terminal are
    // tested in the order they are reached.
    if (macro == macros.end() || !tab || !tab->terminal() || !tab->terminal()->state().running)
        return false;
    state_.macroPlayer().play(*macro, AppState::macroTarget(tab->terminal()));
    return true;
}

void AppPaletteHost::startTunnel(const QUuid& id)
{
    // Like the start control of the tunnels window: the relaunches with older algorithms count
    // from zero again.
    if (const std::optional<Tunnel> tunnel = state_.tunnels().tunnel(id))
        state_.tunnels().start(*tunnel);
}

void AppPaletteHost::presentAlert(const QString& title, const QString& message)
{
    state_.showAlert(AlertKind::commandRefused, title, message);
}

void AppPaletteHost::newSession(SessionType type, const QString& folder) { state_.newSession(type, folder); }

void AppPaletteHost::importMobaXterm()
{
    // Without import flows the entry does nothing; the other imports and the export below follow
    // the same rule.
    if (ImportFlows* flows = state_.importFlows())
        flows->importMobaXterm();
}

void AppPaletteHost::importTermius()
{
    if (ImportFlows* flows = state_.importFlows())
        flows->importTermius();
}

void AppPaletteHost::importRDPFiles()
{
    if (ImportFlows* flows = state_.importFlows())
        flows->importRDPFiles();
}

void AppPaletteHost::importArchive()
{
    if (ImportFlows* flows = state_.importFlows())
        flows->importArchive();
}

void AppPaletteHost::exportAllSessions()
{
    if (ImportFlows* flows = state_.importFlows())
        flows->exportAllSessions();
}

void AppPaletteHost::toggleSplit() { state_.toggleSplit(); }

void AppPaletteHost::setSidebarVisible(bool visible) { state_.setSidebarVisible(visible); }

void AppPaletteHost::showHome()
{
    // Clearing the selection shows the home page; no tab is closed by it.
    state_.setSelectedTabID(std::nullopt);
}

void AppPaletteHost::showShortcutsHelp() { AppMenus::showShortcutsHelp(state_); }

void AppPaletteHost::openSettingsPage(const PaletteSettingsPage& page)
{
    // A page that names a credits page opens that one, and its tab is then ignored.
    if (page.credits)
        SettingsRouter::shared().open(*page.credits);
    else
        SettingsRouter::shared().open(page.tab);
}

void AppPaletteHost::checkForUpdates()
{
    // The check tells its own outcome.
    if (checkUpdates)
        checkUpdates();
}

} // namespace kol

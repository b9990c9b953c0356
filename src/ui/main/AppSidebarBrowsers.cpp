/*
 * Supplies the sidebar with the file browser of the selected tab and the file panes with their
 * dialogs and settings. watchSelection() keeps one connection to the selected tab, moved when
 * another is selected, and emits changed(); the view then asks selectedTab() and sidebarModel()
 * for the current values.
 */
#include "ui/main/AppSidebarBrowsers.h"

#include "app/AppState.h"
#include "app/OpenTab.h"
#include "model/AppSettings.h"
#include "ui/editor/FileOpenPrompt.h"
#include "ui/sessions/Prompt.h"

namespace kol {

SFTPPaneHooks appPaneHooks(const AppState& state)
{
    SFTPPaneHooks hooks;
    hooks.text = &Prompt::text;
    hooks.chooseApplication = &FileOpenPrompt::chooseApplication;
    // The hook can outlive the state; it then answers false instead of reading a destroyed object.
    QPointer<const AppState> weak(&state);
    hooks.followsShellDirectory = [weak] { return weak && weak->settings().followShellDirectory(); };
    return hooks;
}

AppSidebarBrowsers::AppSidebarBrowsers(AppState& state, QObject* parent) : SidebarBrowserSource(parent), state_(state)
{
    connect(&state_, &AppState::selectionChanged, this, &AppSidebarBrowsers::watchSelection);
    connect(&state_, &AppState::tabsChanged, this, &AppSidebarBrowsers::watchSelection);
    watchSelection();
}

void AppSidebarBrowsers::watchSelection()
{
    OpenTab* tab = state_.selectedTab();
    // For the same tab the connection is kept, as connecting again would double each notification.
    if (tab != watched_) {
        disconnect(watching_);
        watched_ = tab;
        // A side browser may come after the tab (once its terminal is connected).
        if (tab)
            watching_ = connect(tab, &OpenTab::changed, this, &SidebarBrowserSource::changed);
    }
    Q_EMIT changed();
}

std::optional<QUuid> AppSidebarBrowsers::selectedTab() const
{
    const OpenTab* tab = state_.selectedTab();
    return tab ? std::optional(tab->id) : std::nullopt;
}

SFTPBrowserModel* AppSidebarBrowsers::sidebarModel() const
{
    const OpenTab* tab = state_.selectedTab();
    // Null on the home page or while the tab has no side browser.
    TabFileBrowser* browser = tab ? tab->sidebarBrowser() : nullptr;
    return browser ? browser->model() : nullptr;
}

void AppSidebarBrowsers::showSessions()
{
    state_.setSidebarMode(SidebarMode::sessions);
}

} // namespace kol

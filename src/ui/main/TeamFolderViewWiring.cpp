/*
 * Installs a factory that turns the folder selected in the application state into a page. The
 * page's close, leave and connect actions are lambdas over the same state object, so that object
 * must outlive the page.
 */
#include "ui/main/TeamFolderViewWiring.h"

#include "app/AppState.h"
#include "platform/Clipboard.h"
#include "team/TeamController.h"
#include "ui/main/TabContent.h"
#include "ui/team/TeamAsks.h"
#include "ui/team/TeamConnect.h"
#include "ui/team/TeamFolderActions.h"
#include "ui/team/TeamFolderView.h"

namespace kol::TeamFolderViewWiring {

void install(TabViews& views, CredentialAccess& access)
{
    views.teamFolder = [&access](AppState& app, QWidget* parent) -> QWidget* {
        const std::optional<TeamSelection> selection = app.teamSelection();
        if (!selection)
            return nullptr;
        TeamFolderHooks hooks;
        // Closing only clears the selection; the page is not deleted here.
        hooks.close = [&app] { app.setTeamSelection(std::nullopt); };
        // Leaving and connecting are the sidebar's own flows, so both places behave the same.
        hooks.leave = [&app, &access, parent](const TeamSelection& folder) {
            // The window is looked up when the user leaves, not when the page is built.
            TeamFolderActions(app, folder, TeamAsks::dialogs(parent ? parent->window() : nullptr, &access)).leave();
        };
        hooks.connect = [&app](const TeamSessionItem& item, const TeamSelection& folder) {
            TeamConnect::connect(app.team(), item, folder, app);
        };
        return new TeamFolderView(app, app.team(), access, SecretClipboard::shared(), *selection, std::move(hooks),
                                  parent);
    };
}

} // namespace kol::TeamFolderViewWiring

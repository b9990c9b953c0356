/*
 * Sets the factory through which the content area obtains the shared folder page. Each call reads
 * the current team selection from the application state and builds a page for it; the page's close
 * hook clears that selection again.
 */
#include "ui/team/TeamFolderViewWiring.h"

#include "app/AppState.h"
#include "credentials/OwnerPasswordCheck.h"
#include "platform/Clipboard.h"
#include "team/TeamController.h"
#include "ui/credentials/OwnerCheckDialog.h"
#include "ui/main/TabContent.h"
#include "ui/team/TeamFolderView.h"

#include <memory>

namespace kol::TeamFolderViewWiring {

void install(AppState& state, TabViews& views)
{
    // One owner check for every page, as long as the program runs.
    auto access = std::make_shared<DialogCredentialAccess>(std::make_shared<PamPasswordCheck>());
    // The page keeps only a reference to the credential access, so the capture of the shared
    // pointer is what keeps that object alive after install returns.
    views.teamFolder = [access](AppState& app, QWidget* parent) -> QWidget* {
        const std::optional<TeamSelection> selection = app.teamSelection();
        // Without a selected folder there is no page to build, and the caller receives null.
        if (!selection)
            return nullptr;
        TeamFolderHooks hooks;
        hooks.close = [&app] { app.setTeamSelection(std::nullopt); };
        return new TeamFolderView(app, app.team(), *access, SecretClipboard::shared(), *selection, std::move(hooks),
                                  parent);
    };
    (void)state;
}

} // namespace kol::TeamFolderViewWiring

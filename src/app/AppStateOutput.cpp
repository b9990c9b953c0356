// Logging the selected terminal's output to a file of the logs folder.
#include "app/AppState.h"

#include "platform/Error.h"
#include "terminal/TerminalController.h"

namespace kol {

void AppState::toggleLogging()
{
    OpenTab* tab = selectedTab();
    if (!tab || !tab->terminal())
        return;
    TerminalController* controller = tab->terminal();
    if (controller->isLogging()) {
        controller->stopLogging();
        controller->setLogURL(std::nullopt);
        return;
    }
    try {
        controller->startLogging(logFolder(), tab->baseTitle());
    } catch (const Error& error) {
        showAlert(AlertKind::outputNotSaved, tr("Impossible d'enregistrer la sortie"), error.message());
    }
}

} // namespace kol

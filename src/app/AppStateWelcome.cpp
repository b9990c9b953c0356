// The first-run hook: whether the welcome is offered, and the choice made there.
#include "app/AppState.h"

#include "model/AppSettings.h"
#include "model/SessionStore.h"
#include "platform/SettingsStore.h"

namespace kol {

void AppState::presentWelcomeIfNeeded()
{
    if (welcomeChecked_)
        return;
    welcomeChecked_ = true;
    // Recorded before the first page shows: a welcome closed early, or a quit during it, is not
    // offered again.
    SettingsStore& defaults = settings().defaults();
    const bool done = defaults.storedBool(QStringLiteral("onboardingDone")).value_or(false);
    defaults.setValue(QStringLiteral("onboardingDone"), true);
    defaults.sync();
    if (!done && store().sessions().isEmpty())
        setShown(Sheet::welcome, true);
}

void AppState::runAfterWelcome()
{
    if (!afterWelcome)
        return;
    std::function<void()> action = std::move(afterWelcome);
    afterWelcome = nullptr;
    // After the sheet has gone, so the panel or editor it opens is not hidden behind it.
    QTimer::singleShot(350, this, std::move(action));
}

} // namespace kol

// Team sharing of the state: one controller, made at first use.
#include "app/AppState.h"

#include "credentials/SecretVault.h"
#include "model/AppPaths.h"
#include "model/AppSettings.h"
#include "platform/ServiceConfig.h"
#include "relay/RelayTeamStorage.h"
#include "team/TeamController.h"

namespace kol {

TeamController& AppState::team()
{
    if (team_)
        return *team_;
    TeamControllerSetup setup;
    setup.secrets = teamSecrets_ ? teamSecrets_
                                 : std::make_shared<KeychainSecrets>(VaultServices::team(), QStringList{},
                                                                     SecretVault::shared());
    // The keyring may take long to answer, or never: the window does not wait for it.
    setup.readSecretsAhead = !teamSecrets_;
    setup.defaults = &settings_->defaults();
    setup.supportDirectory = dataDirectory_.isEmpty() ? AppPaths::applicationData() : dataDirectory_;
    if (teamRelay_) {
        setup.relay = teamRelay_;
    } else {
        teamHub_ = std::make_unique<TeamRelayHub>(ServiceConfig::configuredAPIBaseURL(), RelayTransport::Options{},
                                                  clock_);
        setup.hub = teamHub_.get();
    }
    setup.clock = &clock_;
    setup.timers = teamTimers_;
    team_ = std::make_unique<TeamController>(std::move(setup));
    return *team_;
}

} // namespace kol

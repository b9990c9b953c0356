// Device sync of the state's stores: one controller, made at first use.
#include "app/AppState.h"

#include "credentials/SecretVault.h"
#include "model/AppPaths.h"
#include "model/AppSettings.h"
#include "model/RDPTrustStore.h"
#include "sync/SyncController.h"

#include <QDir>

namespace kol {

// The paths, secrets, timers and relay storage are read at the first call only; later calls return
// the same controller, so a change to them after that has no effect on it.
SyncController& AppState::sync()
{
    if (sync_)
        return *sync_;
    const QString folder = dataDirectory_.isEmpty() ? AppPaths::applicationData() : dataDirectory_;
    // Both trust stores are kept as members because the setup below receives plain pointers to
    // them. They share one class and differ only in their file.
    syncRdpTrust_ = std::make_unique<RDPTrustStore>(QStringLiteral("rdp-known-hosts.json"), dataDirectory_);
    syncS3Trust_ = std::make_unique<RDPTrustStore>(QStringLiteral("s3-known-hosts.json"), dataDirectory_);

    SyncControllerSetup setup;
    // The controller borrows these stores, so they must stay alive as long as it does.
    setup.data.sessions = store_.get();
    setup.data.credentials = credentials_.get();
    setup.data.macros = macros_.get();
    setup.data.tunnels = &tunnels();
    setup.data.settings = settings_.get();
    setup.data.rdpTrust = syncRdpTrust_.get();
    setup.data.s3Trust = syncS3Trust_.get();
    setup.data.knownHostsFile =
        knownHostsFile_.isEmpty() ? QDir::homePath() + QStringLiteral("/.ssh/known_hosts") : knownHostsFile_;
    // Secrets set on the state take precedence; the keychain is used only when there are none.
    setup.secrets = syncSecrets_ ? syncSecrets_
                                 : std::make_shared<KeychainSecrets>(VaultServices::sync(), QStringList{},
                                                                     SecretVault::shared());
    setup.defaults = &settings_->defaults();
    setup.supportDirectory = folder;
    setup.relayStorage = syncRelayStorage_;
    setup.clock = &clock_;
    setup.timers = syncTimers_;
    sync_ = std::make_unique<SyncController>(std::move(setup));
    return *sync_;
}

} // namespace kol

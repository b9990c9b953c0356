#pragma once
// An application state for the desktop tab tests (see setupIn) with a vault in memory, and the remote desktop environment's vault and trust folder set to them; each test adds
// its layer, prompts and screen.

#include "RDPTestEnvironment.h"

#include "credentials/SecretVault.h"
#include "support/StateSetup.h"

#include <QTemporaryDir>
#include <memory>

namespace kol::test {

struct RDPAppState {
    RDPAppState()
    {
        vault = memoryVault(dir);
        state = std::make_unique<AppState>(setupIn(dir));
        state->rdpEnvironment.vault = vault.get();
        state->rdpEnvironment.trustFolder = dir.path();
    }

    QTemporaryDir dir;
    // Declared before the state, so the state and its tabs go first.
    std::unique_ptr<SecretVault> vault;
    std::unique_ptr<AppState> state;
};

} // namespace kol::test

#pragma once
// What a test puts around a session controller: a vault of its own and, for the scripted layer,
// the rest of the controller's surroundings.

#include "RDPFakes.h"

#include "credentials/SecretVault.h"
#include "platform/SettingsStore.h"
#include "rdp/RDPController.h"

#include <QTemporaryDir>
#include <memory>

namespace kol::test {

// A vault with its secrets in memory and its settings in the test's folder.
inline std::unique_ptr<SecretVault> memoryVault(const QTemporaryDir& dir)
{
    return std::make_unique<SecretVault>(std::make_shared<MemoryVaultBackend>(), nullptr,
                                         std::make_shared<SettingsStore>(dir.filePath("d.conf")));
}

// The scripted layer with prompts of its own, the test's vault and trust folder, a screen of
// scale 1 and the French keyboard.
inline RDPController::Environment scriptedEnvironment(std::shared_ptr<FakeLayer> layer, SecretVault* vault,
                                                      const QTemporaryDir& dir)
{
    RDPController::Environment env;
    env.layer = std::move(layer);
    env.prompts = std::make_shared<ScriptedPrompts>();
    env.vault = vault;
    env.trustFolder = dir.path();
    env.screenScale = [] { return 1.0; };
    env.keyboardLayout = [] { return quint32(1036); };
    return env;
}

} // namespace kol::test

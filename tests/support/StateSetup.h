#pragma once
// The application state of a test: its data and settings in the test's own folder, its credential
// secrets in memory, and a launch context that depends on nothing of the machine's.

#include "app/AppState.h"
#include "credentials/SecretStorage.h"
#include "launch/SSHLegacyStore.h"

#include <QDir>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <memory>

namespace kol::test {

inline AppStateSetup setupIn(const QTemporaryDir& dir)
{
    AppStateSetup s;
    s.dataDirectory = dir.path();
    s.settingsFile = dir.path() + QStringLiteral("/settings.conf");
    s.credentialSecrets = std::make_shared<MemorySecrets>();
    // The home page asks team sharing for its sessions: never the keyring of the machine.
    s.teamSecrets = std::make_shared<MemorySecrets>();
    return s;
}

// The launch context of the tests: bash as the shell, no telnet, no agent, no X server.
inline LaunchContext testLaunchContext()
{
    LaunchContext context;
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    for (const QString& key : system.keys())
        context.environment.insert(key, system.value(key));
    context.environment.insert(QStringLiteral("SHELL"), QStringLiteral("/bin/bash"));
    context.home = QDir::homePath();
    context.accountShell = QStringLiteral("/bin/bash");
    context.findExecutable = [](const QString&) { return std::optional<QString>(); };
    context.agentFromSSHConfig = [] { return std::optional<QString>(); };
    context.x11Display = [](const Environment&) { return std::optional<QString>(); };
    context.legacy = &SSHLegacyStore::shared();
    return context;
}

} // namespace kol::test

#pragma once
// The application state of a window-level test: its data and settings in the test's own folder,
// its credential secrets in memory.

#include "app/AppState.h"
#include "credentials/SecretStorage.h"

#include <QTemporaryDir>
#include <memory>

namespace kol::test {

inline AppStateSetup setupIn(const QTemporaryDir& dir)
{
    AppStateSetup s;
    s.dataDirectory = dir.path();
    s.settingsFile = dir.path() + QStringLiteral("/settings.conf");
    s.credentialSecrets = std::make_shared<MemorySecrets>();
    return s;
}

} // namespace kol::test

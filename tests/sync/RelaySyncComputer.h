#pragma once
// One computer of the tests that sync through a relay on loopback (the fake or the real server): an application state in
// its own folder, on a hand-moved clock and timers, its sync key kept in memory, and its sync
// storage made over HTTPS against the relay's own authority.

#include "peers/RelayPeer.h"
#include "platform/Clock.h"
#include "relay/RelaySyncStorage.h"
#include "support/StateSetup.h"
#include "sync/SyncController.h"
#include "sync/SyncTimers.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <memory>
#include <optional>

namespace kol::test {

struct RelaySyncComputer {
    QTemporaryDir dir;
    ManualClock clock;
    ManualSyncTimers timers{clock};
    std::shared_ptr<MemorySecrets> syncSecrets = std::make_shared<MemorySecrets>();
    std::unique_ptr<AppState> state;

    // `now`, when given, is where the clock stands before the state is made.
    explicit RelaySyncComputer(RelayPeer& relay, std::optional<QDateTime> now = std::nullopt)
    {
        if (now)
            clock.set(*now);
        AppStateSetup setup = setupIn(dir);
        setup.clock = &clock;
        setup.syncSecrets = syncSecrets;
        setup.knownHostsFile = dir.filePath(QStringLiteral("known_hosts"));
        setup.syncTimers = &timers;
        setup.syncRelayStorage = [&relay](const SyncKeyMaterial& key) -> std::shared_ptr<SyncStorage> {
            RelayTransport::Options options;
            options.extraCertificates = relay.certificates();
            return std::make_shared<RelaySyncStorage>(key, relay.baseURL(), options);
        };
        state = std::make_unique<AppState>(setup);
    }

    SyncController& sync() { return state->sync(); }
};

} // namespace kol::test

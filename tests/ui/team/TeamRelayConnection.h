#pragma once
// One computer's way to the test relay: a team relay hub over HTTPS trusting the relay's own
// authority, on the computer's hand-moved clock, and the box lookup a team profile takes.

#include "peers/FakeRelay.h"
#include "platform/Clock.h"
#include "relay/RelayTeamStorage.h"
#include "relay/TeamStorage.h"

#include <functional>
#include <memory>

namespace kol::test {

struct Connection {
    std::unique_ptr<TeamRelayHub> hub;
    Connection(FakeRelay& relay, ManualClock& clock)
    {
        RelayTransport::Options options;
        options.extraCertificates = relay.certificates();
        hub = std::make_unique<TeamRelayHub>(relay.baseURL(), options, clock);
    }
    std::function<std::shared_ptr<TeamStorage>(const TeamCrypto::RelayAddress&)> boxes()
    {
        TeamRelayHub* h = hub.get();
        return [h](const TeamCrypto::RelayAddress& address) -> std::shared_ptr<TeamStorage> { return h->storage(address); };
    }
};

} // namespace kol::test

#pragma once
// Computers of a team test that talk to a relay the test started, each through a client of its own,
// as separate installations would.

#include "TeamControllerHelpers.h"
#include "peers/RelayPeer.h"
#include "relay/RelayTeamStorage.h"

#include <functional>
#include <memory>

namespace kol::test {

// A client of the relay of its own, trusting the relay's test certificate.
inline std::unique_ptr<TeamRelayHub> relayHub(RelayPeer& relay)
{
    RelayTransport::Options options;
    options.extraCertificates = relay.certificates();
    return std::make_unique<TeamRelayHub>(relay.baseURL(), options);
}

// A computer reaching its boxes through its own client; `wrap`, when given, stands in front of each.
inline std::unique_ptr<Computer> relayComputer(
    RelayPeer& relay, ManualClock& clock,
    std::function<std::shared_ptr<TeamStorage>(std::shared_ptr<TeamStorage>)> wrap = {})
{
    auto hub = std::shared_ptr<TeamRelayHub>(relayHub(relay));
    return std::make_unique<Computer>(
        [hub, wrap](const TeamCrypto::RelayAddress& address) -> std::shared_ptr<TeamStorage> {
            std::shared_ptr<TeamStorage> box = hub->storage(address);
            return wrap ? wrap(std::move(box)) : box;
        },
        clock);
}

} // namespace kol::test

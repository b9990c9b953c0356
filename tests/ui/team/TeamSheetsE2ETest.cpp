// The team sheets over the fake relay service on loopback, each computer with its own data folder
// and its own connection to the relay: create from the empty sidebar, invite, join by link.
#include "TeamSheetsFlow.h"

#include "TeamRelayConnection.h"
#include "peers/FakeRelay.h"
#include "relay/RelayTeamStorage.h"

#include <gtest/gtest.h>

using namespace kol;
using namespace kol::test;

namespace {

} // namespace

TEST(TeamSheetsE2E, CreateInviteJoinByLinkOverTheRelay)
{
    FakeRelay& relay = FakeRelay::fresh();
    ManualClock clock;
    std::vector<std::unique_ptr<Connection>> connections;
    const auto connection = [&] {
        connections.push_back(std::make_unique<Connection>(relay, clock));
        return connections.back()->boxes();
    };
    Profile a(clock, connection());
    Profile b(clock, connection());
    createInviteJoinByLink(a, b, clock, [&] { return std::make_unique<Profile>(clock, connection()); });
    EXPECT_GT(relay.requestCount(), 0);
}

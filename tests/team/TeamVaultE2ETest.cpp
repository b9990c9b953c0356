// The vault over the fake relay, through the relay client the controller uses: a folder is created,
// a member added, a session shared, and the member removed into a new box, each step read back from
// the relay by both members.
#include "TeamBoxBuilder.h"
#include "TeamFixtures.h"
#include "crypto/SyncCrypto.h"
#include "peers/FakeRelay.h"
#include "relay/RelayTeamStorage.h"
#include "team/TeamError.h"
#include "team/TeamVault.h"
#include "team/UnavailableTeamStorage.h"

#include <gtest/gtest.h>

using namespace kol;
using namespace kol::test;

namespace {

const TeamIdentity alice = fixedIdentity(QStringLiteral("Alice"), 1);
const TeamIdentity bob = fixedIdentity(QStringLiteral("Bob"), 11);

class TeamVaultE2ETest : public ::testing::Test {
protected:
    FakeRelay& relay = FakeRelay::fresh();
    std::unique_ptr<TeamRelayHub> hub = [this] {
        RelayTransport::Options options;
        options.extraCertificates = relay.certificates();
        return std::make_unique<TeamRelayHub>(relay.baseURL(), options);
    }();

    std::shared_ptr<TeamStorage> box(const QByteArray& secret) { return hub->storage(*TeamCrypto::relayAddress(secret)); }
    TeamVault vault(const TeamIdentity& identity, const TeamFolderState* state = nullptr)
    {
        std::shared_ptr<TeamStorage> storage = state ? box(*bytesFromHex(state->head.relay))
                                                     : std::make_shared<UnavailableTeamStorage>();
        return TeamVault(storage, identity, [this](const QByteArray& secret) { return box(secret); });
    }
    int filesOnRelay(const TeamFolderState& state)
    {
        return box(*bytesFromHex(state.head.relay))->listFiles().size();
    }
};

} // namespace

TEST_F(TeamVaultE2ETest, CreateAddPutAndRemoveOverTheRelay)
{
    TeamFolderState state = vault(alice).createFolder(QStringLiteral("Prod"), QStringLiteral("Ops"));
    EXPECT_EQ(filesOnRelay(state), 2);  // genesis and the first journal segment

    state = vault(alice, &state).addMember(bob.publicIdentity(), state);
    const QUuid id = QUuid::fromString(QStringLiteral("11111111-2222-4333-8444-555555555555"));
    Session session;
    session.id = id;
    session.name = QStringLiteral("Base");
    session.host = QStringLiteral("db.example");
    state = vault(alice, &state).put(QStringLiteral("session"), id, JSONValue::fromJson(session.toJson()), state,
                                     QStringLiteral("Base"));

    const TeamFolderState seen = vault(bob, &state).state(state.meta.id);
    EXPECT_EQ(seen.me.id, hexString(bob.publicIdentity().memberID()));
    ASSERT_EQ(seen.sessions.size(), 1);
    EXPECT_EQ(seen.sessions[0].session.name, QStringLiteral("Base"));
    EXPECT_TRUE(seen.issues.isEmpty());

    const TeamFolderState before = state;
    const auto [after, report] = vault(alice, &state).removeMember(seen.me.id, state);
    EXPECT_EQ(report.memberName, QStringLiteral("Bob"));
    EXPECT_NE(after.head.relay, before.head.relay);
    ASSERT_EQ(after.sessions.size(), 1);
    EXPECT_TRUE(after.issues.isEmpty());
    // Bob only knows the old box, which now tells him he was removed; it holds no item any more.
    EXPECT_EQ(teamError([&] { vault(bob, &before).state(before.meta.id); }), TeamError::Kind::notAMember);
    for (const SyncRemoteFile& file : box(*bytesFromHex(before.head.relay))->listFiles())
        EXPECT_NE(TeamFileCodec::parse(box(*bytesFromHex(before.head.relay))->read(file.name)).kind,
                  quint8(TeamFileKind::item));
}

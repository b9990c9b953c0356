// Key changes that meet trouble. Two computers change the sync key at the same moment, on the real
// relay server, while a third is off: the old box elects one change, the other computer is told and
// moves nothing, and once it enters the winner's key all three computers are in one box again. And
// a change whose answer was lost is finished, never half undone.
#include "RelaySyncComputer.h"

#include "crypto/SyncKeyCode.h"
#include "peers/FakeRelay.h"
#include "peers/RelayServerPeer.h"
#include "relay/RelayFailure.h"
#include "relay/SyncIssue.h"
#include "sync/SyncEngine.h"

#include <gtest/gtest.h>
#include <algorithm>

using namespace kol;
using namespace kol::test;

TEST(SyncTwoKeyChangesE2ETest, OfTwoKeyChangesAtOnceOneIsMadeAndTheOtherComputerIsTold)
{
    RelayServerPeer& relay = RelayServerPeer::shared();
    RelaySyncComputer a(relay), b(relay), c(relay);
    b.clock.set(a.clock.now());
    c.clock.set(a.clock.now());
    a.add(QStringLiteral("Serveur A"));
    const QString oldText = a.startNewBox();
    ASSERT_FALSE(b.join(oldText));
    ASSERT_FALSE(c.join(oldText));
    a.pass();
    b.pass();
    ASSERT_EQ(b.names(), a.names());
    c.quit();

    // Both start "Changer la clé" before either has finished.
    const std::optional<SyncKeyMaterial> keyOfA = a.newKey(), keyOfB = b.newKey();
    ASSERT_TRUE(keyOfA && keyOfB);
    std::optional<std::exception_ptr> endOfA, endOfB;
    a.sync().changeKey(*keyOfA, [&](int, std::exception_ptr e) { endOfA = e; });
    b.sync().changeKey(*keyOfB, [&](int, std::exception_ptr e) { endOfB = e; });
    ASSERT_TRUE(waitUntil([&] { return endOfA && endOfB; }, 60'000)) << "a change did not end";
    a.idle();
    b.idle();

    ASSERT_NE(bool(*endOfA), bool(*endOfB)) << "exactly one change is made";
    RelaySyncComputer& winner = *endOfA ? b : a;
    RelaySyncComputer& loser = *endOfA ? a : b;
    const SyncKeyMaterial& winnerKey = *endOfA ? *keyOfB : *keyOfA;
    const SyncKeyMaterial& loserKey = *endOfA ? *keyOfA : *keyOfB;
    const std::exception_ptr refusal = *endOfA ? *endOfA : *endOfB;
    try {
        std::rethrow_exception(refusal);
    } catch (const SyncEngine::ManagementError& error) {
        EXPECT_EQ(error.kind(), SyncEngine::ManagementError::Kind::changedElsewhere);
        EXPECT_TRUE(error.message().startsWith(QStringLiteral("Un autre appareil"))) << error.message().toStdString();
        EXPECT_TRUE(error.message().contains(winner.sync().engine()->state().deviceName))
            << error.message().toStdString();
    } catch (...) {
        ADD_FAILURE() << "the losing change failed for another reason";
    }
    // The loser stays on the old key, wrote nothing under its own new one, and is offered to enter
    // the winner's key.
    EXPECT_NE(loser.sync().engine()->key().keyID(), loserKey.keyID());
    EXPECT_NE(loser.sync().engine()->key().keyID(), winnerKey.keyID());
    EXPECT_FALSE(relay.stored(QStringLiteral("sync"), loserKey.relayBoxID(), loser.sync().engine()->state().deviceID));
    EXPECT_FALSE(loser.sync().keyChangeUnderway());
    ASSERT_EQ(loser.sync().status().kind, SyncController::Status::Kind::failed);
    ASSERT_TRUE(loser.sync().status().failure);
    EXPECT_EQ(loser.sync().status().failure->action, RelayAction::enterNewKey);

    // It enters the winner's key; C comes back later and does the same.
    const QString winnerText = SyncKeyCode::compactString(winnerKey.secret());
    loser.sync().enterNewKey(winnerText);
    loser.pass();
    winner.add(QStringLiteral("Serveur du gagnant"));
    winner.pass();
    loser.add(QStringLiteral("Serveur du perdant"));
    loser.pass();
    winner.pass();
    c.clock.set(winner.clock.now());
    c.restart();
    c.idle();
    c.sync().enterNewKey(winnerText);
    c.pass();
    winner.pass();
    loser.pass();
    c.pass();
    const QStringList all = {QStringLiteral("Serveur A"), QStringLiteral("Serveur du gagnant"),
                             QStringLiteral("Serveur du perdant")};
    EXPECT_EQ(winner.names(), all) << winner.names().join(u',').toStdString();
    EXPECT_EQ(loser.names(), all) << loser.names().join(u',').toStdString();
    EXPECT_EQ(c.names(), all) << c.names().join(u',').toStdString();
    EXPECT_EQ(c.sync().devices().size(), 3u);
}

// A change whose file in the new box may have landed and could not be taken back is not undone
// behind the user's back: it stays under way, the page says so, and the first pass that reaches the
// relay again finishes it.
TEST(SyncTwoKeyChangesE2ETest, AChangeThatCouldNotBeTakenBackIsFinishedOnceTheRelayAnswers)
{
    FakeRelay& relay = FakeRelay::fresh();
    RelaySyncComputer a(relay);
    a.add(QStringLiteral("Serveur A"));
    const QString oldText = a.startNewBox();
    const std::optional<SyncKeyMaterial> newKey = a.newKey();
    ASSERT_TRUE(newKey);
    const QString aID = a.sync().engine()->state().deviceID;
    const QString inNewBox = QStringLiteral("/api/v1/sync/") + newKey->relayBoxID() + u'/' + aID;
    relay.fault(inNewBox, {{QStringLiteral("method"), QStringLiteral("PUT")}, {QStringLiteral("lost"), true}});
    relay.fault(inNewBox, {{QStringLiteral("method"), QStringLiteral("DELETE")}, {QStringLiteral("status"), 503}});

    std::optional<std::exception_ptr> end;
    a.sync().changeKey(*newKey, [&](int, std::exception_ptr e) { end = e; });
    ASSERT_TRUE(waitUntil([&] { return end.has_value(); }, 60'000)) << "the change did not end";
    a.idle();
    EXPECT_TRUE(*end) << "not reported as made";
    EXPECT_TRUE(a.sync().keyChangeUnderway());
    EXPECT_EQ(a.sync().storedKeyText(), SyncKeyCode::compactString(newKey->secret()));
    EXPECT_EQ(a.sync().engine()->key().keyID(), SyncController::parseKey(oldText).keyID()) << "the old key runs meanwhile";

    // A second change now would take the new key for the previous one: refused.
    const std::optional<SyncKeyMaterial> another = a.newKey();
    ASSERT_TRUE(another);
    std::optional<std::exception_ptr> second;
    a.sync().changeKey(*another, [&](int, std::exception_ptr e) { second = e; });
    ASSERT_TRUE(waitUntil([&] { return second.has_value(); }, 30'000));
    EXPECT_TRUE(*second);

    a.pass();
    ASSERT_TRUE(waitUntil([&] { return !a.sync().keyChangeUnderway() && !a.sync().isRunning(); }, 60'000));
    EXPECT_EQ(a.sync().engine()->key().keyID(), newKey->keyID());
    EXPECT_TRUE(relay.stored(QStringLiteral("sync"), newKey->relayBoxID(), aID));
    EXPECT_FALSE(relay.stored(QStringLiteral("sync"), SyncController::parseKey(oldText).relayBoxID(), aID));
}

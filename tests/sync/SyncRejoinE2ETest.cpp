// Two (then three) application states and the fake relay: a computer that stops sync and joins the
// same box again, three times over, while it holds an item for approval, leaves one device file and
// no "(conflit)" copy anywhere; a computer that a full box refuses still lists the devices in it and
// can remove one to get in.
#include "RelaySyncComputer.h"

#include "peers/FakeRelay.h"

#include <gtest/gtest.h>

using namespace kol;
using namespace kol::test;

namespace {

QString boxOf(const QString& keyText) { return SyncController::parseKey(keyText).relayBoxID(); }

} // namespace

TEST(SyncRejoinE2ETest, StoppingAndJoiningAgainLeavesNoCopyAndNoGhost)
{
    FakeRelay& relay = FakeRelay::fresh();
    RelaySyncComputer a(relay), b(relay);
    b.clock.set(a.clock.now());
    a.add(QStringLiteral("alpha"));
    Session risky = a.add(QStringLiteral("risky"));
    risky.ssh.extraArguments = QStringLiteral("-o ServerAliveInterval=5");
    a.state->store().upsert(risky);
    const QString key = a.startNewBox();
    ASSERT_FALSE(b.join(key));
    a.pass();
    ASSERT_EQ(b.sync().pendingApprovals().size(), 1u) << "the risky session waits for approval on B";

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const QString oldDevice = b.sync().engine()->state().deviceID; // the relay's name of its file
        ASSERT_TRUE(relay.stored(QStringLiteral("sync"), boxOf(key), oldDevice));
        b.sync().disable();
        EXPECT_TRUE(waitUntil([&] { return !relay.stored(QStringLiteral("sync"), boxOf(key), oldDevice); }, 30000))
            << "the stopped computer's file stays in the box";
        ASSERT_FALSE(b.join(key));
        b.pass();
        a.pass();
        b.pass();
    }

    EXPECT_EQ(a.names(), b.names());
    EXPECT_TRUE(a.names().filter(QStringLiteral("(conflit)")).isEmpty()) << a.names().join(u',').toStdString();
    EXPECT_TRUE(b.names().filter(QStringLiteral("(conflit)")).isEmpty()) << b.names().join(u',').toStdString();
    EXPECT_EQ(a.sync().devices().size(), 2u);
    EXPECT_EQ(b.sync().devices().size(), 2u);
    EXPECT_EQ(b.sync().pendingApprovals().size(), 1u) << "the held item is held again, not copied";
    EXPECT_TRUE(b.session(QStringLiteral("risky"))->ssh.extraArguments.isEmpty());
}

TEST(SyncRejoinE2ETest, FullBoxStillListsItsDevices)
{
    FakeRelay& relay = FakeRelay::fresh();
    RelaySyncComputer a(relay), b(relay), c(relay);
    a.add(QStringLiteral("alpha"));
    const QString key = a.startNewBox();
    ASSERT_FALSE(b.join(key));
    relay.limit(QStringLiteral("sync"), std::nullopt, 2, std::nullopt);

    // C joins a box that has no room for its file: its pass fails, but the devices are listed.
    ASSERT_FALSE(c.join(key));
    EXPECT_NE(c.sync().status().kind, SyncController::Status::Kind::upToDate);
    ASSERT_EQ(c.sync().devices().size(), 3u);
    QString bID;
    for (const SyncDeviceSummary& device : c.sync().devices())
        if (device.id == b.sync().engine()->state().deviceID)
            bID = device.id;
    ASSERT_FALSE(bID.isEmpty());

    // Removing one from here makes room.
    std::optional<std::exception_ptr> removed;
    c.sync().removeDevice(bID, [&](std::exception_ptr e) { removed = e; });
    ASSERT_TRUE(waitUntil([&] { return removed.has_value(); }, 30000));
    EXPECT_FALSE(*removed);
    c.idle();
    c.pass();
    EXPECT_EQ(c.sync().status().kind, SyncController::Status::Kind::upToDate);
    EXPECT_TRUE(c.session(QStringLiteral("alpha")));
}

TEST(SyncRejoinE2ETest, StoppingDuringAPassStillRetiresTheFile)
{
    FakeRelay& relay = FakeRelay::fresh();
    RelaySyncComputer a(relay), b(relay);
    a.add(QStringLiteral("alpha"));
    const QString key = a.startNewBox();
    ASSERT_FALSE(b.join(key));
    const QString device = b.sync().engine()->state().deviceID;
    b.add(QStringLiteral("beta")); // B has something to publish in the pass that is under way

    // B's next pass waits on a slow listing while the user stops sync; the file is retired at once,
    // and the pass's write, made against the version it read, must not bring it back.
    relay.fault(QStringLiteral("/api/v1/sync/") + boxOf(key), {{"stall", 2}});
    b.sync().requestSync(0, false, true);
    ASSERT_TRUE(waitUntil([&] { return b.sync().isRunning(); }, 30000));
    b.sync().disable();
    EXPECT_TRUE(waitUntil([&] { return !b.sync().isRunning(); }, 30000));
    EXPECT_TRUE(waitUntil([&] { return !relay.stored(QStringLiteral("sync"), boxOf(key), device); }, 30000))
        << "the file the last pass wrote stays in the box";
}

TEST(SyncRejoinE2ETest, JoiningAgainWithAConflictCopyMakesNoCopyOfIt)
{
    struct Case {
        const char* what;
        bool agentForwarding; // received on the other computer, the session waits for approval
    };
    for (const Case& c : {Case{"plain session", false}, Case{"session held for approval", true}}) {
        SCOPED_TRACE(c.what);
        FakeRelay& relay = FakeRelay::fresh();
        RelaySyncComputer a(relay), b(relay);
        b.clock.set(a.clock.now());
        Session alpha = a.add(QStringLiteral("alpha"));
        alpha.ssh.agentForwarding = c.agentForwarding;
        a.state->store().upsert(alpha);
        const QString key = a.startNewBox();
        ASSERT_FALSE(b.join(key));
        a.pass();

        // Edited on both sides before either heard of the other: one version is kept as a copy.
        a.rename(QStringLiteral("alpha"), QStringLiteral("alpha-A"));
        b.rename(QStringLiteral("alpha"), QStringLiteral("alpha-B"));
        b.pass();
        a.pass();
        for (int i = 0; i < 2; ++i) {
            b.pass();
            a.pass();
        }
        const QStringList before = a.names();
        ASSERT_EQ(before.filter(QStringLiteral("(conflit)")).size(), 1) << before.join(u',').toStdString();
        ASSERT_EQ(b.names(), before);
        a.sync().acknowledgeConflicts();
        b.sync().acknowledgeConflicts();

        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            const QString oldDevice = b.sync().engine()->state().deviceID;
            b.sync().disable();
            ASSERT_TRUE(waitUntil([&] { return !relay.stored(QStringLiteral("sync"), boxOf(key), oldDevice); }, 30000));
            ASSERT_FALSE(b.join(key));
            for (int i = 0; i < 2; ++i) {
                // A's pass after a change it applied is due: let it run, so it does not push back
                // the pass asked for here.
                a.timers.advance(10000);
                a.pass();
                b.timers.advance(10000);
                b.pass();
            }
            EXPECT_EQ(a.names(), before) << a.names().join(u',').toStdString();
            EXPECT_EQ(b.names(), before) << b.names().join(u',').toStdString();
            // Nobody edited anything: no notice of a conflict.
            EXPECT_EQ(a.sync().keptConflicts(), 0);
            EXPECT_EQ(b.sync().keptConflicts(), 0);
        }
    }
}

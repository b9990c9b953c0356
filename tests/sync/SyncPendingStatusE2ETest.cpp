// Two application states and the fake relay, with the relay failing for a while: a change that
// could not be sent is shown as waiting, never as "À jour", and it leaves as soon as the relay
// answers again, not at the next poll minutes later.
#include "RelaySyncComputer.h"

#include "crypto/SyncKeyCode.h"
#include "peers/FakeRelay.h"

#include <gtest/gtest.h>
#include <functional>

using namespace kol;
using namespace kol::test;

namespace {

using Kind = SyncController::Status::Kind;

QString boxPath(const QString& keyText)
{
    return QStringLiteral("/api/v1/sync/") + SyncController::parseKey(keyText).relayBoxID();
}

// Fires A's timers in steps up to `ms` later, letting each pass they start end before going on.
void runTimers(RelaySyncComputer& c, int64_t ms)
{
    for (int64_t step = 0; step < ms; step += 500) {
        c.timers.advance(500);
        c.idle();
        EXPECT_TRUE(waitUntil([&] { return !c.sync().isProbing() && !c.sync().isRunning(); }, 30000));
    }
}

} // namespace

TEST(SyncPendingStatusE2ETest, UnsentChangeIsShownAndSentWhenTheRelayAnswersAgain)
{
    struct Case {
        const char* what;
        bool edit;          // A has a change to send when the relay fails
        int failedRequests; // listings the relay refuses in a row
        Kind shown;         // status after the failed pass
    };
    const QList<Case> cases = {
        {"a change waits, relay back at the first probe", true, 1, Kind::pending},
        {"a change waits, relay back at the second probe", true, 2, Kind::pending},
        {"nothing waits: the first passing fault stays quiet", false, 1, Kind::upToDate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeRelay& relay = FakeRelay::fresh();
        RelaySyncComputer a(relay), b(relay);
        b.clock.set(a.clock.now());
        a.add(QStringLiteral("alpha"));
        const QString key = a.startNewBox();
        ASSERT_FALSE(b.join(key));
        runTimers(a, 10000); // passes that joining set off end before the fault is armed

        relay.fault(boxPath(key), {{"status", 503}}, c.failedRequests);
        if (c.edit) {
            // The pass after the change's quiet time meets the failing relay.
            a.rename(QStringLiteral("alpha"), QStringLiteral("alpha-A"));
            runTimers(a, SyncController::debounceMs + 1000);
        } else {
            a.pass();
        }
        EXPECT_EQ(a.sync().status().kind, c.shown);
        EXPECT_EQ(a.sync().hasUnsentChanges(), c.edit);
        if (!c.edit)
            continue;

        // Well before the 240 s poll, the relay is asked again and the change leaves.
        runTimers(a, SyncController::probeMs * c.failedRequests + 2000);
        // The probe's answer and the pass it asks for come from the pool.
        EXPECT_TRUE(waitUntil([&] { return a.sync().status().kind == Kind::upToDate && !a.sync().isRunning(); }, 15000))
            << "no pass after the relay came back";
        EXPECT_FALSE(a.sync().hasUnsentChanges());
        b.pass();
        EXPECT_TRUE(b.session(QStringLiteral("alpha-A")));
    }
}

namespace {

QString filePath(const QString& keyText, RelaySyncComputer& c)
{
    return boxPath(keyText) + QLatin1Char('/') + c.sync().engine()->state().deviceID;
}

} // namespace

TEST(SyncPendingStatusE2ETest, ChangesNotOnTheRelayAreNeverShownAsUpToDate)
{
    struct Case {
        const char* what;
        // Leaves A with a change the relay does not have yet; the name B gets once A publishes.
        std::function<QString(RelaySyncComputer& a, RelaySyncComputer& b, FakeRelay& relay, const QString& key)> act;
    };
    const QList<Case> cases = {
        {"an edit made while the pass that read the stores before it writes, then a passing fault",
         [](RelaySyncComputer& a, RelaySyncComputer&, FakeRelay& relay, const QString& key) {
             relay.fault(filePath(key, a), {{"method", "PUT"}, {"stall", 3}, {"through", true}});
             const int puts = int(relay.requests(QStringLiteral("PUT")).size());
             a.add(QStringLiteral("beta"));
             a.sync().requestSync(0, false, true);
             EXPECT_TRUE(waitUntil([&] { return relay.requests(QStringLiteral("PUT")).size() > puts; }, 30000));
             a.rename(QStringLiteral("beta"), QStringLiteral("beta-2"));
             a.idle();
             EXPECT_EQ(a.sync().status().kind, Kind::pending) << "after the pass that sent the older version";
             relay.fault(boxPath(key), {{"status", 503}});
             a.pass();
             return QStringLiteral("beta-2");
         }},
        {"a pass that holds its file back from a box another device emptied",
         [](RelaySyncComputer& a, RelaySyncComputer&, FakeRelay& relay, const QString& key) {
             relay.erase(QStringLiteral("sync"), SyncController::parseKey(key).relayBoxID());
             a.add(QStringLiteral("beta"));
             a.pass();
             return QStringLiteral("beta");
         }},
        {"declining a held item",
         [](RelaySyncComputer& a, RelaySyncComputer& b, FakeRelay&, const QString&) {
             Session held;
             held.name = QStringLiteral("forwarding");
             held.host = QStringLiteral("forwarding.example");
             held.ssh.agentForwarding = true;
             b.state->store().upsert(held);
             b.pass();
             a.pass();
             EXPECT_EQ(a.sync().pendingApprovals().size(), 1u);
             a.add(QStringLiteral("beta"));
             QStringList ids;
             for (const SyncPendingApproval& approval : a.sync().pendingApprovals())
                 ids << approval.id;
             a.sync().dismiss(ids);
             a.idle();
             EXPECT_TRUE(a.sync().pendingApprovals().empty());
             return QStringLiteral("beta");
         }},
        {"removing a device, which meets a passing fault",
         [](RelaySyncComputer& a, RelaySyncComputer& b, FakeRelay& relay, const QString& key) {
             relay.fault(filePath(key, b), {{"method", "DELETE"}, {"status", 503}});
             a.add(QStringLiteral("beta"));
             bool done = false;
             a.sync().removeDevice(b.sync().engine()->state().deviceID, [&](std::exception_ptr e) {
                 EXPECT_TRUE(e);
                 done = true;
             });
             EXPECT_TRUE(waitUntil([&] { return done; }, 30000));
             return QStringLiteral("beta");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeRelay& relay = FakeRelay::fresh();
        RelaySyncComputer a(relay), b(relay);
        b.clock.set(a.clock.now());
        a.add(QStringLiteral("alpha"));
        const QString key = a.startNewBox();
        ASSERT_FALSE(b.join(key));
        a.pass();
        ASSERT_EQ(a.sync().status().kind, Kind::upToDate);

        const QString sent = c.act(a, b, relay, key);
        EXPECT_EQ(a.sync().status().kind, Kind::pending);
        EXPECT_TRUE(a.sync().hasUnsentChanges());

        // A pass that reads the stores and publishes is what makes it true again (allowed to publish
        // into the emptied box, as the user would allow it).
        a.idle();
        int ended = 0;
        auto counting = QObject::connect(&a.sync(), &SyncController::operationEnded, [&] { ++ended; });
        a.sync().republishHere();
        EXPECT_TRUE(waitUntil([&] { return ended > 0; }, 30000));
        QObject::disconnect(counting);
        a.idle();
        EXPECT_EQ(a.sync().status().kind, Kind::upToDate);
        EXPECT_FALSE(a.sync().hasUnsentChanges());
        b.pass();
        EXPECT_TRUE(b.session(sent)) << sent.toStdString();
    }
}

// A relay that takes the request and then says nothing is not a passing fault to keep quiet: after
// a bounded silence the pass ends and the status says the relay does not answer.
TEST(SyncPendingStatusE2ETest, ARelayThatStopsAnsweringIsNamedAtTheFirstPass)
{
    FakeRelay& relay = FakeRelay::fresh();
    RelaySyncComputer a(relay);
    a.add(QStringLiteral("alpha"));
    const QString key = a.startNewBox();
    runTimers(a, 10000);
    ASSERT_EQ(a.sync().status().kind, Kind::upToDate);

    // Longer than the client waits in silence; then the connection closes unanswered.
    relay.fault(boxPath(key), {{"stall", 30}, {"drop", true}});
    a.pass();
    ASSERT_EQ(a.sync().status().kind, Kind::failed);
    ASSERT_TRUE(a.sync().status().failure);
    EXPECT_TRUE(a.sync().status().failure->message.startsWith(
        QStringLiteral("Le serveur de synchronisation de Kolvenmark ne répond pas")))
        << a.sync().status().failure->message.toStdString();
}

// Two application states and the fake relay, with the relay failing for a while: a change that
// could not be sent is shown as waiting, never as "À jour", and it leaves as soon as the relay
// answers again, not at the next poll minutes later.
#include "RelaySyncComputer.h"

#include "crypto/SyncKeyCode.h"
#include "peers/FakeRelay.h"

#include <gtest/gtest.h>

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

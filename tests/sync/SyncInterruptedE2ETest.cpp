// Two application states on the fake relay, one of which ends in the middle of its work: an edit
// saved just before quitting, a key change cut off. Neither leaves the two computers apart.
#include "RelayBoxChecks.h"

#include "crypto/SyncKeyCode.h"
#include "peers/FakeRelay.h"
#include "relay/SyncIssue.h"

#include <QJsonObject>
#include <gtest/gtest.h>
#include <algorithm>
#include <functional>
#include <utility>

using namespace kol;
using namespace kol::test;

TEST(SyncInterruptedE2ETest, AnEditSavedJustBeforeQuittingLeavesWithTheProgramOrAtTheNextStart)
{
    struct Case {
        const char* what;
        bool relayStalls; // the relay holds A's write longer than a quit may wait
    };
    const QList<Case> cases = {
        {"the relay answers: the edit leaves as the program quits", false},
        {"the relay does not answer in time: quitting ends anyway, the edit leaves at the next start", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeRelay& relay = FakeRelay::fresh();
        RelaySyncComputer a(relay), b(relay);
        b.clock.set(a.clock.now());
        a.add(QStringLiteral("alpha"));
        const QString keyText = a.startNewBox();
        ASSERT_FALSE(b.join(keyText));
        a.pass();
        const SyncKeyMaterial key = SyncController::parseKey(keyText);
        if (c.relayStalls)
            relay.fault(boxPath(key) + QLatin1Char('/') + a.sync().engine()->state().deviceID,
                        {{"method", "PUT"}, {"stall", 20}, {"status", 503}});

        // Saved, and the program quits within the change's quiet time.
        a.rename(QStringLiteral("alpha"), QStringLiteral("alpha-A"));
        a.quit();
        b.pass();
        EXPECT_EQ(b.names(), QStringList{c.relayStalls ? QStringLiteral("alpha") : QStringLiteral("alpha-A")});
        if (!c.relayStalls)
            continue;
        a.restart();
        a.idle();
        b.pass();
        EXPECT_EQ(b.names(), QStringList{QStringLiteral("alpha-A")});
    }
}

TEST(SyncInterruptedE2ETest, AKeyChangeCutOffByTheEndOfTheProgramIsFinishedAtTheNextStart)
{
    struct Case {
        const char* what;
        // The request the change is waiting for when the program ends.
        std::function<std::pair<QString, QString>(RelaySyncComputer& a, RelaySyncComputer& b,
                                                  const SyncKeyMaterial& oldKey, const SyncKeyMaterial& newKey)>
            cutAt;
        // The relay does not answer yet at the next start (a laptop before its network): the change
        // waits for it, the noted key still the one in force, and is taken up when it answers.
        bool relayAwayAtStart = false;
    };
    const QList<Case> cases = {
        {"while writing this computer's file into the new box",
         [](RelaySyncComputer& a, RelaySyncComputer&, const SyncKeyMaterial&, const SyncKeyMaterial& newKey) {
             return std::pair{QStringLiteral("PUT"),
                              boxPath(newKey) + QLatin1Char('/') + a.sync().engine()->state().deviceID};
         }},
        {"while retiring the other computer's file from the old box",
         [](RelaySyncComputer&, RelaySyncComputer& b, const SyncKeyMaterial& oldKey, const SyncKeyMaterial&) {
             return std::pair{QStringLiteral("DELETE"),
                              boxPath(oldKey) + QLatin1Char('/') + b.sync().engine()->state().deviceID};
         }},
        {"while writing into the new box, the relay away at the next start",
         [](RelaySyncComputer& a, RelaySyncComputer&, const SyncKeyMaterial&, const SyncKeyMaterial& newKey) {
             return std::pair{QStringLiteral("PUT"),
                              boxPath(newKey) + QLatin1Char('/') + a.sync().engine()->state().deviceID};
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeRelay& relay = FakeRelay::fresh();
        RelaySyncComputer a(relay), b(relay);
        b.clock.set(a.clock.now());
        a.add(QStringLiteral("alpha"));
        const SyncKeyMaterial oldKey = SyncController::parseKey(a.startNewBox());
        ASSERT_FALSE(b.join(SyncKeyCode::compactString(oldKey.secret())));
        a.pass();
        const QString aFile = ownFile(a), bFile = ownFile(b);
        const std::optional<SyncKeyMaterial> newKey = a.newKey();
        ASSERT_TRUE(newKey);
        const QString newText = SyncKeyCode::compactString(newKey->secret());

        const auto [method, path] = c.cutAt(a, b, oldKey, *newKey);
        const qsizetype before = requestsOf(relay, method, path);
        relay.fault(path, {{"method", method}, {"stall", 20}, {"status", 503}});
        bool ended = false;
        a.sync().changeKey(*newKey, [&](int, std::exception_ptr) { ended = true; });
        EXPECT_TRUE(a.sync().keyChangeUnderway());
        ASSERT_TRUE(requested(relay, method, path, before)) << "the change never got there";
        if (c.relayAwayAtStart)
            relay.fault(boxPath(oldKey), {{"method", "GET"}, {"status", 503}}, 2);
        a.restart();
        EXPECT_FALSE(ended);
        if (c.relayAwayAtStart) {
            a.idle();
            EXPECT_TRUE(a.sync().keyChangeUnderway()) << "a passing failure cancelled the change";
            EXPECT_EQ(a.sync().storedKeyText(), newText) << "the noted key was declared not valid";
            EXPECT_NE(a.sync().status().failure ? a.sync().status().failure->debugCode : QString(),
                      QStringLiteral("sync:key_change_undone"));
        }

        // Taken up at the start, and said so until it has ended.
        EXPECT_TRUE(a.sync().keyChangeUnderway());
        // The relay answers again: the passes that reach it take the change up.
        for (int i = 0; c.relayAwayAtStart && i < 4 && a.sync().keyChangeUnderway(); ++i)
            a.pass();
        ASSERT_TRUE(waitUntil([&] { return !a.sync().keyChangeUnderway() && !a.sync().isRunning(); }, 30000));
        a.idle();
        EXPECT_EQ(a.sync().storedKeyText(), newText);
        EXPECT_TRUE(stored(relay, *newKey, aFile));
        EXPECT_FALSE(stored(relay, oldKey, aFile)) << "A still publishes under the old key";
        EXPECT_FALSE(stored(relay, oldKey, bFile)) << "B is not told the key changed";

        // B learns the key changed, takes the new one, and the two computers are one again.
        b.pass();
        const std::vector<SyncIssue>& issues = b.sync().issues();
        EXPECT_TRUE(std::any_of(issues.begin(), issues.end(),
                                [](const SyncIssue& i) { return i.kind == SyncIssue::Kind::boxEmptied; }));
        EXPECT_NE(b.sync().status().kind, SyncController::Status::Kind::upToDate)
            << "B says it is up to date while A publishes where B cannot read";
        b.sync().enterNewKey(newText);
        b.pass();
        EXPECT_EQ(b.sync().status().kind, SyncController::Status::Kind::upToDate);
        a.add(QStringLiteral("after-change"));
        a.pass();
        b.pass();
        EXPECT_TRUE(b.session(QStringLiteral("after-change")));
        EXPECT_EQ(a.sync().status().kind, SyncController::Status::Kind::upToDate);
    }
}


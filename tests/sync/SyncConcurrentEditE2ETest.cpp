// Two application states synced through the fake relay, each editing the same session before it
// hears of the other's edit: a true concurrent edit keeps both versions (one as its "(conflit)"
// copy) on both computers and says so; every other order of events keeps the later-wins rule.
#include "RelaySyncComputer.h"

#include "peers/FakeRelay.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <gtest/gtest.h>

using namespace kol;
using namespace kol::test;

namespace {

struct Pair {
    FakeRelay& relay = FakeRelay::fresh();
    RelaySyncComputer a{relay}, b{relay};

    Pair()
    {
        b.clock.set(a.clock.now());
        a.add(QStringLiteral("alpha"));
        const QString key = a.startNewBox();
        EXPECT_FALSE(b.join(key));
        b.pass();
        a.pass();
        EXPECT_TRUE(b.session(QStringLiteral("alpha")));
    }
    // Passes until both computers have heard each other twice.
    void settle()
    {
        for (int i = 0; i < 2; ++i) {
            a.pass();
            b.pass();
        }
    }
};

} // namespace

TEST(SyncConcurrentEditE2ETest, EditsMadeOnBothSidesKeepBoth)
{
    struct Case {
        const char* what;
        QString onA;          // A's new name (empty: A does not edit)
        QString onB;          // B's new name, made and published first (empty: B does not edit)
        bool bHearsAFirst;    // B takes in A's published edit before editing: no concurrency
        QStringList expected; // both computers' names at the end
        int copies;           // "(conflit)" names
    };
    const QList<Case> cases = {
        {"different renames on both sides", QStringLiteral("alpha-A"), QStringLiteral("alpha-B"), false, {}, 1},
        {"the same rename on both sides", QStringLiteral("alpha-2"), QStringLiteral("alpha-2"), false,
         {QStringLiteral("alpha-2")}, 0},
        {"renames one after the other", QStringLiteral("alpha-A"), QStringLiteral("alpha-B"), true,
         {QStringLiteral("alpha-B")}, 0},
        {"only one side edits", QStringLiteral("alpha-A"), QString(), false, {QStringLiteral("alpha-A")}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pair pair;
        RelaySyncComputer& a = pair.a;
        RelaySyncComputer& b = pair.b;
        if (c.bHearsAFirst) {
            a.rename(QStringLiteral("alpha"), c.onA);
            a.pass();
            b.pass();
            b.rename(c.onA, c.onB);
            b.pass();
        } else {
            // A's edit waits for a pass (its relay is away) while B edits and publishes.
            if (!c.onA.isEmpty())
                a.rename(QStringLiteral("alpha"), c.onA);
            if (!c.onB.isEmpty()) {
                b.rename(QStringLiteral("alpha"), c.onB);
                b.pass();
            }
        }
        a.pass();
        const bool conflictSeen = !a.sync().lastReport().conflicts.empty();
        pair.settle();

        EXPECT_EQ(a.names(), b.names());
        QStringList names = a.names();
        const int copies = int(names.filter(QStringLiteral("(conflit)")).size());
        EXPECT_EQ(copies, c.copies) << names.join(u',').toStdString();
        if (c.copies > 0) {
            // Both edits survive: one under the session's id, the other as its copy.
            const bool aWon = names.contains(c.onA) && names.contains(c.onB + QStringLiteral(" (conflit)"));
            const bool bWon = names.contains(c.onB) && names.contains(c.onA + QStringLiteral(" (conflit)"));
            EXPECT_TRUE(aWon || bWon) << names.join(u',').toStdString();
            EXPECT_TRUE(conflictSeen);
            EXPECT_EQ(a.sync().keptConflicts(), 1);
        } else {
            EXPECT_EQ(names, c.expected);
            EXPECT_FALSE(conflictSeen);
            EXPECT_EQ(a.sync().keptConflicts(), 0);
        }
    }
}

TEST(SyncConcurrentEditE2ETest, DeletionAgainstAnEditKeepsTheLaterOne)
{
    // Not an edit on both sides: the later change wins outright, as before.
    Pair pair;
    pair.b.state->store().deleteSessions({pair.b.session(QStringLiteral("alpha"))->id});
    pair.b.pass();
    pair.a.rename(QStringLiteral("alpha"), QStringLiteral("alpha-A"));
    pair.a.clock.advance(10000); // A's pass, and so its edit, comes after B's deletion
    pair.a.pass();
    pair.settle();
    EXPECT_EQ(pair.a.names(), QStringList{QStringLiteral("alpha-A")});
    EXPECT_EQ(pair.b.names(), QStringList{QStringLiteral("alpha-A")});
}

TEST(SyncConcurrentEditE2ETest, BothPublishedBeforeHearingOfEachOtherKeepsBoth)
{
    // A and B each publish their rename in passes that run at the same time: B's listing does not
    // show A's new file yet. At their next passes each meets a version the other wrote without
    // knowing its own; the later one must not erase the earlier.
    Pair pair;
    RelaySyncComputer& a = pair.a;
    RelaySyncComputer& b = pair.b;
    const QString box = b.sync().engine()->key().relayBoxID();
    const QString bDevice = b.sync().engine()->state().deviceID; // the relay's name of B's file
    a.rename(QStringLiteral("alpha"), QStringLiteral("alpha-A"));
    b.rename(QStringLiteral("alpha"), QStringLiteral("alpha-B"));
    a.pass();
    const std::optional<QByteArray> bBytes = pair.relay.stored(QStringLiteral("sync"), box, bDevice);
    ASSERT_TRUE(bBytes);
    const QJsonObject onlyB{{"device", bDevice},
                            {"etag", QString::fromLatin1(QCryptographicHash::hash(*bBytes, QCryptographicHash::Sha256).toHex())},
                            {"size", int(bBytes->size())}};
    pair.relay.fault(QStringLiteral("/api/v1/sync/") + box, {{"json", QJsonObject{{"files", QJsonArray{onlyB}}}}});
    b.clock.advance(5000); // B's pass, and so its rename, comes later than A's
    b.pass();
    pair.settle();

    EXPECT_EQ(a.names(), b.names());
    const QStringList names = a.names();
    EXPECT_EQ(names.filter(QStringLiteral("(conflit)")).size(), 1) << names.join(u',').toStdString();
    EXPECT_TRUE(names.contains(QStringLiteral("alpha-B"))) << names.join(u',').toStdString();
    EXPECT_TRUE(names.contains(QStringLiteral("alpha-A (conflit)"))) << names.join(u',').toStdString();
}

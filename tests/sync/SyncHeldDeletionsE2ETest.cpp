// Two application states and the fake relay: many deletions from another computer wait for the
// user, and agreeing deletes what the page showed, not what arrived after it.
#include "RelaySyncComputer.h"

#include "peers/FakeRelay.h"

#include <gtest/gtest.h>

using namespace kol;
using namespace kol::test;

namespace {

QSet<QUuid> idsOf(const RelaySyncComputer& computer, const QStringList& names)
{
    QSet<QUuid> ids;
    for (const QString& name : names)
        if (const std::optional<Session> s = computer.session(name))
            ids.insert(s->id);
    return ids;
}

QStringList numbered(const QString& stem, int from, int to)
{
    QStringList out;
    for (int i = from; i < to; ++i)
        out << stem + QString::number(i).rightJustified(2, u'0');
    return out;
}

// The user's "Supprimer ces éléments" for the deletions listed, and the pass that follows.
void agree(RelaySyncComputer& computer, const QStringList& listed)
{
    computer.sync().allowDeletions(listed);
    computer.pass();
}

} // namespace

TEST(SyncHeldDeletionsE2ETest, AgreeingDeletesOnlyWhatWasShown)
{
    struct Case {
        const char* what;
        bool passBetween; // B reads the box once more between showing the list and the click
    };
    for (const Case& c : {Case{"the click follows the list", false}, Case{"a poll came in between", true}}) {
        SCOPED_TRACE(c.what);
        FakeRelay& relay = FakeRelay::fresh();
        RelaySyncComputer a(relay), b(relay);
        b.clock.set(a.clock.now());
        const QStringList shown = numbered(QStringLiteral("old"), 0, 11);
        const QStringList later = numbered(QStringLiteral("late"), 0, 3);
        for (const QString& name : shown + later + QStringList{QStringLiteral("kept")})
            a.add(name);
        const QString key = a.startNewBox();
        ASSERT_FALSE(b.join(key));
        ASSERT_EQ(b.names().size(), 15);

        // Eleven deletions wait on B: the page lists them.
        a.state->store().deleteSessions(idsOf(a, shown));
        a.pass();
        b.pass();
        ASSERT_EQ(b.sync().lastReport().pendingDeletions, 11);
        const QStringList listed = b.sync().lastReport().heldDeletionIDs;
        ASSERT_EQ(listed.size(), 11);

        // More deletions arrive before the user answers.
        a.state->store().deleteSessions(idsOf(a, later));
        a.pass();
        if (c.passBetween)
            b.pass();

        agree(b, listed);

        EXPECT_EQ(b.names(), QStringList{QStringLiteral("kept")} + later);
        EXPECT_EQ(b.sync().lastReport().pendingDeletions, 3) << "the later deletions are asked again";
        EXPECT_EQ(b.sync().lastReport().heldDeletionNames, later);

        // Asked and agreed in turn, they go too.
        agree(b, b.sync().lastReport().heldDeletionIDs);
        EXPECT_EQ(b.names(), QStringList{QStringLiteral("kept")});
    }
}

TEST(SyncHeldDeletionsE2ETest, WhileDeletionsWaitTheStatusSaysSoAndTheirCountOfTheDayIsKnown)
{
    FakeRelay& relay = FakeRelay::fresh();
    RelaySyncComputer a(relay), b(relay);
    b.clock.set(a.clock.now());
    const QStringList first = numbered(QStringLiteral("a"), 0, 3);
    for (const QString& name : first + numbered(QStringLiteral("keep"), 0, 12) + QStringList{QStringLiteral("last")})
        a.add(name);
    const QString key = a.startNewBox();
    ASSERT_FALSE(b.join(key));
    ASSERT_EQ(b.names().size(), 16);
    EXPECT_EQ(b.sync().status().kind, SyncController::Status::Kind::upToDate);

    // Three deletions go through; the fourth of the day waits, alone.
    a.state->store().deleteSessions(idsOf(a, first));
    a.pass();
    b.pass();
    ASSERT_EQ(b.sync().lastReport().pendingDeletions, 0);
    a.state->store().deleteSessions(idsOf(a, {QStringLiteral("last")}));
    a.pass();
    b.pass();
    ASSERT_EQ(b.sync().lastReport().pendingDeletions, 1);
    EXPECT_EQ(b.sync().lastReport().deletionsInDay, 4);
    EXPECT_EQ(b.sync().status().kind, SyncController::Status::Kind::awaitingUser)
        << "up to date while a deletion waits for the user";

    agree(b, b.sync().lastReport().heldDeletionIDs);
    EXPECT_FALSE(b.session(QStringLiteral("last")));
    EXPECT_EQ(b.sync().status().kind, SyncController::Status::Kind::upToDate);
}

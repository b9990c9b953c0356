// The sync pass over a box in memory: two computers exchanging edits, the checks of the box's files,
// publication, the mass-deletion hold, the state file, approvals, device removal and key change.
#include "SyncBoxHelpers.h"

#include "credentials/CredentialStore.h"
#include "crypto/SyncCrypto.h"
#include "crypto/SyncFileCodec.h"
#include "model/AppSettings.h"
#include "model/SessionStore.h"
#include "support/ErrorOf.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <nlohmann/json.hpp>

using namespace kol;
using namespace kol::test;

namespace {

const QString other = QStringLiteral("0123456789abcdef0123456789abcdef");
// A second foreign device, for the test where one device makes a claim about another.
const QString third = QStringLiteral("fedcba9876543210fedcba9876543210");

// With only sessions left on, the counts of items and ledger entries stay exact. Tests about
// passwords or settings start from this and switch on what they need.
SyncCategories sessionsOnly()
{
    SyncCategories c;
    c.credentials = c.passwords = c.macros = c.tunnels = c.hostKeys = c.settings = false;
    return c;
}

// The computer's own clock, which tests move by hand. Dates built from it can sit exactly on a
// limit.
int64_t nowMs(const Computer& c)
{
    return c.clock.now().toMSecsSinceEpoch();
}

// Keeps the order and the repeats, so comparing with a list checks how many issues there are and
// in what order, not just which kinds.
std::vector<SyncIssue::Kind> kinds(const SyncReport& report)
{
    std::vector<SyncIssue::Kind> out;
    for (const SyncIssue& issue : report.issues)
        out.push_back(issue.kind);
    return out;
}

// The item's date is given apart from the date of the file that carries it, so a test can put just
// one of them out of range.
SyncItem sessionItem(const QString& id, const QString& name, int64_t modified, const QString& device)
{
    JSONValue::Object data{{"id", JSONValue(id)}, {"name", JSONValue(name)}, {"type", JSONValue("ssh")},
                           {"host", JSONValue("h.example")}, {"port", JSONValue(22)}};
    return SyncItem{id, SyncItemType::session, modified, 1, device, false, JSONValue(data)};
}

} // namespace

TEST(SyncEngine, EditsFlowBothWaysAndAnUnchangedPassWritesNothing)
{
    auto box = std::make_shared<MemoryBox>();
    Computer a, b;
    auto ea = a.engine(testKey(), box, sessionsOnly());
    auto eb = b.engine(testKey(), box, sessionsOnly());

    a.addSession(QStringLiteral("web"));
    const SyncReport first = ea->performSync(false);
    EXPECT_TRUE(first.published);
    // Each device lists itself as well, and comes first in its own report.
    ASSERT_EQ(first.devices.size(), 1u);
    EXPECT_TRUE(first.devices[0].isThisDevice);

    const SyncReport joined = eb->performSync(false);
    EXPECT_EQ(joined.applied, 1);
    EXPECT_EQ(b.sessionNames(), QStringList{QStringLiteral("web")});
    ASSERT_EQ(joined.devices.size(), 2u);
    EXPECT_TRUE(joined.devices[0].isThisDevice);

    Session edited = *b.session(QStringLiteral("web"));
    edited.name = QStringLiteral("web-prod");
    // The clock moves before the upsert so that the edit is dated after the version b received.
    // The same order is used wherever a test needs one edit to be newer than another.
    b.clock.advance(1000);
    b.state->store().upsert(edited);
    EXPECT_TRUE(eb->performSync(false).published);
    a.clock.advance(2000);
    ea->performSync(false);
    EXPECT_EQ(a.sessionNames(), QStringList{QStringLiteral("web-prod")});

    // Nothing new anywhere: no write, and the state records the end of the pass.
    const int writes = box->writes;
    a.clock.advance(1000);
    const SyncReport quiet = ea->performSync(false);
    EXPECT_FALSE(quiet.published);
    EXPECT_EQ(box->writes, writes);
    EXPECT_EQ(ea->state().lastSyncAt, a.clock.now());

    // A week after its own file was written it is written again, one counter higher.
    const uint64_t counter = ea->state().counter;
    a.clock.advance(7LL * SyncEngine::dayMs);
    // 604,800,000 ms is 7 × 24 × 3600 × 1000, one week. The own file was written before the quiet
    // pass, which did not touch it, so it is now just over a week old and due again with no edit
    // at all.
    ea->refreshInterval = 604'800'000;
    EXPECT_TRUE(ea->performSync(false).published);
    EXPECT_EQ(ea->state().counter, counter + 1);
}

TEST(SyncEngine, ReadingTheBox)
{
    const int64_t limit = SyncEngine::maxFileSize;
    // listedSize replaces the size that the listing reports, while the file itself stays small. A
    // refusal with no read therefore comes from the listing alone, before anything is fetched. A
    // file with no known size is listed as INT64_MAX and so falls over the same limit.
    struct Case {
        const char* name;
        QString file;
        int64_t listedSize;
        int reads;
        std::vector<SyncIssue::Kind> issues;
    } cases[] = {
        {"not a device file", QStringLiteral("notes.txt"), 10, 0, {}},
        {"exactly 64 MiB", other + QStringLiteral(".kolsync"), limit, 1, {}},
        {"one byte more", other + QStringLiteral(".kolsync"), limit + 1, 0, {SyncIssue::Kind::invalid}},
        {"no size given", other + QStringLiteral(".kolsync"), INT64_MAX, 0, {SyncIssue::Kind::invalid}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto box = std::make_shared<MemoryBox>();
        Computer a;
        auto engine = a.engine(testKey(), box, sessionsOnly());
        // The content is a valid device file in every case, even under notes.txt. There it is the
        // name alone that makes the pass skip it, without a read and without an issue.
        box->files.insert(c.file, deviceFile(testKey(), other, 1, nowMs(a)));
        box->listedSizes.insert(c.file, c.listedSize);
        const SyncReport report = engine->performSync(false);
        EXPECT_EQ(box->reads, c.reads);
        EXPECT_EQ(kinds(report), c.issues);
        if (!c.issues.empty()) {
            EXPECT_EQ(report.issues[0].detail, QStringLiteral("trop gros"));
        }
    }
}

TEST(SyncEngine, OwnFileUnderAnotherKeyIsRepublishedWithoutAnIssue)
{
    auto box = std::make_shared<MemoryBox>();
    Computer a;
    auto engine = a.engine(testKey(), box, sessionsOnly());
    const QString own = engine->state().deviceID;
    // Both files are sealed with a key this engine does not have. For a foreign device that is
    // worth an issue; the device's own file is simply replaced by one under the present key.
    box->files.insert(own + QStringLiteral(".kolsync"), deviceFile(testKey(9), own, 4, nowMs(a)));
    box->files.insert(other + QStringLiteral(".kolsync"), deviceFile(testKey(9), other, 4, nowMs(a)));
    const SyncReport report = engine->performSync(false);
    EXPECT_EQ(kinds(report), std::vector{SyncIssue::Kind::otherKey});
    EXPECT_EQ(report.issues[0].file, other + QStringLiteral(".kolsync"));
    EXPECT_TRUE(report.published);
}

TEST(SyncEngine, ReadFailures)
{
    auto box = std::make_shared<MemoryBox>();
    Computer a;
    auto engine = a.engine(testKey(), box, sessionsOnly());
    box->files.insert(other + QStringLiteral(".kolsync"), deviceFile(testKey(), other, 1, nowMs(a)));
    // An ordinary error concerns this one file: it becomes an issue with the error's text as its
    // detail, and the pass goes on.
    box->failNext.insert(QStringLiteral("read"), [] { throw Error(QStringLiteral("disque plein")); });
    const SyncReport report = engine->performSync(false);
    EXPECT_EQ(kinds(report), std::vector{SyncIssue::Kind::unreadable});
    EXPECT_EQ(report.issues[0].detail, QStringLiteral("disque plein"));

    // A relay error ends the whole pass.
    box->failNext.insert(QStringLiteral("read"), [] { throw RelayError(RelayError::Kind::unauthorized); });
    EXPECT_THROW(engine->performSync(false), RelayError);
}

// Holds the read of one file back until every other read of the pass has begun, so that file's
// outcome comes in last (bounded: after 5 s the read goes on anyway).
struct LastToFinish {
    // The name of the file whose read is held back; the test sets it before the pass begins, along
    // with the number of other reads to wait for.
    QString held;
    int others = 0;
    std::mutex lock;
    std::condition_variable begun;
    int started = 0;

    void operator()(const QString& name)
    {
        // Reads come in from several threads, so the count changes only under the lock.
        std::unique_lock guard(lock);
        if (name != held) {
            ++started;
            begun.notify_all();
            return;
        }
        // The condition is tested before waiting, so reads that began before the held one are
        // counted too. The held read can be released early only if the others run beside it; if
        // they waited for it in turn, it would go on after the time limit.
        begun.wait_for(guard, std::chrono::seconds(5), [this] { return started >= others; });
    }
};

TEST(SyncEngine, FilesReadSideBySideComeOutInListingOrder)
{
    auto box = std::make_shared<MemoryBox>();
    Computer a;
    auto engine = a.engine(testKey(), box, sessionsOnly());
    // One digit repeated 32 times is a valid device id, and the digits give the files an obvious
    // order.
    const auto name = [](char digit) { return QString(32, QLatin1Char(digit)) + QStringLiteral(".kolsync"); };
    QByteArray damaged = deviceFile(testKey(), QString(32, QLatin1Char('1')), 1, nowMs(a));
    // Flipping one bit of the last byte is enough for the file to be reported as damaged, and not
    // as belonging to another key.
    damaged[damaged.size() - 1] = char(damaged[damaged.size() - 1] ^ 1);
    box->files.insert(name('1'), damaged);
    box->files.insert(name('2'), deviceFile(testKey(), QString(32, QLatin1Char('2')), 1, nowMs(a)));
    box->files.insert(name('3'), deviceFile(testKey(), QString(32, QLatin1Char('3')), 1, nowMs(a)));
    box->files.insert(name('4'), deviceFile(testKey(9), QString(32, QLatin1Char('4')), 1, nowMs(a)));

    // The first file's outcome comes last, the third's read fails locally: the issues still follow
    // the listing.
    auto order = std::make_shared<LastToFinish>();
    // Files 2, 3 and 4 must all have begun before file 1 goes on. The gate holds a mutex and
    // cannot be copied, which is why the callback shares it through a pointer.
    order->held = name('1');
    order->others = 3;
    // The gate comes before the throw, so the failing read of file 3 still counts as begun. Thrown
    // first, the count would stop at 2 and file 1 would wait out its 5 seconds.
    box->onRead = [order, &name](const QString& file) {
        (*order)(file);
        if (file == name('3'))
            throw Error(QStringLiteral("disque plein"));
    };
    SyncReport report = engine->performSync(false);
    EXPECT_EQ(kinds(report),
              (std::vector{SyncIssue::Kind::damaged, SyncIssue::Kind::unreadable, SyncIssue::Kind::otherKey}));
    ASSERT_EQ(report.issues.size(), 3u);
    EXPECT_EQ(report.issues[0].file, name('1'));
    EXPECT_EQ(report.issues[1].file, name('3'));
    EXPECT_EQ(report.issues[2].file, name('4'));
    // This device and file 2, the one file that could be read and opened.
    ASSERT_EQ(report.devices.size(), 2u);
    EXPECT_EQ(report.devices[1].id, QString(32, QLatin1Char('2')));

    // Two relay errors: the pass ends with the one of the earlier file, even when the later one
    // comes in first.
    auto again = std::make_shared<LastToFinish>();
    // File 2 now waits for the other three, so the error of file 4 is raised first. Reporting
    // whichever came in first would give notFound here.
    again->held = name('2');
    again->others = 3;
    box->onRead = [again, &name](const QString& file) {
        (*again)(file);
        if (file == name('2'))
            throw RelayError(RelayError::Kind::unauthorized);
        if (file == name('4'))
            throw RelayError(RelayError::Kind::notFound);
    };
    // Written out by hand because the kind of the error matters, not just its type. The failure
    // after the call catches a pass that raised nothing.
    try {
        engine->performSync(false);
        ADD_FAILURE() << "the pass went through";
    } catch (const RelayError& error) {
        EXPECT_EQ(error.kind(), RelayError::Kind::unauthorized);
    }
}

TEST(SyncEngine, DatesReplaysAndRollbacks)
{
    // lastSeen and sameHash set what this device remembers of the other one; counter and aheadMs
    // shape the file it now finds. An equal counter is fine for the very same file, but with other
    // content it means two devices write under one id. A lower counter means an older file came
    // back.
    struct Case {
        const char* name;
        std::optional<uint64_t> lastSeen;
        bool sameHash;
        uint64_t counter;
        int64_t aheadMs;
        std::optional<SyncIssue::Kind> issue;
    } cases[] = {
        {"a day ahead exactly", std::nullopt, false, 1, SyncEngine::dayMs, std::nullopt},
        {"one millisecond more", std::nullopt, false, 1, SyncEngine::dayMs + 1, SyncIssue::Kind::invalid},
        {"same counter, same file", 5, true, 5, 0, std::nullopt},
        {"same counter, other file", 5, false, 5, 0, SyncIssue::Kind::duplicateDeviceID},
        {"lower counter", 5, false, 4, 0, SyncIssue::Kind::rollback},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto box = std::make_shared<MemoryBox>();
        Computer a;
        auto engine = a.engine(testKey(), box, sessionsOnly());
        const QByteArray file = deviceFile(testKey(), other, c.counter, nowMs(a) + c.aheadMs);
        box->files.insert(other + QStringLiteral(".kolsync"), file);
        if (c.lastSeen) {
            engine->state().lastSeen[other] = *c.lastSeen;
            engine->state().lastSeenFileHash[other] =
                c.sameHash ? QString::fromLatin1(QCryptographicHash::hash(file, QCryptographicHash::Sha256).toHex())
                           : QString(64, QLatin1Char('0'));
        }
        const SyncReport report = engine->performSync(false);
        if (c.issue) {
            EXPECT_EQ(kinds(report), std::vector{*c.issue});
            // The device's name is reported even though its file was refused, so the user can tell
            // which computer is meant.
            EXPECT_EQ(report.issues[0].deviceName, QStringLiteral("Autre"));
            // A refused file does not count its device among those present: only this one is left.
            EXPECT_EQ(report.devices.size(), 1u);
        } else {
            EXPECT_TRUE(report.issues.empty());
            EXPECT_EQ(report.devices.size(), 2u);
        }
    }
}

TEST(SyncEngine, ClaimsOfOtherDevicesSetAFloorOnlyCloseToWhatIsKnown)
{
    // The file of `other` has counter 15 and this device never saw it: a claim of 31 is within 16
    // of it and makes the file a rollback; a claim of 32 is not believed.
    for (const auto& [claim, rolledBack] : {std::pair<uint64_t, bool>{31, true}, {32, false}}) {
        SCOPED_TRACE(claim);
        auto box = std::make_shared<MemoryBox>();
        Computer a;
        auto engine = a.engine(testKey(), box, sessionsOnly());
        box->files.insert(other + QStringLiteral(".kolsync"), deviceFile(testKey(), other, 15, nowMs(a)));
        // The last argument is what the third device says it has seen: the counter of `other`.
        // With 31, the distance to the counter found is 31 - 15 = 16, still believed; with 32 it
        // is 17, and the claim is ignored.
        box->files.insert(third + QStringLiteral(".kolsync"),
                          deviceFile(testKey(), third, 1, nowMs(a), {}, {{other, claim}}));
        const SyncReport report = engine->performSync(false);
        if (rolledBack) {
            ASSERT_EQ(kinds(report), std::vector{SyncIssue::Kind::rollback});
            EXPECT_EQ(report.issues[0].file, other + QStringLiteral(".kolsync"));
            // The refused file leaves no trace in lastSeen.
            EXPECT_FALSE(engine->state().lastSeen.contains(other));
        } else {
            EXPECT_TRUE(report.issues.empty());
            // What is recorded is the counter actually read, 15, not the higher one that was
            // claimed.
            EXPECT_EQ(engine->state().lastSeen.at(other), 15u);
        }
    }
}

TEST(SyncEngine, EmptiedBoxHoldsPublicationUntilRepublishingIsAllowed)
{
    auto box = std::make_shared<MemoryBox>();
    Computer a;
    auto engine = a.engine(testKey(), box, sessionsOnly());
    // The first pass below also finds an empty box and publishes all the same. An empty box is
    // suspicious only once this device has written there.
    engine->holdsBackWhenBoxEmptied = true;
    a.addSession(QStringLiteral("web"));
    ASSERT_TRUE(engine->performSync(false).published);
    box->files.clear();

    const SyncReport held = engine->performSync(false);
    EXPECT_FALSE(held.published);
    ASSERT_EQ(kinds(held), std::vector{SyncIssue::Kind::boxEmptied});
    EXPECT_EQ(held.issues[0].file, engine->state().deviceID + QStringLiteral(".kolsync"));
    // The box stays empty: the pass reports its missing file and leaves it to the user whether to
    // put it back.
    EXPECT_TRUE(box->files.isEmpty());

    // The permission serves once and is cleared by the pass that uses it. If it stayed set, the
    // next emptied box would be filled again without asking.
    engine->republishAllowed = true;
    EXPECT_TRUE(engine->performSync(false).published);
    EXPECT_FALSE(engine->republishAllowed);
    EXPECT_EQ(box->files.size(), 1);
}

TEST(SyncEngine, CounterCatchesUpWithTheBoxAndStopsAtItsCeiling)
{
    auto box = std::make_shared<MemoryBox>();
    Computer a;
    auto engine = a.engine(testKey(), box, sessionsOnly());
    const QString own = engine->state().deviceID;
    // The engine is new and its own counter is behind the box, as after a lost state. The next
    // file must carry 40 + 1 = 41, since a lower counter would look like a rollback to devices
    // that had already seen 40.
    box->files.insert(own + QStringLiteral(".kolsync"), deviceFile(testKey(), own, 40, nowMs(a)));
    a.addSession(QStringLiteral("web"));
    engine->performSync(false);
    EXPECT_EQ(engine->state().counter, 41u);
    EXPECT_EQ(SyncFileCodec::decode(box->files.value(own + QStringLiteral(".kolsync")), testKey()).header.counter, 41u);

    // With the counter at its ceiling, the new session cannot be published under a higher one. The
    // pass throws instead of passing the limit.
    engine->state().counter = SyncEngine::maxCounter;
    a.addSession(QStringLiteral("other"));
    EXPECT_THROW(engine->performSync(false), SyncEngine::EngineError);
    // The one write is that of the first pass; the failed pass put nothing in the box.
    EXPECT_FALSE(box->writes > 1);
}

TEST(SyncEngine, MassDeletionHold)
{
    // Removals received at once against the number of items on this computer.
    struct Case {
        int removals;
        int localCount;
        // Up to 3 removals always pass, even 3 of 3. From 4 on they are held when they exceed a
        // tenth of the items: 4 of 39 is over, 4 of 40 is exactly a tenth and passes. More than 10
        // are held whatever the share, as 11 of 200 shows at 5.5 percent.
        bool held;
    } cases[] = {{3, 3, false},   {4, 39, true},    {4, 40, false}, {10, 99, true},
                 {10, 100, false}, {11, 200, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.removals << " of " << c.localCount);
        auto box = std::make_shared<MemoryBox>();
        Computer a, b;
        auto ea = a.engine(testKey(), box, sessionsOnly());
        auto eb = b.engine(testKey(), box, sessionsOnly());
        QList<Session> sessions;
        for (int i = 0; i < c.localCount; ++i)
            sessions << a.addSession(QStringLiteral("s%1").arg(i));
        ea->performSync(false);
        eb->performSync(false);
        // The share is measured against b's own items, so the case means nothing unless b received
        // all of them first.
        ASSERT_EQ(b.state->store().sessions().size(), c.localCount);
        QSet<QUuid> gone;
        for (int i = 0; i < c.removals; ++i)
            gone.insert(sessions[i].id);
        a.clock.advance(1000);
        a.state->store().deleteSessions(gone);
        ea->performSync(false);
        b.clock.advance(2000);
        const SyncReport report = eb->performSync(false);
        // The hold is all or nothing: either every removal is applied or every one waits, and none
        // is applied up to the limit.
        EXPECT_EQ(report.pendingDeletions, c.held ? c.removals : 0);
        EXPECT_EQ(report.removed, c.held ? 0 : c.removals);
        EXPECT_EQ(b.state->store().sessions().size(), c.held ? c.localCount : c.localCount - c.removals);
        if (c.held) {
            // Held deletions stay offered until the user lets them through.
            b.clock.advance(1000);
            EXPECT_EQ(eb->performSync(false).pendingDeletions, c.removals);
            // The argument true lets the held deletions through for this pass.
            const SyncReport allowed = eb->performSync(true);
            EXPECT_EQ(allowed.removed, c.removals);
            EXPECT_EQ(b.state->store().sessions().size(), c.localCount - c.removals);
            // Each applied deletion leaves its own entry in the log, which later passes count
            // toward the hold.
            EXPECT_EQ(eb->state().deletionLog.size(), size_t(c.removals));
        }
    }
}

TEST(SyncEngine, DeletionsOfTheLastDayCountTowardTheHold)
{
    auto box = std::make_shared<MemoryBox>();
    Computer a, b;
    auto ea = a.engine(testKey(), box, sessionsOnly());
    auto eb = b.engine(testKey(), box, sessionsOnly());
    QList<Session> sessions;
    for (int i = 0; i < 100; ++i)
        sessions << a.addSession(QStringLiteral("s%1").arg(i));
    ea->performSync(false);
    eb->performSync(false);
    // Eight deletions dated 1 to 8 seconds ago. With the three received now they make 11, above
    // the limit of 10, while 3 of 100 would pass by themselves. The clock moves 2 seconds more, so
    // they are still well within the day.
    for (int64_t t : {1, 2, 3, 4, 5, 6, 7, 8})
        eb->state().deletionLog.push_back(nowMs(b) - t * 1000);
    a.clock.advance(1000);
    a.state->store().deleteSessions({sessions[0].id, sessions[1].id, sessions[2].id});
    ea->performSync(false);
    b.clock.advance(2000);
    EXPECT_EQ(eb->performSync(false).pendingDeletions, 3);
}

TEST(SyncEngine, FailedBackupHoldsRemovalsButAppliesChanges)
{
    auto box = std::make_shared<MemoryBox>();
    Computer a, b;
    auto ea = a.engine(testKey(), box, sessionsOnly());
    auto eb = b.engine(testKey(), box, sessionsOnly());
    const Session gone = a.addSession(QStringLiteral("gone"));
    ea->performSync(false);
    eb->performSync(false);
    a.clock.advance(1000);
    a.state->store().deleteSessions({gone.id});
    // One removal and one addition travel in the same file, so the test can tell what a failed
    // backup stops from what it lets through.
    a.addSession(QStringLiteral("new"));
    ea->performSync(false);
    // A file where the backup folder should be.
    QDir(eb->backupDirectory()).removeRecursively();
    QFile blocker(eb->backupDirectory());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    b.clock.advance(2000);
    const SyncReport report = eb->performSync(false);
    EXPECT_TRUE(report.backupFailed);
    EXPECT_EQ(report.removed, 0);
    // The removal would lose data with no copy to go back to, so it waits. The new session
    // destroys nothing and is applied.
    EXPECT_EQ(b.sessionNames(), (QStringList{QStringLiteral("gone"), QStringLiteral("new")}));
}

TEST(SyncEngine, LostStateNeitherOverwritesNewerEditsNorCopiesWhatTheBoxMovedPast)
{
    struct Case {
        const char* what;
        std::optional<QString> editHere; // B changed the session too, never published, before losing its state
        size_t conflicts;
        QStringList hosts;
    };
    const Case cases[] = {
        {"B still holds the version the box moved past", std::nullopt, 0, {QStringLiteral("new.example")}},
        {"B changed it too", QStringLiteral("other.example"), 1,
         {QStringLiteral("new.example"), QStringLiteral("other.example")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto box = std::make_shared<MemoryBox>();
        Computer a, b;
        auto ea = a.engine(testKey(), box, sessionsOnly());
        auto eb = b.engine(testKey(), box, sessionsOnly());
        a.addSession(QStringLiteral("web"));
        ea->performSync(false);
        eb->performSync(false);
        // A edits; B loses its state and still holds the old version, or one of its own.
        Session edited = *a.session(QStringLiteral("web"));
        edited.host = QStringLiteral("new.example");
        a.clock.advance(60'000);
        a.state->store().upsert(edited);
        ea->performSync(false);
        // The engine goes before its state file does, so that nothing is left in memory of what b
        // knew, and the next engine starts from nothing.
        eb.reset();
        if (c.editHere) {
            Session mine = *b.session(QStringLiteral("web"));
            // b's clock has not moved since the first exchange, whereas a's edit was made a minute
            // further on.
            mine.host = *c.editHere;
            b.state->store().upsert(mine);
        }
        QFile::remove(b.statePath());
        // b now runs 120 seconds on, against 60 for a's edit. If its items without a record were
        // simply dated now, the old version would beat a's edit. The expected hosts show that this
        // must not happen.
        b.clock.advance(120'000);
        auto fresh = b.engine(testKey(), box, sessionsOnly());
        const SyncReport report = fresh->performSync(false);
        // A copy is made only when b has an edit of its own that would otherwise be lost, not when
        // it just holds an old version.
        EXPECT_EQ(report.conflicts.size(), c.conflicts);
        QStringList hosts;
        for (const Session& s : b.state->store().sessions())
            hosts << s.host;
        // Sorted because the test is about which hosts remain, not about the order in which the
        // store gives them.
        hosts.sort();
        EXPECT_EQ(hosts, c.hosts);
    }
}

TEST(SyncEngine, SameMillisecondEditsEndIdenticalWithOneConflictCopy)
{
    auto box = std::make_shared<MemoryBox>();
    ManualClock clock;
    // Both computers share one clock, which is what lets the two edits below carry exactly the
    // same date.
    Computer a(&clock), b(&clock);
    auto ea = a.engine(testKey(), box, sessionsOnly());
    auto eb = b.engine(testKey(), box, sessionsOnly());
    a.addSession(QStringLiteral("web"));
    ea->performSync(false);
    eb->performSync(false);
    clock.advance(1000);
    Session onA = *a.session(QStringLiteral("web"));
    onA.host = QStringLiteral("a.example");
    a.state->store().upsert(onA);
    Session onB = *b.session(QStringLiteral("web"));
    onB.host = QStringLiteral("b.example");
    b.state->store().upsert(onB);
    // Two rounds: b meets a's edit in the first, and a can take in the result in the second. The
    // last pass of b shows whether the two have settled or go on swapping versions.
    ea->performSync(false);
    eb->performSync(false);
    ea->performSync(false);
    eb->performSync(false);
    EXPECT_EQ(a.sessionNames(), b.sessionNames());
    // Both sides must choose the same winner for the tie and end with a single copy of the loser.
    // If each kept its own edit, or each made its own copy, the names would differ or a third
    // would appear.
    EXPECT_EQ(a.sessionNames(), (QStringList{QStringLiteral("web"), QStringLiteral("web (conflit)")}));
}

TEST(SyncEngine, ReceivedItemsTooFarAheadAreRefused)
{
    auto box = std::make_shared<MemoryBox>();
    Computer a;
    auto engine = a.engine(testKey(), box, sessionsOnly());
    const QString id = lowerID(QUuid::createUuid());
    // The file itself is dated now and is accepted. Only the item in it is a millisecond past the
    // one-day limit, so the refusal is of the item and appears in rejected.
    box->files.insert(other + QStringLiteral(".kolsync"),
                      deviceFile(testKey(), other, 1, nowMs(a),
                                 {sessionItem(id, QStringLiteral("far"), nowMs(a) + SyncEngine::dayMs + 1, other)}));
    const SyncReport report = engine->performSync(false);
    EXPECT_EQ(report.rejected, QStringList{QStringLiteral("1 élément(s) daté(s) trop loin dans le futur")});
    EXPECT_TRUE(a.sessionNames().isEmpty());
}

TEST(SyncEngine, UnchangedLocalItemIsPublishedWithItsRecordedVersion)
{
    auto box = std::make_shared<MemoryBox>();
    Computer a;
    auto engine = a.engine(testKey(), box, sessionsOnly());
    a.addSession(QStringLiteral("web"));
    engine->performSync(false);
    // Taken by value, so the next pass cannot change what is compared below.
    const SyncLedgerEntry recorded = engine->state().ledger.begin()->second;
    // Eight days are more than the one-week interval set next, which forces a new file although
    // nothing was edited.
    a.clock.advance(8LL * SyncEngine::dayMs);
    engine->refreshInterval = 604'800'000;
    ASSERT_TRUE(engine->performSync(false).published);
    const auto decoded = SyncFileCodec::decode(box->files.first(), testKey());
    ASSERT_EQ(decoded.document.items.size(), 1u);
    // A refresh must not date the item anew. Otherwise each weekly rewrite would look like an edit
    // and could win over a real change made on another computer.
    EXPECT_EQ(decoded.document.items[0].modified, recorded.modified);
    EXPECT_EQ(decoded.document.items[0].counter, recorded.counter);
}

TEST(SyncEngine, OldTombstonesLeaveTheLedger)
{
    auto box = std::make_shared<MemoryBox>();
    Computer a;
    auto engine = a.engine(testKey(), box, sessionsOnly());
    const int64_t now = nowMs(a);
    const QString kept = lowerID(QUuid::createUuid()), dropped = lowerID(QUuid::createUuid());
    // A deletion exactly a year old is kept, and one a millisecond older is forgotten. The clock
    // stands still during the pass, so the limit is met exactly.
    engine->state().ledger[kept] = {SyncItemType::session, now - SyncEngine::yearMs, 1, other, true, std::nullopt};
    engine->state().ledger[dropped] = {SyncItemType::session, now - SyncEngine::yearMs - 1, 1, other, true, std::nullopt};
    engine->performSync(false);
    EXPECT_TRUE(engine->state().ledger.contains(kept));
    EXPECT_FALSE(engine->state().ledger.contains(dropped));
    const auto decoded = SyncFileCodec::decode(box->files.first(), testKey());
    // The forgotten deletion is gone from the published file as well, so the box does not go on
    // carrying it.
    ASSERT_EQ(decoded.document.items.size(), 1u);
    EXPECT_EQ(decoded.document.items[0].id, kept);
}

TEST(SyncEngine, RemovedCredentialKeepsItsPasswordForThirtyDays)
{
    auto box = std::make_shared<MemoryBox>();
    Computer a, b;
    SyncCategories categories = sessionsOnly();
    // Both categories are needed: the credential and its password are stored and checked
    // separately below.
    categories.credentials = categories.passwords = true;
    auto ea = a.engine(testKey(), box, categories);
    auto eb = b.engine(testKey(), box, categories);
    Credential credential;
    credential.id = QUuid::createUuid();
    credential.name = QStringLiteral("root");
    credential.username = QStringLiteral("root");
    ASSERT_TRUE(a.state->credentials().upsert(credential, SecretText(QStringLiteral("s3cret"))));
    ea->performSync(false);
    eb->performSync(false);
    ASSERT_TRUE(b.state->credentials().password(credential.id).found());
    a.clock.advance(1000);
    a.state->credentials().remove(credential.id);
    ea->performSync(false);
    b.clock.advance(2000);
    eb->performSync(false);
    // The received deletion takes the credential away at once but leaves its password in the
    // store, noted in retainedSecrets so that a later pass knows to erase it.
    EXPECT_FALSE(b.state->credentials().credential(credential.id));
    EXPECT_TRUE(b.state->credentials().password(credential.id).found());
    EXPECT_TRUE(eb->state().retainedSecrets.contains(lowerID(credential.id)));
    // One second past the period. No new change is needed from the other device; the pass itself
    // erases the password and its note.
    b.clock.advance(SyncEngine::keepPasswordMs + 1000);
    eb->performSync(false);
    EXPECT_FALSE(b.state->credentials().password(credential.id).found());
    EXPECT_TRUE(eb->state().retainedSecrets.empty());
}

TEST(SyncEngine, SettingsOnFirstContactComeFromTheOtherDevice)
{
    auto box = std::make_shared<MemoryBox>();
    Computer a, b;
    SyncCategories settingsOnly = sessionsOnly();
    settingsOnly.sessions = false;
    settingsOnly.settings = true;
    auto ea = a.engine(testKey(), box, settingsOnly);
    auto eb = b.engine(testKey(), box, settingsOnly);
    // The value set on a is the opposite of whatever b starts with, so the test does not depend on
    // the default.
    const bool initial = b.state->settings().confirmOnCloseTab();
    a.state->settings().setConfirmOnCloseTab(!initial);
    ea->performSync(false);
    b.clock.advance(60'000); // B's own value is newer, yet the first contact takes A's
    eb->performSync(false);
    EXPECT_EQ(b.state->settings().confirmOnCloseTab(), !initial);
    // A setting has no id of its own, so one is derived from its kind and its key. Both devices
    // reach the same id that way and mean the same item.
    const QString id = SyncMerge::derivedID(QStringLiteral("setting"), QStringLiteral("confirmOnCloseTab"));
    const QString own = eb->state().deviceID + QStringLiteral(".kolsync");
    // Stays empty if the setting is not in b's file, and the comparison then fails as it should.
    std::optional<QString> writer;
    for (const SyncItem& item : SyncFileCodec::decode(box->files.value(own), testKey()).document.items)
        if (item.id == id)
            writer = item.device;
    // b publishes the setting as a's item. Under its own name, merely joining would look like a
    // change made on b.
    EXPECT_EQ(writer, ea->state().deviceID);
}

TEST(SyncEngine, ItemsOfACategoryOffHereAreCarriedButNotApplied)
{
    auto box = std::make_shared<MemoryBox>();
    Computer a, b;
    auto ea = a.engine(testKey(), box, sessionsOnly());
    // Sessions are switched off too, so b takes in nothing for itself.
    SyncCategories nothing = sessionsOnly();
    nothing.sessions = false;
    auto eb = b.engine(testKey(), box, nothing);
    eb->state().deviceName = QStringLiteral("Zèbre"); // sorts after the other device's name
    const Session s = a.addSession(QStringLiteral("web"));
    ea->performSync(false);
    const SyncReport report = eb->performSync(false);
    EXPECT_TRUE(b.sessionNames().isEmpty());
    EXPECT_FALSE(eb->state().ledger.contains(lowerID(s.id)));
    // b's own file still carries the session. A device that does not use a category must not make
    // its items vanish from what it publishes.
    const auto published = SyncFileCodec::decode(box->files.value(eb->state().deviceID + QStringLiteral(".kolsync")), testKey());
    ASSERT_EQ(published.document.items.size(), 1u);
    EXPECT_EQ(published.document.items[0].id, lowerID(s.id));
    ASSERT_EQ(report.devices.size(), 2u);
    // This device comes first whatever the alphabet says.
    EXPECT_TRUE(report.devices[0].isThisDevice);
}

TEST(SyncEngine, ReceivedDeletionOfASettingIsNeverApplied)
{
    auto box = std::make_shared<MemoryBox>();
    Computer a;
    SyncCategories settingsOnly = sessionsOnly();
    settingsOnly.sessions = false;
    settingsOnly.settings = true;
    auto engine = a.engine(testKey(), box, settingsOnly);
    const QString id = SyncMerge::derivedID(QStringLiteral("setting"), QStringLiteral("confirmOnCloseTab"));
    const bool before = a.state->settings().confirmOnCloseTab();
    // The deletion is dated now and comes in a valid file, so neither the date limit nor the
    // checks on the file can be what stops it.
    box->files.insert(other + QStringLiteral(".kolsync"),
                      deviceFile(testKey(), other, 1, nowMs(a),
                                 {SyncItem{id, SyncItemType::setting, nowMs(a), 1, other, true, std::nullopt}}));
    const SyncReport report = engine->performSync(false);
    // A setting always has some value, so the deletion is neither applied nor counted as a
    // removal.
    EXPECT_EQ(report.removed, 0);
    EXPECT_EQ(a.state->settings().confirmOnCloseTab(), before);
    // Nothing changed that a backup would cover.
    EXPECT_FALSE(QDir(engine->backupDirectory()).exists());
}

// Application states on the fake relay where one computer's view is older than the others': after
// an absence through a key change, after losing its state, with a clock ahead. What
// a computer had not seen never beats what another computer did after it.
#include "RelayBoxChecks.h"

#include "crypto/SyncKeyCode.h"
#include "peers/FakeRelay.h"
#include "relay/SyncIssue.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <algorithm>
#include <functional>

using namespace kol;
using namespace kol::test;

namespace {

bool hasIssue(RelaySyncComputer& c, SyncIssue::Kind kind)
{
    const std::vector<SyncIssue>& issues = c.sync().issues();
    return std::any_of(issues.begin(), issues.end(), [&](const SyncIssue& i) { return i.kind == kind; });
}

void remove(RelaySyncComputer& c, const QString& name)
{
    const std::optional<Session> s = c.session(name);
    ASSERT_TRUE(s) << name.toStdString();
    c.state->store().deleteSessions({s->id});
}

// The key change of the page, waited for; its error, if any.
std::exception_ptr changeKey(RelaySyncComputer& c, const SyncKeyMaterial& key)
{
    std::optional<std::exception_ptr> result;
    c.sync().changeKey(key, [&](int, std::exception_ptr e) { result = e; });
    EXPECT_TRUE(waitUntil([&] { return result.has_value(); }, 30000)) << "the change did not end";
    c.idle();
    return result.value_or(nullptr);
}

} // namespace

TEST(SyncNeverGoesBackE2ETest, ComingBackAfterAKeyChangeUndoesNothingTheOtherComputerDid)
{
    FakeRelay& relay = FakeRelay::fresh();
    RelaySyncComputer a(relay), b(relay);
    b.clock.set(a.clock.now());
    for (const char* name : {"Serveur 18", "Serveur 19", "Serveur 20"})
        a.add(QString::fromUtf8(name));
    const QString oldText = a.startNewBox();
    ASSERT_FALSE(b.join(oldText));
    a.pass();
    ASSERT_EQ(b.names(), a.names());

    // B is off while A changes the key, then deletes one server and renames another.
    b.quit();
    const std::optional<SyncKeyMaterial> newKey = a.newKey();
    ASSERT_TRUE(newKey);
    ASSERT_FALSE(changeKey(a, *newKey));
    remove(a, QStringLiteral("Serveur 20"));
    a.rename(QStringLiteral("Serveur 19"), QStringLiteral("Serveur 19 renommé"));
    a.pass();
    const QStringList onA = {QStringLiteral("Serveur 18"), QStringLiteral("Serveur 19 renommé")};
    ASSERT_EQ(a.names(), onA);

    // B starts, finds its box emptied, and is given the new key.
    b.clock.set(a.clock.now());
    b.restart();
    b.idle();
    EXPECT_TRUE(hasIssue(b, SyncIssue::Kind::boxEmptied));
    b.sync().enterNewKey(SyncKeyCode::compactString(newKey->secret()));
    b.pass();
    a.pass();
    b.pass();

    EXPECT_EQ(b.names(), onA) << b.names().join(u',').toStdString();
    EXPECT_EQ(a.names(), onA) << a.names().join(u',').toStdString();
    EXPECT_EQ(b.sync().keptConflicts(), 0);
    EXPECT_EQ(a.sync().keptConflicts(), 0);
}

TEST(SyncNeverGoesBackE2ETest, ADeletionNeverErasesAnEditItsDeviceHadNotSeen)
{
    struct Case {
        const char* what;
        // Between B's deletion (B's clock an hour ahead) and the settling passes.
        std::function<void(FakeRelay&, RelaySyncComputer& a, RelaySyncComputer& b)> run;
        QStringList expected;
    };
    const QList<Case> cases = {
        {"A edits twenty minutes after B deleted, not having passed since",
         [](FakeRelay&, RelaySyncComputer& a, RelaySyncComputer& b) {
             remove(b, QStringLiteral("alpha"));
             b.pass();
             a.clock.advance(20 * 60'000);
             a.rename(QStringLiteral("alpha"), QStringLiteral("alpha-A"));
             a.pass();
         },
         {QStringLiteral("alpha-A")}},
        {"A and B publish before hearing of each other",
         [](FakeRelay& relay, RelaySyncComputer& a, RelaySyncComputer& b) {
             a.rename(QStringLiteral("alpha"), QStringLiteral("alpha-A"));
             a.pass();
             // B's listing does not show A's new file yet.
             const QString box = b.sync().engine()->key().relayBoxID();
             const QString bDevice = ownFile(b);
             const std::optional<QByteArray> bBytes = relay.stored(QStringLiteral("sync"), box, bDevice);
             ASSERT_TRUE(bBytes);
             const QJsonObject onlyB{
                 {"device", bDevice},
                 {"etag", QString::fromLatin1(QCryptographicHash::hash(*bBytes, QCryptographicHash::Sha256).toHex())},
                 {"size", int(bBytes->size())}};
             relay.fault(QStringLiteral("/api/v1/sync/") + box, {{"json", QJsonObject{{"files", QJsonArray{onlyB}}}}});
             remove(b, QStringLiteral("alpha"));
             b.pass();
         },
         {QStringLiteral("alpha-A")}},
        {"B deletes while A's edit waits in the box, unseen",
         [](FakeRelay&, RelaySyncComputer& a, RelaySyncComputer& b) {
             a.rename(QStringLiteral("alpha"), QStringLiteral("alpha-A"));
             a.pass();
             remove(b, QStringLiteral("alpha"));
             b.pass();
         },
         {QStringLiteral("alpha-A")}},
        {"B deletes what it received of A's edit: the deletion stands",
         [](FakeRelay&, RelaySyncComputer& a, RelaySyncComputer& b) {
             a.rename(QStringLiteral("alpha"), QStringLiteral("alpha-A"));
             a.pass();
             b.pass();
             remove(b, QStringLiteral("alpha-A"));
             b.pass();
             a.clock.advance(20 * 60'000);
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeRelay& relay = FakeRelay::fresh();
        RelaySyncComputer a(relay), b(relay);
        b.clock.set(a.clock.now().addSecs(3600));
        a.add(QStringLiteral("alpha"));
        a.add(QStringLiteral("other"));
        const QString key = a.startNewBox();
        ASSERT_FALSE(b.join(key));
        a.pass();
        ASSERT_EQ(b.names(), a.names());

        c.run(relay, a, b);
        for (int i = 0; i < 2; ++i) {
            a.pass();
            b.pass();
        }
        const QStringList expected = c.expected + QStringList{QStringLiteral("other")};
        EXPECT_EQ(a.names(), expected) << a.names().join(u',').toStdString();
        EXPECT_EQ(b.names(), expected) << b.names().join(u',').toStdString();
    }
}

TEST(SyncNeverGoesBackE2ETest, AComputerThatLostItsStateRetiresItsEarlierFileOnlyOnceItsNewOneIsWritten)
{
    FakeRelay& relay = FakeRelay::fresh();
    RelaySyncComputer a(relay), b(relay);
    b.clock.set(a.clock.now());
    a.add(QStringLiteral("alpha"));
    const QString key = a.startNewBox();
    const SyncKeyMaterial material = SyncController::parseKey(key);
    ASSERT_FALSE(b.join(key));
    b.add(QStringLiteral("beta"));
    b.pass();
    const QString earlier = ownFile(b);

    // B's state is lost (its mark stays), and the first write of its new file fails.
    QFile::remove(b.dir.filePath(QStringLiteral("sync-state.json")));
    b.sync().enterNewKey(key);
    const QString now = ownFile(b);
    ASSERT_NE(now, earlier);
    relay.fault(boxPath(material) + QLatin1Char('/') + now, {{"method", "PUT"}, {"status", 503}});
    b.idle();
    EXPECT_FALSE(stored(relay, material, now));
    EXPECT_TRUE(stored(relay, material, earlier)) << "the earlier file left before the new one was there";

    b.pass();
    EXPECT_TRUE(stored(relay, material, now));
    EXPECT_FALSE(stored(relay, material, earlier));
    a.pass();
    EXPECT_EQ(a.names(), (QStringList{QStringLiteral("alpha"), QStringLiteral("beta")}));
}

TEST(SyncNeverGoesBackE2ETest, AClockPutRightWhileRunningLeavesNoVersionDatedAhead)
{
    struct Case {
        const char* what;
        bool otherEdit;   // B renames the same session while A's file is refused for its date
        bool aheadAgain;  // A passes once more, still ahead, after B's file came
        bool restart;     // A's program starts again once its clock is right
    };
    for (const Case& c : {Case{"only A edited", false, false, false}, Case{"B edited too, unaware of A", true, false, false},
                          Case{"A passed again while ahead", true, true, false},
                          Case{"only A edited, then restarted", false, false, true},
                          Case{"B edited too, then A restarted", true, false, true}}) {
        SCOPED_TRACE(c.what);
        FakeRelay& relay = FakeRelay::fresh();
        RelaySyncComputer a(relay), b(relay), third(relay);
        b.clock.set(a.clock.now());
        third.clock.set(a.clock.now());
        a.add(QStringLiteral("alpha"));
        a.add(QStringLiteral("other"));
        const QString key = a.startNewBox();
        ASSERT_FALSE(b.join(key));
        ASSERT_FALSE(third.join(key));
        a.pass();

        // A's clock runs three days ahead while A renames: the others refuse its file, and say why.
        a.clock.advance(3 * SyncEngine::dayMs);
        a.rename(QStringLiteral("alpha"), QStringLiteral("alpha-A"));
        a.pass();
        b.pass();
        third.pass();
        EXPECT_TRUE(b.session(QStringLiteral("alpha")));
        for (RelaySyncComputer* other : {&b, &third}) {
            const SyncController::Status& status = other->sync().status();
            EXPECT_TRUE(status.failure
                        && status.failure->message.startsWith(QStringLiteral("L'horloge de cet ordinateur semble décalée")));
        }
        if (c.otherEdit) {
            b.rename(QStringLiteral("alpha"), QStringLiteral("alpha-B"));
            b.pass();
        }
        if (c.aheadAgain) {
            // B wrote after A, its clock three days behind A's: A's status says so, not "À jour".
            a.pass();
            EXPECT_TRUE(a.sync().status().failure
                        && a.sync().status().failure->message.startsWith(
                            QStringLiteral("L'horloge de cet ordinateur semble décalée")));
        }

        // A's clock is put right, while the program runs or before it starts again.
        a.clock.set(b.clock.now());
        if (c.restart) {
            a.restart();
            a.idle(); // its first pass
        } else {
            a.pass();
        }
        EXPECT_TRUE(a.sync().status().failure
                    && a.sync().status().failure->message.startsWith(
                        QStringLiteral("L'horloge de cet ordinateur semble décalée")));
        for (int i = 0; i < 3; ++i)
            for (RelaySyncComputer* computer : {&b, &third, &a})
                computer->pass();

        const QString names = a.names().join(u',');
        EXPECT_TRUE(names.contains(QStringLiteral("alpha-A"))) << names.toStdString();
        // Taken in while A was ahead, B's edit lost to A's there; otherwise both edits stand.
        if (!c.aheadAgain) {
            EXPECT_EQ(names.contains(QStringLiteral("alpha-B")), c.otherEdit) << names.toStdString();
            EXPECT_EQ(a.names().size(), c.otherEdit ? 3 : 2) << names.toStdString();
        }
        for (RelaySyncComputer* computer : {&a, &b, &third}) {
            EXPECT_EQ(computer->names(), a.names()) << computer->names().join(u',').toStdString();
            EXPECT_EQ(computer->sync().status().kind, SyncController::Status::Kind::upToDate);
        }
    }
}

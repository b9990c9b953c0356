// The team controller over a relay in memory on a hand-moved clock: its stores read back at the
// next launch (and set aside when unreadable), the timing of its passes and back-off, relay moves,
// deletions announced, the invitation and join polls, and the operations that write through the
// vault.
#include "TeamControllerHelpers.h"

#include "support/ErrorOf.h"
#include "team/TeamInviteCode.h"
#include "team/TeamSheetRules.h"
#include "team/TeamSidebarSectionRules.h"

#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QThread>
#include <gtest/gtest.h>

using namespace kol;
using namespace kol::test;

namespace {

// The clock and the relay that the computers of one test share. It is declared before them in the
// tests, so it is destroyed after them and their references to it stay valid.
struct Rig {
    ManualClock clock;
    MemoryRelay relay;
};

// The member id in hexadecimal, the form that removeMember, setRights and the author of an item
// version use. The computer must already have an identity, as the optional is read without a
// check.
QString idOfState(Computer& computer) { return hexString(computer.c->identity()->publicIdentity().memberID()); }

// The names stay in the order of the snapshot and are not sorted here, so a test can check the
// controller's own order with them.
QStringList folderNames(const TeamSnapshot& snapshot)
{
    QStringList names;
    for (const TeamFolderState& state : snapshot.folders)
        names.append(state.meta.name);
    return names;
}

// `b` asks to join with a code of `a` that is too old by the time `a`'s application reads the
// request; both polls run. The code.
TeamInvitation joinTooLate(Rig& rig, Computer& a, const TeamSelection& selection, Computer& b)
{
    // The request is sent while the code is still good, and only then does the clock move. 300'000
    // ms makes the invitation exactly 300 s old, the first age at which it no longer counts as
    // active.
    const TeamInvitation invitation = a.c->createInvitation(selection, std::nullopt);
    EXPECT_FALSE(b.run([&](auto done) { b.c->joinTeam(invitation.code, QStringLiteral("Bob"), done); }));
    rig.clock.advance(300'000);
    // The order matters: `a` has to read the request and write its refusal before `b` looks for an
    // answer. The other way round, `b` would find nothing and go on waiting.
    a.poll();
    b.poll();
    return invitation;
}

} // namespace

// --- Stores --------------------------------------------------------------------------------------

TEST(TeamControllerStores, EverythingKeptComesBackAtTheNextLaunch)
{
    Rig rig;
    Computer a(rig.relay, rig.clock);
    const TeamSelection selection = a.createTeam(QStringLiteral("Ops"), QStringLiteral("Production"));
    // createInvitation returns its result at once and takes no callback, hence the settle() before
    // anything is compared or relaunched.
    const TeamInvitation invitation = a.c->createInvitation(selection, std::nullopt);
    a.settle();
    // These are copies, taken before the relaunch, so the checks compare stored values with
    // freshly read ones and not an object with itself.
    const TeamIdentity identity = *a.c->identity();
    const TeamFolderLocal local = a.c->local().value(selection.folder);
    // Only the creator's local record holds this key. Making sure it is there means that the
    // equality after the relaunch also covers the key.
    ASSERT_TRUE(local.ownerSigningKey.has_value());

    a.relaunch();
    EXPECT_EQ(a.c->identity(), identity);
    ASSERT_EQ(a.c->teams().size(), 1);
    EXPECT_EQ(a.c->teams()[0].folders, QStringList{selection.folder});
    EXPECT_EQ(a.c->invitations(), QList<TeamInvitation>{invitation});
    EXPECT_EQ(a.c->local().value(selection.folder), local);
    // A store that cannot be read leaves a notice, as the tests below show, so an empty list tells
    // that all of them were read.
    EXPECT_TRUE(a.c->notices().isEmpty());
    // The relay secret is in the vault, as 64 hexadecimal digits.
    EXPECT_EQ(a.secrets->values.at(TeamStores::relayAccount(selection.folder)).size(), 64u);
    // The folder reads again from its box after the launch.
    a.refreshNow();
    EXPECT_EQ(a.state(selection).meta.name, QStringLiteral("Production"));
}

// Writes a damaged list under the real key, relaunches, and checks that the bytes move to a second
// key instead of being lost at the next save.
TEST(TeamControllerStores, AnUnreadableTeamListIsSetAsideNotDropped)
{
    Rig rig;
    Computer a(rig.relay, rig.clock);
    a.createTeam(QStringLiteral("Ops"), QStringLiteral("Production"));
    // Another version wrote an entry this one cannot read.
    const QByteArray damaged = R"([{"id":"6F2B8A0E-1C3D-4E5F-8A9B-0C1D2E3F4A5B","name":"Ops"}])";
    // This entry has no "folders" key, one of the cases decodeTeams refuses. It would take any
    // sound team of the same list down with it, so the whole value is kept.
    a.defaults->setValue(TeamStores::teamsKey, damaged);
    a.defaults->sync();
    a.relaunch();
    EXPECT_TRUE(a.c->teams().isEmpty());
    EXPECT_EQ(a.notices().size(), 1);
    // The copy is the value as it was, byte for byte, not a repaired or encoded version of it.
    EXPECT_EQ(a.defaults->storedValue(TeamStores::teamsKey + TeamStores::unreadableSuffix).toByteArray(), damaged);
    // The next save does not write over the set-aside value.
    a.createTeam(QStringLiteral("Autre"), QStringLiteral("Dossier"));
    EXPECT_EQ(a.defaults->storedValue(TeamStores::teamsKey + TeamStores::unreadableSuffix).toByteArray(), damaged);
}

// Damages the three other stores together, to check that one failure does not stop the next store
// from being handled.
TEST(TeamControllerStores, UnreadableVaultListsAndStateFileAreSetAside)
{
    Rig rig;
    Computer a(rig.relay, rig.clock);
    // The two lists fail at different stages: this one is valid JSON with an entry of the wrong
    // shape, the next one does not parse at all. Both have to end the same way.
    a.secrets->values[TeamStores::invitationsAccount] = "[{\"id\":1}]";
    a.secrets->values[TeamStores::joinsAccount] = "pas du json";
    QFile state(QDir(a.dir.path()).filePath(QStringLiteral("team-state.json")));
    ASSERT_TRUE(state.open(QIODevice::WriteOnly));
    state.write("{\"abc\":{\"minVersion\":1}}");
    state.close();
    a.relaunch();

    EXPECT_TRUE(a.c->invitations().isEmpty());
    EXPECT_TRUE(a.c->pendingJoins().isEmpty());
    // One notice per store: two vault lists and one file make three.
    EXPECT_EQ(a.notices().size(), 3);
    EXPECT_EQ(a.secrets->values.at(TeamStores::invitationsAccount + TeamStores::unreadableSuffix), "[{\"id\":1}]");
    EXPECT_EQ(a.secrets->values.at(TeamStores::joinsAccount + TeamStores::unreadableSuffix), "pas du json");
    // The item is moved, not copied. Were it left under its own account, the next launch would
    // find it unreadable once more and announce it again.
    EXPECT_FALSE(a.secrets->values.count(TeamStores::invitationsAccount));
    // The name of the set-aside file ends in a part the test does not know, so the file is found
    // by pattern and then counted.
    const QStringList aside = QDir(a.dir.path()).entryList({QStringLiteral("team-state.json.illisible-*")});
    ASSERT_EQ(aside.size(), 1);
}

TEST(TeamControllerStores, InvitationsOfAnotherCodeLengthAreDroppedAtLoad)
{
    Rig rig;
    Computer a(rig.relay, rig.clock);
    // Both go through encodeInvitations, which does not filter; the six-character code is dropped
    // on the reading side, when the controller loads the list.
    const QList<TeamInvitation> stored = {
        {QUuid::createUuid(), QStringLiteral("f"), QStringLiteral("ABC123"), rig.clock.now(), false, std::nullopt},
        {QUuid::createUuid(), QStringLiteral("f"), QStringLiteral("ABCD1234"), rig.clock.now(), false, std::nullopt},
    };
    a.secrets->values[TeamStores::invitationsAccount] = TeamStores::encodeInvitations(stored).toStdString();
    a.relaunch();
    EXPECT_EQ(a.c->invitations(), QList<TeamInvitation>{stored[1]});
    // A code of another length is an expected case and goes silently. A notice here would mean
    // that the whole list had been taken for damaged.
    EXPECT_TRUE(a.c->notices().isEmpty());
}

// Follows one identity through a locked vault. The danger is that "cannot read" is taken for "none
// stored": a new identity would then be created and saved over the old one, and the member would
// lose their folders.
TEST(TeamControllerStores, ALockedVaultIsNotAMissingIdentity)
{
    Rig rig;
    Computer a(rig.relay, rig.clock);
    a.c->ensureIdentity(QStringLiteral("Alice"));
    const std::string stored = a.secrets->values.at(TeamStores::identityAccount);
    a.secrets->unavailable = true;
    a.relaunch();
    EXPECT_FALSE(a.c->identity().has_value());
    // Counted after the relaunch, so that the comparison below covers only what ensureIdentity
    // tries to save.
    const int saves = a.secrets->saveCount;
    // The call has to throw instead of making a new identity, and saveCount shows that it did not
    // even try to write one.
    EXPECT_EQ(errorOf<TeamError>([&] { a.c->ensureIdentity(QStringLiteral("Alice")); })->kind(),
              TeamError::Kind::keychain);
    EXPECT_EQ(a.secrets->saveCount, saves);
    // Creating a team stops there too, with the stored identity untouched.
    std::exception_ptr error = a.run([&](auto done) {
        a.c->createTeam(QStringLiteral("Ops"), std::nullopt,
                        [done](std::optional<TeamSelection>, std::exception_ptr e) { done(e); });
    });
    EXPECT_EQ(teamErrorOf(error), TeamError::Kind::keychain);
    EXPECT_EQ(a.secrets->values.at(TeamStores::identityAccount), stored);
    // Once the vault opens, the same identity is used.
    a.secrets->unavailable = false;
    // No name is passed here, so "Alice" can only come from the stored identity.
    EXPECT_EQ(a.c->ensureIdentity(std::nullopt).name, QStringLiteral("Alice"));
}

// The same controller goes from a closed vault to an open one. The first pass must not remember
// its failure or drop the team, or the second would have nothing to read.
TEST(TeamControllerStores, APassAfterTheVaultOpensReadsTheFolders)
{
    Rig rig;
    Computer a(rig.relay, rig.clock);
    const TeamSelection selection = a.createTeam(QStringLiteral("Ops"), QStringLiteral("Production"));
    a.secrets->unavailable = true;
    a.relaunch();
    a.refreshNow(true);
    // No folder is shown, but the team is still listed; the pass below finds it there.
    EXPECT_FALSE(a.c->folder(selection).has_value());
    a.secrets->unavailable = false;
    // There is no relaunch between the two passes: the vault has to be asked again by the pass
    // itself.
    a.refreshNow(true);
    EXPECT_EQ(a.state(selection).meta.name, QStringLiteral("Production"));
}

TEST(TeamControllerStores, ARefusedRelaySecretFailsTheCreation)
{
    Rig rig;
    Computer a(rig.relay, rig.clock);
    // The identity is created while saves still work. The refusal that follows therefore meets the
    // relay secret and not the identity.
    a.c->ensureIdentity(QStringLiteral("Alice"));
    a.secrets->failSave = true;
    std::exception_ptr error = a.run([&](auto done) {
        a.c->createTeam(QStringLiteral("Ops"), std::nullopt,
                        [done](std::optional<TeamSelection>, std::exception_ptr e) { done(e); });
    });
    EXPECT_EQ(teamErrorOf(error), TeamError::Kind::keychain);
    // The team must not be recorded without its secret: the next launch would list a folder whose
    // box it could not open.
    EXPECT_TRUE(a.c->teams().isEmpty());
}

// A keyring that answers the reads of the team's stores only once the test opens it. A read of
// them on the test's own thread is noted, not held: that thread is the window's.
class SlowKeyring final : public SecretStorage {
public:
    // It wraps the same MemorySecrets that the test holds, so the test can still set and read the
    // stored values directly.
    explicit SlowKeyring(std::shared_ptr<MemorySecrets> inner) : inner_(std::move(inner)) {}
    SecretLookup lookup(const QString& account) override
    {
        // Only the two lists are held back. Other accounts, the identity among them, answer at
        // once, which lets a request to join go ahead while the lists are still awaited.
        if (account == TeamStores::invitationsAccount || account == TeamStores::joinsAccount) {
            // The application's thread is the one that later calls open(), so holding it here
            // would stop the test. Other threads wait for the permit and hand it straight back, so
            // a single open() lets all later reads through. After 30 s without it the read goes
            // on, and a failing test still ends.
            if (QThread::currentThread() == QCoreApplication::instance()->thread())
                readByTheWindow = true;
            else if (opened_.tryAcquire(1, 30000))
                opened_.release();
        }
        // Taken only after the wait above: a read that is held back must not keep the lock, or
        // saves from another thread would be stuck behind it.
        std::lock_guard guard(lock_);
        return inner_->lookup(account);
    }
    bool save(const SecretText& secret, const QString& account) override
    {
        std::lock_guard guard(lock_);
        return inner_->save(secret, account);
    }
    void remove(const QString& account) override
    {
        std::lock_guard guard(lock_);
        inner_->remove(account);
    }
    void beginBatch() override {}
    void endBatch() override {}
    // One permit is enough for good, since readers return it. The keyring therefore stays open for
    // the second launch of the test as well.
    void open() { opened_.release(); }

    // Once set it stays set, so a single check at the end of the test covers both launches.
    std::atomic<bool> readByTheWindow{false};

private:
    std::shared_ptr<MemorySecrets> inner_;
    // Reads may come from a background thread while saves come from another, so calls to the
    // wrapped storage are made one at a time.
    std::mutex lock_;
    QSemaphore opened_;
};

// Covers the time between the launch and the keyring's answer: what the user does in it has to be
// merged with the stored list, neither lost nor written over it.
TEST(TeamControllerStores, StoresReadAheadKeepWhatWasStoredAndWhatWasAskedMeanwhile)
{
    Rig rig;
    Computer a(rig.relay, rig.clock, false);
    // The code comes from generate() so that it has the current length; a code of another length
    // would be dropped at load and the merge would have nothing to show.
    const TeamPendingJoin stored{QUuid::createUuid(), TeamInviteCode::generate().text, QStringLiteral("r"),
                                 QString(64, QLatin1Char('0')), QStringLiteral("Moi"), rig.clock.now(), true, std::nullopt};
    const std::string storedText = TeamStores::encodeJoins({stored}).toStdString();
    a.secrets->values[TeamStores::joinsAccount] = storedText;
    auto keyring = std::make_shared<SlowKeyring>(a.secrets);
    a.keyring = keyring;
    a.relaunch();

    // The controller is there while the keyring has not answered; a request to join made
    // meanwhile is kept, and nothing is written over the stored list.
    EXPECT_FALSE(a.c->secretsRead());
    // Empty here means "not read yet", not "no requests"; secretsRead() is what tells the two
    // apart. Saving this list now would wipe the stored request.
    EXPECT_TRUE(a.c->pendingJoins().isEmpty());
    EXPECT_FALSE(a.run([&](auto done) { a.c->joinTeam(TeamInviteCode::generate().text, QStringLiteral("Alice"), done); }));
    ASSERT_EQ(a.c->pendingJoins().size(), 1);
    const TeamPendingJoin asked = a.c->pendingJoins()[0];
    // The new request is in memory only at this point. The vault still holds the old text,
    // character for character.
    EXPECT_EQ(a.secrets->values.at(TeamStores::joinsAccount), storedText);

    keyring->open();
    ASSERT_TRUE(waitUntil([&] { return a.c->secretsRead(); }, 30000));
    // The order is fixed too: the stored request comes first, then the one made meanwhile.
    EXPECT_EQ(a.c->pendingJoins(), (QList<TeamPendingJoin>{stored, asked}));
    // Both are in the keyring: the next launch reads them.
    a.relaunch();
    // The merged list has to be written once the keyring has answered; this launch would otherwise
    // find only the stored request.
    ASSERT_TRUE(waitUntil([&] { return a.c->secretsRead(); }, 30000));
    EXPECT_EQ(a.c->pendingJoins(), (QList<TeamPendingJoin>{stored, asked}));
    EXPECT_FALSE(keyring->readByTheWindow);
}

// Dismisses the only request and checks that the vault item itself goes, instead of staying as an
// empty list.
TEST(TeamControllerStores, EmptyJoinListRemovesItsVaultItem)
{
    Rig rig;
    Computer a(rig.relay, rig.clock, false);
    const TeamPendingJoin join{QUuid::createUuid(), QStringLiteral("ABCD1234"), QStringLiteral("r"),
                               QString(64, QLatin1Char('0')), QStringLiteral("Moi"), rig.clock.now(), true, std::nullopt};
    // The request is put straight into the vault and loaded by a relaunch, so no relay box is
    // needed for it.
    a.secrets->values[TeamStores::joinsAccount] = TeamStores::encodeJoins({join}).toStdString();
    a.relaunch();
    ASSERT_EQ(a.c->pendingJoins().size(), 1);
    a.c->dismiss(a.c->pendingJoins()[0]);
    a.settle();
    EXPECT_FALSE(a.secrets->values.count(TeamStores::joinsAccount));
    a.relaunch();
    // A missing item reads as an empty list. It is not confused with an unreadable one, such as
    // empty text is for the decoders.
    EXPECT_TRUE(a.c->pendingJoins().isEmpty());
}

TEST(TeamControllerStores, DefaultMemberNameIsACleanName)
{
    // The value depends on the machine that runs the test, so the test checks the rules it must
    // obey and not a given text.
    const QString name = TeamController::defaultMemberName();
    EXPECT_TRUE(TeamPublicIdentity::cleanName(name).has_value());
    // The limit is 48 bytes of UTF-8, not 48 characters: an "é" counts for two.
    EXPECT_LE(name.toUtf8().size(), 48);
}

// --- Refresh timing ------------------------------------------------------------------------------

TEST(TeamControllerTiming, StartWatchesOnlyWhenThereIsSomethingToWatch)
{
    Rig rig;
    Computer a(rig.relay, rig.clock);
    a.c->start();
    a.settle();
    // Without a team or a request there is nothing to read, so start() leaves no timer behind.
    EXPECT_EQ(a.timers.waiting(), 0u);
    EXPECT_TRUE(a.c->snapshots().isEmpty());

    const TeamSelection selection = a.createTeam(QStringLiteral("Ops"), QStringLiteral("Production"));
    // The first team started both timers.
    EXPECT_EQ(a.timers.waiting(), 2u);
    // The count of listings is how these tests see a pass: a pass that reads the folder lists its
    // box. It is taken after the creation, which may list the box as well.
    const auto box = rig.relay.ofState(a.state(selection));
    const int lists = box->lists;
    // A second start() has to change nothing: a second pair of timers would double the reads, and
    // an immediate pass would show in the count.
    a.c->start();
    a.settle();
    EXPECT_EQ(box->lists, lists);
    EXPECT_EQ(a.timers.waiting(), 2u);
    // The 30-second timer runs non-forced passes.
    a.advance(30'000);
    // Exactly one more listing in 30 s, so the other timer does not read the folder in that time.
    EXPECT_EQ(box->lists, lists + 1);
}

// Checks both sides of each limit: an invitation is waited for during less than 300 s and a
// request during less than 900 s. At exactly 300 s or 900 s the wait is over.
TEST(TeamControllerTiming, WaitingWindowsOfInvitationsAndJoins)
{
    Rig rig;
    Computer a(rig.relay, rig.clock, false);
    a.c->ensureIdentity(QStringLiteral("Alice"));
    // The clock does not move during the test, so the ages stay exact through the relaunches.
    const QDateTime now = rig.clock.now();
    struct Case {
        const char* what;
        QList<TeamInvitation> invitations;
        QList<TeamPendingJoin> joins;
        bool waiting;
    };
    auto inv = [&](qint64 ageMs, bool used) {
        return TeamInvitation{QUuid::createUuid(), QStringLiteral("f"), QStringLiteral("ABCD1234"),
                              now.addMSecs(-ageMs), used, std::nullopt};
    };
    auto join = [&](qint64 ageMs, bool refused) {
        return TeamPendingJoin{QUuid::createUuid(), QStringLiteral("ABCD1234"), QStringLiteral("r"),
                               QString(64, QLatin1Char('0')), QStringLiteral("Alice"), now.addMSecs(-ageMs), refused, std::nullopt};
    };
    // The case of 299.9 s guards against counting in whole seconds: rounded to 300 it would end
    // the wait 100 ms too early. A used invitation and a refused request do not wait at any age.
    const Case cases[] = {
        {"invitation of 299 s", {inv(299'000, false)}, {}, true},
        {"invitation of 299.9 s", {inv(299'900, false)}, {}, true},
        {"invitation of 300 s", {inv(300'000, false)}, {}, false},
        {"used invitation", {inv(10'000, true)}, {}, false},
        {"join of 899 s", {}, {join(899'000, false)}, true},
        {"join of 900 s", {}, {join(900'000, false)}, false},
        {"refused join", {}, {join(10'000, true)}, false},
    };
    for (const Case& c : cases) {
        // Both lists are written for each case, even when empty, so that nothing of the case
        // before is left in the vault.
        a.secrets->values[TeamStores::invitationsAccount] = TeamStores::encodeInvitations(c.invitations).toStdString();
        a.secrets->values[TeamStores::joinsAccount] = TeamStores::encodeJoins(c.joins).toStdString();
        a.relaunch();
        EXPECT_EQ(a.c->isWaitingForInvitation(), c.waiting) << c.what;
        if (!c.invitations.isEmpty()) {
            // Where there is an invitation, activeInvitations() has to agree with
            // isWaitingForInvitation(), or a code could be shown that nobody polls for.
            EXPECT_EQ(a.c->activeInvitations(QStringLiteral("f")).size(), c.waiting ? 1 : 0) << c.what;
        }
    }
    // Without an identity nothing is waited for.
    a.secrets->values.erase(TeamStores::identityAccount);
    // An invitation one second old would be waited for in the table above; only the missing
    // identity can turn the answer to false here.
    a.secrets->values[TeamStores::invitationsAccount] = TeamStores::encodeInvitations({inv(1000, false)}).toStdString();
    a.relaunch();
    EXPECT_FALSE(a.c->isWaitingForInvitation());
}

TEST(TeamControllerTiming, BurstOfRefreshRequestsGivesOnePassAfterTheLast)
{
    Rig rig;
    Computer a(rig.relay, rig.clock);
    const TeamSelection selection = a.createTeam(QStringLiteral("Ops"), QStringLiteral("Production"));
    const auto box = rig.relay.ofState(a.state(selection));
    const int lists = box->lists;
    // The requests come at 0, 500 and 1000 ms and the loop ends at 1500. Had the first request
    // kept its own delay, its pass would run by then; each new request restarts it.
    for (int i = 0; i < 3; ++i) {
        a.c->refreshSoon();
        a.advance(500);
    }
    EXPECT_EQ(box->lists, lists);
    // This brings the clock to 2499 ms. The pass is due at 2500, which is 1500 ms after the last
    // request, so one millisecond more sets it off.
    a.advance(999);
    EXPECT_EQ(box->lists, lists);
    a.advance(1);
    EXPECT_EQ(box->lists, lists + 1);
    // Five more seconds bring no other pass, so the earlier requests were replaced and not queued.
    // The total stays under 30 s, which keeps the regular timer out of the count.
    a.advance(5000);
    EXPECT_EQ(box->lists, lists + 1);
}

// Three selections at 0, 4900 and 5000 ms: the first and the last read the folder, the one between
// is ignored.
TEST(TeamControllerTiming, SelectionRefreshesAreSpacedByFiveSeconds)
{
    Rig rig;
    Computer a(rig.relay, rig.clock);
    const TeamSelection selection = a.createTeam(QStringLiteral("Ops"), QStringLiteral("Production"));
    const auto box = rig.relay.ofState(a.state(selection));
    const int lists = box->lists;
    a.c->refreshOnSelection();
    a.settle();
    EXPECT_EQ(box->lists, lists + 1);
    a.advance(4900);
    a.c->refreshOnSelection();
    a.settle();
    EXPECT_EQ(box->lists, lists + 1);
    // The spacing counts from the last selection that led to a read. If the ignored one at 4900 ms
    // restarted it, this one would be refused too.
    a.advance(100);
    a.c->refreshOnSelection();
    a.settle();
    EXPECT_EQ(box->lists, lists + 2);
}

TEST(TeamControllerTiming, BackOffDoublesToHalfAnHourAndResetsOnSuccess)
{
    // The wait is 240 s doubled at each further failure: 240, 480, 960, then 1920 cut down to
    // 1800. The very large counts check that the doubling stops at the limit and does not
    // overflow.
    EXPECT_EQ(TeamController::backoffSeconds(1), 240);
    EXPECT_EQ(TeamController::backoffSeconds(57), 1800);
    EXPECT_EQ(TeamController::backoffSeconds(std::numeric_limits<int>::max()), 1800);

    Rig rig;
    Computer a(rig.relay, rig.clock);
    const TeamSelection selection = a.createTeam(QStringLiteral("Ops"), QStringLiteral("Production"));
    const auto box = rig.relay.ofState(a.state(selection));
    // More failures than the loop has passes, so none of them succeeds by chance.
    box->failNextLists = 100;
    const int64_t expected[] = {240, 480, 960, 1800, 1800};
    for (int64_t seconds : expected) {
        // A forced pass ignores the wait in progress, so each turn adds one failure. The clock
        // stands still, which makes retryAt minus now the whole wait.
        a.refreshNow(true);
        const std::optional<RelayBackoff> entry = a.c->backoff(selection.folder);
        ASSERT_TRUE(entry && entry->retryAt);
        EXPECT_EQ(rig.clock.now().secsTo(*entry->retryAt), seconds);
    }
    // A non-forced pass during the wait asks the relay nothing and keeps the folder and its error.
    const int lists = box->lists;
    // Not forced, so the folder is skipped until retryAt. Skipping must not clear the snapshot:
    // the last known content and the error both stay.
    a.refreshNow(false);
    EXPECT_EQ(box->lists, lists);
    EXPECT_EQ(a.state(selection).meta.name, QStringLiteral("Production"));
    EXPECT_TRUE(a.c->snapshot(selection.team).error.has_value());

    box->failNextLists = 0;
    a.refreshNow(true);
    // Success leaves an entry with its default values. This differs from a dropped folder, for
    // which backoff() returns nothing.
    EXPECT_EQ(a.c->backoff(selection.folder), RelayBackoff{});
    EXPECT_FALSE(a.c->snapshot(selection.team).error.has_value());
    box->failNextLists = 1;
    a.refreshNow(true);
    // The count starts afresh after a success: the next failure waits 240 s and not the 1800 s
    // reached before.
    EXPECT_EQ(rig.clock.now().secsTo(*a.c->backoff(selection.folder)->retryAt), 240);
}

TEST(TeamControllerTiming, AFirstTransientFailureOnlyShowsARetry)
{
    Rig rig;
    Computer a(rig.relay, rig.clock);
    const TeamSelection selection = a.createTeam(QStringLiteral("Ops"), QStringLiteral("Production"));
    const auto box = rig.relay.ofState(a.state(selection));
    // Two failures in a row are set up: the first gives the discreet "retrying" state, the second
    // a real error.
    box->failNextLists = 2;
    a.refreshNow(true);
    EXPECT_TRUE(a.c->snapshot(selection.team).retrying);
    EXPECT_FALSE(a.c->snapshot(selection.team).error.has_value());
    // The folder is still shown as last read.
    EXPECT_EQ(folderNames(a.c->snapshot(selection.team)), QStringList{QStringLiteral("Production")});
    a.refreshNow(true);
    ASSERT_TRUE(a.c->snapshot(selection.team).error.has_value());
    EXPECT_TRUE(a.c->snapshot(selection.team).error->isTransient);
    // The two states exclude each other, so the interface has one thing to show.
    EXPECT_FALSE(a.c->snapshot(selection.team).retrying);
}

TEST(TeamControllerTiming, FoldersAreSortedAsPeopleRead)
{
    Rig rig;
    Computer a(rig.relay, rig.clock);
    const TeamSelection first = a.createTeam(QStringLiteral("Ops"), QStringLiteral("Dossier 10"));
    // The names are created out of order, so the sorted result cannot come from the order of
    // creation.
    for (const char* name : {"Dossier 2", "Beta", "alpha"})
        a.createFolder(first.team, QString::fromUtf8(name));
    // Case is ignored, as "Beta" would come before "alpha" by character codes, and digits count as
    // numbers, as "10" would come before "2" by characters.
    EXPECT_EQ(folderNames(a.c->snapshot(first.team)),
              (QStringList{QStringLiteral("alpha"), QStringLiteral("Beta"), QStringLiteral("Dossier 2"),
                           QStringLiteral("Dossier 10")}));
}

// Forgets the team from inside the listing, the moment when a pass has begun with the team and has
// not yet delivered its result.
TEST(TeamControllerTiming, ATeamForgottenDuringAPassGetsNoSnapshot)
{
    Rig rig;
    Computer a(rig.relay, rig.clock);
    const TeamSelection selection = a.createTeam(QStringLiteral("Ops"), QStringLiteral("Production"));
    const auto box = rig.relay.ofState(a.state(selection));
    TeamController* controller = a.c.get();
    // Atomic because the hook runs on the thread that lists, not on the test's. The exchange makes
    // the first listing alone forget the team, should there be several.
    std::atomic<bool> forgotten{false};
    box->onList = [&] {
        if (forgotten.exchange(true))
            return;
        // The blocking call holds the listing until the controller's thread has forgotten the
        // team, so the result surely arrives afterwards. It also requires the listing to run on
        // another thread: on the controller's own it would wait for itself.
        QMetaObject::invokeMethod(controller, [&] { controller->forget(selection.team); },
                                  Qt::BlockingQueuedConnection);
    };
    a.refreshNow(true);
    // The hook refers to local variables of this test, while the box belongs to the rig, which
    // lives longer; it is taken off before they go.
    box->onList = nullptr;
    EXPECT_TRUE(a.c->teams().isEmpty());
    // The late result has to be thrown away. Stored, it would bring back a snapshot for a team
    // that is no longer in the list.
    EXPECT_FALSE(a.c->snapshots().contains(selection.team));
}

TEST(TeamControllerTiming, WithoutIdentityAPassEndsAfterTheJoinPoll)
{
    Rig rig;
    Computer a(rig.relay, rig.clock);
    const TeamSelection selection = a.createTeam(QStringLiteral("Ops"), QStringLiteral("Production"));
    // Only the identity goes: the team list and the relay secret remain, so the pass has a folder
    // it could try to read.
    a.secrets->values.erase(TeamStores::identityAccount);
    a.relaunch();
    // There is no folder state after this launch to find the box by, so the stored secret is used
    // instead.
    const auto box = rig.relay.ofSecret(*a.c->relaySecret(selection.folder));
    const int lists = box->lists;
    a.refreshNow(true);
    EXPECT_EQ(box->lists, lists);
    // Ending early still has to end the pass properly; isRefreshing() must not stay true.
    EXPECT_FALSE(a.c->isRefreshing());
    EXPECT_TRUE(a.c->snapshots().isEmpty());
}

// --- Relay moves and deletions ---------------------------------------------------------------------

TEST(TeamControllerFolders, AFolderThatMovedIsFollowedToItsNewBox)
{
    Rig rig;
    Computer a(rig.relay, rig.clock);
    const TeamSelection selection = a.createTeam(QStringLiteral("Ops"), QStringLiteral("Production"));
    // Kept before the move, because the controller replaces its secret as soon as the vault
    // returns the new state.
    const QByteArray oldSecret = *a.c->relaySecret(selection.folder);
    // A repair moves the folder to new keys and a new box (the controller learns the new secret
    // from the state the vault returns).
    auto [vault, state] = a.c->vault(selection);
    // The members are passed unchanged: the only effect wanted is the move that the fourth
    // argument asks for.
    const TeamFolderState moved = vault.publishMembers(state, state.head.members, state.head.removed, true,
                                                       std::nullopt, {});
    // Without a real change of box, the checks below would pass while proving nothing.
    ASSERT_NE(moved.head.relay, state.head.relay);
    // Forget what this computer knows and read from the old box: the head there names the new one.
    a.c->store(oldSecret, selection.folder);
    a.refreshNow(true);
    // The head's relay is the secret of the box in hexadecimal, hence the conversion. The secret
    // must be right in memory and, below, in the vault, where the next launch takes it from.
    EXPECT_EQ(hexString(*a.c->relaySecret(selection.folder)), moved.head.relay);
    EXPECT_EQ(a.state(selection).head.relay, moved.head.relay);
    EXPECT_EQ(a.secrets->values.at(TeamStores::relayAccount(selection.folder)), moved.head.relay.toStdString());
}

// Builds a chain of five boxes and puts the computer back on the first. A load follows a limited
// number of moves, so that a chain, or heads that name each other, cannot keep it busy without
// end.
TEST(TeamControllerFolders, MoreThanThreeMovesInOneLoadWaitForTheNextPass)
{
    Rig rig;
    Computer a(rig.relay, rig.clock);
    const TeamSelection selection = a.createTeam(QStringLiteral("Ops"), QStringLiteral("Production"));
    const QByteArray first = *a.c->relaySecret(selection.folder);
    auto [vault, state] = a.c->vault(selection);
    // relays[0] is the starting box and relays[i] the box after move i, so relays[4] is where the
    // folder ends up.
    QList<QString> relays{state.head.relay};
    TeamFolderState current = state;
    for (int i = 0; i < 4; ++i) {
        // Each move is made by a vault built on the box the folder is in at that moment. It
        // bypasses the controller, which therefore does not learn the new secrets along the way.
        TeamVault inBox(rig.relay.ofState(current), *a.c->identity(),
                        [&](const QByteArray& s) -> std::shared_ptr<TeamStorage> { return rig.relay.ofSecret(s); });
        current = inBox.publishMembers(current, current.head.members, current.head.removed, true, std::nullopt, {});
        relays.append(current.head.relay);
    }
    a.c->store(first, selection.folder);
    // The load starts in box 0 and goes on to 1, 2 and 3. The head in box 3 names box 4, a fourth
    // move, so that secret is stored but not yet used.
    a.refreshNow(true);
    // Three moves followed; the fourth secret is recorded and the folder waits for the next pass,
    // shown meanwhile as last read.
    EXPECT_EQ(hexString(*a.c->relaySecret(selection.folder)), relays[4]);
    ASSERT_EQ(a.c->snapshot(selection.team).folders.size(), 1);
    EXPECT_EQ(a.c->snapshot(selection.team).folders[0].head.relay, relays[0]);
    // Stopping at the limit is not a failure: no error is shown, as the next pass has what it
    // needs.
    EXPECT_FALSE(a.c->snapshot(selection.team).error.has_value());
    // This pass begins directly in box 4 and follows no move at all.
    a.refreshNow(true);
    EXPECT_EQ(a.state(selection).head.relay, relays[4]);
}

// One computer deletes the folder, the other learns of it at its next pass and has to clear
// everything it kept about it.
TEST(TeamControllerFolders, ADeletedFolderIsDroppedAndAnnounced)
{
    Rig rig;
    Computer support(rig.relay, rig.clock);
    support.c->ensureIdentity(QStringLiteral("Support"));
    const TeamSelection selection = support.createTeam(QStringLiteral("Ops"), QStringLiteral("Production"));
    Computer a(rig.relay, rig.clock);
    // Each computer keeps its own list of teams, so the joiner's selection is returned by join()
    // and is used for that computer from here on. The folder id is common to both.
    const std::optional<TeamSelection> mine = join(support, selection, a, QStringLiteral("Alice"));
    ASSERT_TRUE(mine.has_value());
    ASSERT_EQ(a.state(*mine).meta.name, QStringLiteral("Production"));
    // An invitation of that folder made by Alice's computer goes with it.
    EXPECT_FALSE(support.run([&](auto done) { support.c->deleteSharedFolder(selection, done); }));
    // Support keeps its now empty team.
    ASSERT_EQ(support.c->teams().size(), 1);
    // The one who deletes keeps the team, even empty, and can create another folder in it.
    EXPECT_TRUE(support.c->teams()[0].folders.isEmpty());

    a.refreshNow(true);
    EXPECT_EQ(a.notices(), QStringList{QStringLiteral("« Production » a été supprimé par Support.")});
    // On the member's computer the deleted folder was the team's only one, so the team goes as
    // well.
    EXPECT_TRUE(a.c->teams().isEmpty());
    EXPECT_TRUE(a.c->snapshots().isEmpty());
    // What is left over would do harm here: a back-off or a secret for a folder that no longer
    // exists. All the stores that name the folder are checked.
    EXPECT_FALSE(a.c->local().contains(selection.folder));
    EXPECT_FALSE(a.c->backoff(selection.folder).has_value());
    EXPECT_FALSE(a.secrets->values.count(TeamStores::relayAccount(selection.folder)));
}

// Puts an empty team next to one that loses its last folder. Only the second may go, so the
// clean-up must not remove all the teams found empty.
TEST(TeamControllerFolders, DroppingAFolderRemovesOnlyTheTeamThatHeldIt)
{
    Rig rig;
    Computer a(rig.relay, rig.clock);
    const TeamSelection kept = a.createTeam(QStringLiteral("Vide"), QStringLiteral("Éphémère"));
    // Deleting the folder leaves this team in the list without a folder, which is the state the
    // rest of the test needs.
    ASSERT_FALSE(a.run([&](auto done) { a.c->deleteSharedFolder(kept, done); }));
    ASSERT_EQ(a.c->teams().size(), 1);
    const TeamSelection other = a.createTeam(QStringLiteral("Ops"), QStringLiteral("Production"));
    a.run([&](auto done) { a.c->leaveFolder(other, done); });
    ASSERT_EQ(a.c->teams().size(), 1);
    // The count alone would not tell which team is left, so the id is checked too.
    EXPECT_EQ(a.c->teams()[0].id, kept.team);
}

TEST(TeamControllerFolders, FilesLeftOnTheRelayAfterADeletionAreTold)
{
    Rig rig;
    Computer a(rig.relay, rig.clock);
    const TeamSelection selection = a.createTeam(QStringLiteral("Ops"), QStringLiteral("Production"));
    // Writes a journal entry, so the folder has a further file to remove. record() takes no
    // callback, so `done` is called at once.
    ASSERT_FALSE(a.run([&](auto done) {
        a.c->record(QStringLiteral("connect"), QUuid::createUuid(), QStringLiteral("web"), selection);
        done(nullptr);
    }));
    const auto box = rig.relay.ofState(a.state(selection));
    // The deletion file goes through; every removal after it fails.
    box->files->beforeCall = [&](const QString& call) {
        // Only the removals fail; reads and writes go through, so the deletion can still be
        // published.
        if (call.startsWith(QLatin1String("remove ")))
            throw RelayError(RelayError::Kind::server);
    };
    // The deletion counts as done once it is published, so no error is returned. The files that
    // stay behind are told in a notice, which names the folder.
    EXPECT_FALSE(a.run([&](auto done) { a.c->deleteSharedFolder(selection, done); }));
    box->files->beforeCall = nullptr;
    ASSERT_EQ(a.notices().size(), 1);
    EXPECT_TRUE(a.notices()[0].contains(QStringLiteral("Production")));
}

// A departure takes two steps: the one who leaves announces it, then an owner's pass takes them
// off the member list. The member `c` shows that an ordinary pass does not do the second step.
TEST(TeamControllerFolders, AMemberWhoLeftIsRemovedByTheNextPassOfTheOwner)
{
    Rig rig;
    Computer a(rig.relay, rig.clock);
    const TeamSelection selection = a.createTeam(QStringLiteral("Ops"), QStringLiteral("Production"));
    Computer b(rig.relay, rig.clock);
    Computer c(rig.relay, rig.clock);
    const std::optional<TeamSelection> ofB = join(a, selection, b, QStringLiteral("Bob"));
    rig.clock.advance(1000);
    ASSERT_TRUE(join(a, selection, c, QStringLiteral("Chloé")).has_value());
    ASSERT_TRUE(ofB.has_value());
    // The owner and the two who joined.
    ASSERT_EQ(a.state(selection).head.members.size(), 3);

    b.run([&](auto done) { b.c->leaveFolder(*ofB, done); });
    EXPECT_TRUE(b.c->teams().isEmpty());
    // The one who leaves forgets the secret at once, without waiting for the owner's pass.
    EXPECT_FALSE(b.secrets->values.count(TeamStores::relayAccount(selection.folder)));
    // Chloé, a plain member, may not remove anyone: her pass sees Bob's departure and changes nothing.
    c.refreshNow(true);
    c.refreshNow(true);
    const TeamFolderState seenByC = c.state(TeamSelection{c.c->teams()[0].id, selection.folder});
    // The same call on the state of someone who may not remove members gives an empty list, which
    // is why that pass writes nothing.
    EXPECT_EQ(seenByC.head.members.size(), 3);
    EXPECT_EQ(TeamController::leavingMembers(seenByC), QStringList());
    // The owner's next pass removes him.
    a.refreshNow(false);
    QStringList names;
    for (const TeamMember& member : a.state(selection).head.members)
        names.append(member.name);
    EXPECT_FALSE(names.contains(QStringLiteral("Bob")));
    // Three members less the one who left; the count shows that nobody else was taken off with
    // him.
    EXPECT_EQ(names.size(), 2);
}

// The team holds a shared folder, which has to go to another member, and one with no other member,
// which has nobody to take it. Leaving has to work for both.
TEST(TeamControllerFolders, LeavingATeamHandsEachFolderOverFirst)
{
    Rig rig;
    Computer a(rig.relay, rig.clock);
    const TeamSelection selection = a.createTeam(QStringLiteral("Ops"), QStringLiteral("Production"));
    const TeamSelection alone = a.createFolder(selection.team, QStringLiteral("Brouillons"));
    Computer b(rig.relay, rig.clock);
    const std::optional<TeamSelection> ofB = join(a, selection, b, QStringLiteral("Bob"));
    ASSERT_TRUE(ofB.has_value());
    // A pending invitation is added so that the test can see it go: nobody on this computer could
    // answer a request for it afterwards.
    a.c->createInvitation(selection, std::nullopt);

    EXPECT_FALSE(a.run([&](auto done) { a.c->leaveTeam(selection.team, done); }));
    EXPECT_TRUE(a.c->teams().isEmpty());
    EXPECT_TRUE(a.c->invitations().isEmpty());
    EXPECT_FALSE(a.secrets->values.count(TeamStores::relayAccount(selection.folder)));
    EXPECT_FALSE(a.secrets->values.count(TeamStores::relayAccount(alone.folder)));

    // Bob was made administrator before Alice left, and his pass removes her.
    b.refreshNow(true);
    b.refreshNow(true);
    const TeamFolderState seen = b.state(*ofB);
    // The new role has to be given before the departure. A folder whose only owner has left would
    // have nobody able to remove members or invite.
    EXPECT_EQ(seen.me.role, TeamRole::owner);
    ASSERT_EQ(seen.head.members.size(), 1);
    EXPECT_EQ(seen.head.members[0].name, QStringLiteral("Bob"));
}

// --- Invitations and joining ----------------------------------------------------------------------

TEST(TeamControllerInvitations, AJoinAddsTheMemberAndGivesTheFolder)
{
    Rig rig;
    Computer a(rig.relay, rig.clock);
    const TeamSelection selection = a.createTeam(QStringLiteral("Ops"), QStringLiteral("Production"));
    Computer b(rig.relay, rig.clock);
    const TeamInvitation invitation = a.c->createInvitation(selection, std::nullopt);
    // The code as a person types it: lower case with a dash.
    QString typed = invitation.code.toLower();
    // The code has eight characters, so "ABCDEFGH" becomes "abcd-efgh". joinTeam has to undo both
    // the case and the dash, or the request would go to another box.
    typed.insert(4, QLatin1Char('-'));
    ASSERT_FALSE(b.run([&](auto done) { b.c->joinTeam(typed, QStringLiteral("Bob"), done); }));
    // The request stays pending until an answer is read; joinTeam succeeds as soon as the request
    // is sent.
    ASSERT_EQ(b.c->pendingJoins().size(), 1);
    // The same code again, from a link, is refused while the first request waits.
    EXPECT_EQ(teamErrorOf(b.run([&](auto done) {
                  // The code is taken out of the link before it is compared, so the typed form and
                  // the link count as the same code.
                  b.c->joinTeam(QStringLiteral("kolvenmark://equipe#") + invitation.code, QStringLiteral("Bob"), done);
              })),
              TeamError::Kind::alreadyRequested);

    // This poll does the owner's part: it reads the request, adds the member, marks the invitation
    // used and writes the answer.
    a.poll();
    EXPECT_TRUE(a.c->invitation(invitation.id)->used);
    EXPECT_EQ(a.c->invitation(invitation.id)->joinedName, QStringLiteral("Bob"));
    EXPECT_EQ(a.state(selection).head.members.size(), 2);

    // The joiner's poll reads that answer, records the team and the secret, and removes the
    // pending request.
    b.poll();
    EXPECT_TRUE(b.c->pendingJoins().isEmpty());
    ASSERT_EQ(b.c->teams().size(), 1);
    EXPECT_EQ(b.c->teams()[0].name, QStringLiteral("Ops"));
    const TeamSelection mine{b.c->teams()[0].id, selection.folder};
    EXPECT_EQ(b.state(mine).meta.name, QStringLiteral("Production"));
    EXPECT_TRUE(b.state(mine).ownerConfirmed);
    // The request and the answer are gone from the invitation box.
    EXPECT_TRUE(rig.relay.box(TeamInviteCode{invitation.code}.box().box)->names().isEmpty());
}

// One code, two requests, and a relay that refuses removals. Requests already answered therefore
// stay in the box, and the controller has to remember by itself that they are done.
TEST(TeamControllerInvitations, TwoPollsAnswerARequestOnceAndASecondRequestIsRefused)
{
    Rig rig;
    Computer a(rig.relay, rig.clock);
    const TeamSelection selection = a.createTeam(QStringLiteral("Ops"), QStringLiteral("Production"));
    Computer b(rig.relay, rig.clock);
    Computer c(rig.relay, rig.clock);
    const TeamInvitation invitation = a.c->createInvitation(selection, std::nullopt);
    ASSERT_FALSE(b.run([&](auto done) { b.c->joinTeam(invitation.code, QStringLiteral("Bob"), done); }));
    rig.clock.advance(1000);
    // The check for a code already asked for covers one computer's own requests, so another
    // computer can still send one with the same code.
    ASSERT_FALSE(c.run([&](auto done) { c.c->joinTeam(invitation.code, QStringLiteral("Chloé"), done); }));
    const auto box = rig.relay.box(TeamInviteCode{invitation.code}.box().box);
    // The answers are written, but the requests cannot be removed: the next poll sees them again.
    box->files->beforeCall = [](const QString& call) {
        // Throwing from the hook makes the call fail before it has any effect, so the request file
        // stays in the box.
        if (call.startsWith(QLatin1String("remove ")))
            throw RelayError(RelayError::Kind::server);
    };
    // Two polls at once: a pass and the short poll.
    bool first = false, second = false;
    // Neither call waits for the other, so the two meet in the same box. The results come back
    // through the callbacks, and the test goes on once both have ended.
    a.c->refreshNow(true, [&](std::exception_ptr) { first = true; });
    a.c->refreshInvitationsNow([&](std::exception_ptr) { second = true; });
    ASSERT_TRUE(waitUntil([&] { return first && second; }));
    // A third poll, after the other two, finds the same requests still there and must not answer
    // them again.
    a.poll();
    box->files->beforeCall = nullptr;
    // One answer per request, however many polls ran.
    int writes = 0;
    // The box records the calls of all the computers, so the two requests count as well. A fifth
    // write would be an answer given twice.
    for (const QString& call : box->files->calls)
        writes += call.startsWith(QLatin1String("write ")) ? 1 : 0;
    EXPECT_EQ(writes, 4);  // two requests, two answers
    // The code lets in one person only: the owner and one of the two.
    EXPECT_EQ(a.state(selection).head.members.size(), 2);

    b.poll();
    c.poll();
    // The box in memory gives no times, so either request may come first: one joins, one is told no.
    Computer& joined = b.c->teams().isEmpty() ? c : b;
    Computer& refused = b.c->teams().isEmpty() ? b : c;
    EXPECT_EQ(joined.c->teams().size(), 1);
    EXPECT_TRUE(refused.c->teams().isEmpty());
    ASSERT_EQ(refused.c->pendingJoins().size(), 1);
    EXPECT_TRUE(refused.c->pendingJoins()[0].refused);
}

// The member is added first and the answer written next. The test breaks the second step, which
// leaves someone who is in the folder and has not been told.
TEST(TeamControllerInvitations, AnAnswerThatFailsAfterTheAdditionIsWrittenAgainNotRefused)
{
    Rig rig;
    Computer a(rig.relay, rig.clock);
    const TeamSelection selection = a.createTeam(QStringLiteral("Ops"), QStringLiteral("Production"));
    Computer b(rig.relay, rig.clock);
    const TeamInvitation invitation = a.c->createInvitation(selection, std::nullopt);
    ASSERT_FALSE(b.run([&](auto done) { b.c->joinTeam(invitation.code, QStringLiteral("Bob"), done); }));
    const auto box = rig.relay.box(TeamInviteCode{invitation.code}.box().box);
    // The single failure is set on the invitation's box, where the answer goes. The addition is
    // written to the folder's own box and succeeds.
    box->failNextWrites = 1;
    a.poll();
    EXPECT_EQ(a.state(selection).head.members.size(), 2);
    // The invitation is used from here on. A poll that looked at nothing else would refuse the
    // very person it let in.
    EXPECT_TRUE(a.c->invitation(invitation.id)->used);
    b.poll();
    EXPECT_TRUE(b.c->teams().isEmpty());
    // No answer is not a refusal: the request goes on waiting.
    EXPECT_FALSE(b.c->pendingJoins()[0].refused);

    // The next poll answers with the folder, although the invitation is used now.
    a.poll();
    b.poll();
    ASSERT_EQ(b.c->teams().size(), 1);
    // Still two: the second answer comes without adding the member a second time.
    EXPECT_EQ(a.state(selection).head.members.size(), 2);
}

TEST(TeamControllerInvitations, AJoinWhoseSecretTheVaultRefusesWaitsForTheNextPoll)
{
    Rig rig;
    Computer a(rig.relay, rig.clock);
    const TeamSelection selection = a.createTeam(QStringLiteral("Ops"), QStringLiteral("Production"));
    Computer b(rig.relay, rig.clock);
    const TeamInvitation invitation = a.c->createInvitation(selection, std::nullopt);
    ASSERT_FALSE(b.run([&](auto done) { b.c->joinTeam(invitation.code, QStringLiteral("Bob"), done); }));
    a.poll();
    // Set after the request has been sent, so the failure meets the saving of the folder's secret
    // and not that of the request.
    b.secrets->failSave = true;
    b.poll();
    // The second poll fails like the first, yet a single notice is expected below: the same
    // failure is not announced at each poll.
    b.poll();
    // Nothing recorded that the next launch would lose, and the join is not marked refused.
    EXPECT_TRUE(b.c->teams().isEmpty());
    ASSERT_EQ(b.c->pendingJoins().size(), 1);
    EXPECT_FALSE(b.c->pendingJoins()[0].refused);
    EXPECT_EQ(b.notices().size(), 1);
    b.secrets->failSave = false;
    // The answer is still in the box after two failed attempts. Were it removed before the secret
    // was saved, this poll would find nothing.
    b.poll();
    ASSERT_EQ(b.c->teams().size(), 1);
    // The relaunch shows that the secret really reached the vault: the folder could not be read
    // from its box without it.
    b.relaunch();
    b.refreshNow(true);
    EXPECT_EQ(b.state(TeamSelection{b.c->teams()[0].id, selection.folder}).meta.name, QStringLiteral("Production"));
}

// Withdrawing means taking the request file off the relay; removing the local entry alone would
// let the owner add someone who had given up.
TEST(TeamControllerInvitations, DismissingAWaitingJoinWithdrawsTheRequest)
{
    Rig rig;
    Computer a(rig.relay, rig.clock);
    const TeamSelection selection = a.createTeam(QStringLiteral("Ops"), QStringLiteral("Production"));
    Computer b(rig.relay, rig.clock);
    const TeamInvitation invitation = a.c->createInvitation(selection, std::nullopt);
    ASSERT_FALSE(b.run([&](auto done) { b.c->joinTeam(invitation.code, QStringLiteral("Bob"), done); }));
    const auto box = rig.relay.box(TeamInviteCode{invitation.code}.box().box);
    ASSERT_EQ(box->names().size(), 1);
    // The callback is needed here: the file's absence may be checked only after the removal on the
    // relay has ended.
    b.run([&](auto done) { b.c->dismiss(b.c->pendingJoins()[0], done); });
    EXPECT_TRUE(box->names().isEmpty());
    a.poll();
    EXPECT_EQ(a.state(selection).head.members.size(), 1);
    // With no request to read, the code is not spent, and it can still serve until it expires.
    EXPECT_FALSE(a.c->invitation(invitation.id)->used);
}

TEST(TeamControllerInvitations, ExpiredAndDroppedInvitations)
{
    Rig rig;
    Computer a(rig.relay, rig.clock);
    const TeamSelection selection = a.createTeam(QStringLiteral("Ops"), QStringLiteral("Production"));
    Computer b(rig.relay, rig.clock);
    // The request arrives for a code exactly 300 s old. The owner answers with a refusal, so the
    // joiner is told instead of waiting until their own limit.
    const TeamInvitation invitation = joinTooLate(rig, a, selection, b);
    ASSERT_EQ(b.c->pendingJoins().size(), 1);
    EXPECT_TRUE(b.c->pendingJoins()[0].refused);
    EXPECT_EQ(a.state(selection).head.members.size(), 1);
    // Kept a day, dropped only once strictly past it.
    rig.clock.set(invitation.created.addSecs(TeamController::invitationKeptS));
    // Exactly at the limit the invitation is still there; the clock then moves by one millisecond
    // and the next pass drops it.
    a.refreshNow(true);
    EXPECT_TRUE(a.c->invitation(invitation.id).has_value());
    rig.clock.advance(1);
    a.refreshNow(true);
    EXPECT_FALSE(a.c->invitation(invitation.id).has_value());
}

TEST(TeamControllerInvitations, AnInvitationForAFolderAlreadyFollowedOnlyAddsANotice)
{
    Rig rig;
    Computer a(rig.relay, rig.clock);
    const TeamSelection selection = a.createTeam(QStringLiteral("Ops"), QStringLiteral("Production"));
    Computer b(rig.relay, rig.clock);
    ASSERT_TRUE(join(a, selection, b, QStringLiteral("Bob")).has_value());
    // A copy from before the second invitation, to show that the list is the same afterwards: no
    // second team holding the same folder.
    const QList<TeamConfig> teams = b.c->teams();
    // A second invitation of the same folder.
    rig.clock.advance(1000);
    const TeamInvitation again = a.c->createInvitation(selection, std::nullopt);
    ASSERT_FALSE(b.run([&](auto done) { b.c->joinTeam(again.code, QStringLiteral("Bob"), done); }));
    a.poll();
    b.poll();
    EXPECT_EQ(b.c->teams(), teams);
    ASSERT_EQ(b.notices().size(), 1);
    EXPECT_TRUE(b.notices()[0].contains(QStringLiteral("sur cet ordinateur")));
    // The accepted request has no use here, so it is marked refused and kept, where the user can
    // see and dismiss it.
    EXPECT_TRUE(b.c->pendingJoins()[0].refused);
}

// The folder is still in the joiner's team list but revoked. An acceptance for it must revive that
// entry, and not be turned away as already followed or open a second team.
TEST(TeamControllerInvitations, ARemovedMemberInvitedAgainComesBackInPlaceAfterARelaunch)
{
    Rig rig;
    Computer a(rig.relay, rig.clock);
    const TeamSelection selection = a.createTeam(QStringLiteral("Ops"), QStringLiteral("Production"));
    Computer b(rig.relay, rig.clock);
    const std::optional<TeamSelection> mine = join(a, selection, b, QStringLiteral("Bob"));
    ASSERT_TRUE(mine.has_value());
    ASSERT_FALSE(a.run([&](auto done) {
        a.c->removeMember(idOfState(b), selection,
                          [done](std::optional<TeamDepartureReport>, std::exception_ptr e) { done(e); });
    }));
    b.refreshNow(true);
    // The pass moves the folder to the revoked ones of the snapshot. This is known only from
    // reading the folder, so it is gone after a relaunch.
    ASSERT_EQ(b.c->snapshot(mine->team).revoked.size(), 1);

    // At the next launch the join poll runs before the folders are read: the acceptance waits for
    // the pass that tells the revoked folder from a followed one.
    b.relaunch();
    rig.clock.advance(1000);
    askToJoin(a, selection, b, QStringLiteral("Bob"));
    a.poll();
    EXPECT_EQ(a.state(selection).head.members.size(), 2);
    // At this moment the folder is merely listed, and nothing says yet whether it is open or
    // revoked. Judging now could refuse a valid acceptance, so it is left for later.
    b.poll();
    // value(0) gives a default entry when the list is empty, so this checks only that the request
    // was not refused.
    EXPECT_FALSE(b.c->pendingJoins().value(0).refused);
    // The pass finds the folder revoked; the poll after it can then take the waiting acceptance.
    b.refreshNow(true);
    b.poll();

    EXPECT_TRUE(b.c->pendingJoins().isEmpty());
    // No "already followed" notice was added on the way, which a decision taken too early would
    // have left behind.
    EXPECT_TRUE(b.notices().isEmpty());
    ASSERT_EQ(b.c->teams().size(), 1);
    EXPECT_EQ(b.c->teams()[0].id, mine->team) << "the folder keeps its team";
    EXPECT_EQ(b.c->teams()[0].folders, QStringList{selection.folder});
    EXPECT_TRUE(b.c->snapshot(mine->team).revoked.isEmpty());
    EXPECT_EQ(b.state(*mine).head.members.size(), 2);
    EXPECT_TRUE(b.state(*mine).ownerConfirmed);
}

// Follows the reason of a refused request through the places that show it, then checks the two
// ways its notice ends: the request is dismissed, or the folder is really joined again.
TEST(TeamControllerInvitations, ASetAsideAcceptanceSaysWhyAndItsNoticeLeavesWhenNoLongerTrue)
{
    Rig rig;
    Computer a(rig.relay, rig.clock);
    const TeamSelection selection = a.createTeam(QStringLiteral("Ops"), QStringLiteral("Production"));
    Computer b(rig.relay, rig.clock);
    ASSERT_TRUE(join(a, selection, b, QStringLiteral("Bob")).has_value());
    rig.clock.advance(1000);
    // The folder is still followed, so this acceptance brings nothing new and is set aside with a
    // reason.
    askToJoin(a, selection, b, QStringLiteral("Bob"));
    a.poll();
    b.poll();
    ASSERT_EQ(b.notices().size(), 1);
    ASSERT_EQ(b.c->pendingJoins().size(), 1);
    const TeamPendingJoin setAside = b.c->pendingJoins()[0];
    EXPECT_TRUE(setAside.refused);
    // The request carries the text of the notice itself, which lets the sheet, the sidebar and the
    // notice say the same thing.
    EXPECT_EQ(setAside.setAside, b.notices()[0]);
    // The sheet and the sidebar row tell what happened, not that the code was used; the reason is
    // kept with the request across launches.
    EXPECT_EQ(TeamSheetRules::setupFailure(std::nullopt, TeamJoinProgress::Kind::refused, &setAside), b.notices()[0]);
    EXPECT_EQ(TeamSidebarSectionRules::joinRow(setAside, rig.clock.now()).help, b.notices()[0]);
    b.relaunch();
    // The reason has to be stored with the request: after a relaunch it could no longer be told
    // from a code already used.
    EXPECT_EQ(b.c->pendingJoins().value(0).setAside, setAside.setAside);

    // Dismissing the request takes its notice with it.
    b.run([&](auto done) { b.c->dismiss(b.c->pendingJoins()[0], done); });
    EXPECT_TRUE(b.notices().isEmpty());

    // "Already followed" leaves once the folder is joined again after a removal.
    const TeamInvitation third = askToJoin(a, selection, b, QStringLiteral("Bob"));
    a.poll();
    b.poll();
    // The folder is followed again at this point, so the third request ends like the second, with
    // a new notice.
    ASSERT_EQ(b.notices().size(), 1);
    ASSERT_FALSE(a.run([&](auto done) {
        a.c->removeMember(idOfState(b), selection,
                          [done](std::optional<TeamDepartureReport>, std::exception_ptr e) { done(e); });
    }));
    // This pass has to come before the next poll: it marks the folder as revoked, so the
    // acceptance that follows is taken at once.
    b.refreshNow(true);
    rig.clock.advance(1000);
    askToJoin(a, selection, b, QStringLiteral("Bob"));
    a.poll();
    b.poll();
    EXPECT_TRUE(b.notices().isEmpty());
    ASSERT_EQ(b.c->pendingJoins().size(), 1) << "the refused request stays until dismissed";
    // The entry left is the one of the third code. The last request was accepted and has gone, and
    // took with it the notice that had become untrue.
    EXPECT_EQ(b.c->pendingJoins()[0].code, third.code);
    EXPECT_TRUE(b.c->snapshot(b.c->teams()[0].id).revoked.isEmpty());
}

// Two folders in one team, of which one is revoked. Taking it off has to leave the other folder,
// its secret and its journal as they were.
TEST(TeamControllerFolders, ARevokedFolderIsTakenOffThisComputerAlone)
{
    Rig rig;
    Computer a(rig.relay, rig.clock);
    const TeamSelection production = a.createTeam(QStringLiteral("Ops"), QStringLiteral("Production"));
    const TeamSelection recette = a.createFolder(production.team, QStringLiteral("Recette"));
    Computer b(rig.relay, rig.clock);
    const std::optional<TeamSelection> ofB = join(a, production, b, QStringLiteral("Bob"));
    ASSERT_TRUE(ofB.has_value());
    rig.clock.advance(1000);
    ASSERT_TRUE(join(a, recette, b, QStringLiteral("Bob")).has_value());
    const QString bob = idOfState(b);
    // Removes `b` from a folder and lets `b` read the result. An ASSERT that fails in here returns
    // from the lambda only, and the test goes on with the checks after the call.
    const auto remove = [&](const TeamSelection& from) {
        ASSERT_FALSE(a.run([&](auto done) {
            a.c->removeMember(bob, from, [done](std::optional<TeamDepartureReport>, std::exception_ptr e) { done(e); });
        }));
        b.refreshNow(true);
    };
    remove(production);
    ASSERT_EQ(b.c->snapshot(ofB->team).revoked.size(), 1);

    // An open folder is not taken off this way.
    b.c->forgetRevoked(TeamSelection{ofB->team, recette.folder});
    // The call does nothing for a folder that is still open. Leaving such a folder has to go
    // through leaveFolder, which tells the others.
    EXPECT_EQ(b.c->teams()[0].folders.size(), 2);

    b.c->forgetRevoked(*ofB);
    b.settle();
    ASSERT_EQ(b.c->teams().size(), 1);
    EXPECT_EQ(b.c->teams()[0].folders, QStringList{recette.folder});
    EXPECT_TRUE(b.c->snapshot(ofB->team).revoked.isEmpty());
    // The two secrets are stored under an account of their own per folder, and only the revoked
    // folder's is removed.
    EXPECT_FALSE(b.secrets->values.count(TeamStores::relayAccount(production.folder)));
    EXPECT_TRUE(b.secrets->values.count(TeamStores::relayAccount(recette.folder)));
    // A new pass must not bring the revoked folder back: it is no longer in the team list, so it
    // is not read.
    b.refreshNow(true);
    EXPECT_EQ(folderNames(b.c->snapshot(ofB->team)), QStringList{QStringLiteral("Recette")});
    EXPECT_TRUE(b.c->snapshot(ofB->team).revoked.isEmpty());
    // Nothing was written for the other folder: Bob is still in it and its journal says no leave.
    a.refreshNow(true);
    const TeamFolderState other = a.state(recette);
    // forgetRevoked works on this computer only. A departure written by mistake would have the
    // owner remove a member who is still in the other folder.
    EXPECT_TRUE(other.head.member(bob).has_value());
    EXPECT_TRUE(std::none_of(other.journal.begin(), other.journal.end(),
                             [](const TeamJournalEntry& e) { return e.payload.action == QLatin1String("leave"); }));

    // The last folder of a team takes the team with it.
    remove(recette);
    // With its last folder gone the team goes too, where the first call kept it for the folder
    // that remained.
    b.c->forgetRevoked(TeamSelection{ofB->team, recette.folder});
    EXPECT_TRUE(b.c->teams().isEmpty());
}

// --- Members and content ---------------------------------------------------------------------------

TEST(TeamControllerContent, SharedCredentialReachesTheOtherMemberAndRemovalListsIt)
{
    Rig rig;
    Computer a(rig.relay, rig.clock);
    const TeamSelection selection = a.createTeam(QStringLiteral("Ops"), QStringLiteral("Production"));
    Computer b(rig.relay, rig.clock);
    const std::optional<TeamSelection> mine = join(a, selection, b, QStringLiteral("Bob"));
    ASSERT_TRUE(mine.has_value());

    Credential credential = Credential::make();
    credential.name = QStringLiteral("root web");
    credential.username = QStringLiteral("root");
    ASSERT_FALSE(a.run(
        [&](auto done) { a.c->saveCredential(credential, SecretText(QStringLiteral("s3cret")), selection, done); }));
    Session session;
    session.id = QUuid::createUuid();
    session.name = QStringLiteral("web");
    session.host = QStringLiteral("web.example");
    // This is a folder of the sender's own arrangement. It must not reach the other members, and
    // the session read by `b` below has an empty one.
    session.folder = QStringLiteral("Perso");
    // The session refers to the credential by id, and login() follows that link. The credential is
    // saved first, so the reference already has its target.
    session.credentialID = credential.id;
    ASSERT_FALSE(a.run([&](auto done) { a.c->saveSession(session, selection, std::nullopt, done); }));
    // Bob gets connect and passwords, so a removal can list the password.
    ASSERT_FALSE(a.run([&](auto done) {
        a.c->setRights({QStringLiteral("connect"), QStringLiteral("passwords")}, idOfState(b), selection, done);
    }));

    b.refreshNow(true);
    const TeamFolderState seen = b.state(*mine);
    ASSERT_EQ(seen.sessions.size(), 1);
    EXPECT_EQ(seen.sessions[0].session.folder, QString());
    const auto login = b.c->login(seen.sessions[0], *mine);
    // Both levels are optional: the login may be missing, and a login may come without its
    // password. Both are needed before the text is read below.
    ASSERT_TRUE(login && login->second);
    EXPECT_EQ(login->second->utf8(), "s3cret");
    EXPECT_TRUE(b.c->sharedSessionIDs().contains(session.id));

    b.run([&](auto done) {
        b.c->record(QStringLiteral("connect"), session.id, QStringLiteral("web"), *mine);
        done(nullptr);
    });
    // record() does not tell when the entry has been written, so the clock is moved on by 1.5 s
    // before the other computer reads the journal.
    b.advance(1500);
    a.refreshNow(true);
    const QList<TeamJournalEntry> journal = a.state(selection).journal;
    EXPECT_TRUE(std::any_of(journal.begin(), journal.end(), [](const TeamJournalEntry& e) {
        return e.payload.action == QLatin1String("connect") && e.authorName == QLatin1String("Bob");
    }));

    std::optional<TeamDepartureReport> report;
    ASSERT_FALSE(a.run([&](auto done) {
        a.c->removeMember(idOfState(b), selection,
                          [&, done](std::optional<TeamDepartureReport> r, std::exception_ptr e) {
                              report = r;
                              done(e);
                          });
    }));
    // The removed member had the right to see passwords and may still know this one, so it stays
    // listed until it is changed.
    ASSERT_EQ(a.c->toChange(selection.folder).size(), 1);
    // Ids of items are written in lower case without braces here, while the team list uses
    // capitals; the comparison is on text, so the case counts.
    EXPECT_EQ(a.c->toChange(selection.folder)[0].credentialID, credential.id.toString(QUuid::WithoutBraces).toLower());
    b.refreshNow(true);
    ASSERT_EQ(b.c->snapshot(mine->team).revoked.size(), 1);
    // A new password clears the entry.
    ASSERT_FALSE(a.run(
        [&](auto done) { a.c->saveCredential(credential, SecretText(QStringLiteral("n0uveau")), selection, done); }));
    // The same credential id with a new password is what clears the entry.
    EXPECT_TRUE(a.c->toChange(selection.folder).isEmpty());
}

// Moves the folder in the middle of a write. The first attempt lands in the box that was left and
// has to be wiped there, then done again in the new one.
TEST(TeamControllerContent, AWriteDuringARotationIsCleanedUpAndRetriedOnce)
{
    Rig rig;
    Computer a(rig.relay, rig.clock);
    const TeamSelection selection = a.createTeam(QStringLiteral("Ops"), QStringLiteral("Production"));
    // Held from the start, because after the move the folder's state leads to the new box only.
    const auto oldBox = rig.relay.ofState(a.state(selection));
    int attempts = 0;
    QStringList firstWrites;
    const std::exception_ptr error = a.run([&](auto done) {
        a.c->write(
            selection,
            [&](const TeamVault& vault, const TeamFolderState& state, std::stop_token stop) {
                // run() returns only after `done` has been called, so the variables captured by
                // reference are still there when the operation runs.
                attempts += 1;
                if (attempts == 1) {
                    // Another administrator rotates the folder while this write runs.
                    TeamVault other(oldBox, *a.c->identity(), [&](const QByteArray& s) -> std::shared_ptr<TeamStorage> {
                        return rig.relay.ofSecret(s);
                    });
                    // The move starts from the same state the write was given, which makes that
                    // state out of date before the write begins.
                    other.publishMembers(state, state.head.members, state.head.removed, true, std::nullopt, {});
                    // Listed after the move, so the comparison gives the files of this write only
                    // and not those that the move itself put in or took out.
                    const QStringList before = oldBox->names();
                    const TeamFolderState stale =
                        vault.createSubfolder(QStringLiteral("Sous-dossier"), state, stop);
                    for (const QString& name : oldBox->names())
                        if (!before.contains(name))
                            firstWrites.append(name);
                    // The write into the old box succeeds and returns a state like any other.
                    // write() cannot rely on an exception to learn that the folder has moved.
                    return stale;
                }
                return vault.createSubfolder(QStringLiteral("Sous-dossier"), state, stop);
            },
            done);
    });
    EXPECT_FALSE(error);
    // One retry is enough, and there must be no more: the second attempt already runs against the
    // new box.
    EXPECT_EQ(attempts, 2);
    // Without this check the loop below would pass on an empty list.
    ASSERT_FALSE(firstWrites.isEmpty());
    for (const QString& name : firstWrites)
        EXPECT_FALSE(oldBox->has(name)) << name.toStdString();
    EXPECT_TRUE(a.state(selection).subfolders.contains(QStringLiteral("Sous-dossier")));
    // The state the controller keeps now leads to the new box; the next write would otherwise go
    // wrong in the same way.
    EXPECT_NE(rig.relay.ofState(a.state(selection)), oldBox);
}

// --- What the issue of a busy team showed ----------------------------------------------------------

TEST(TeamControllerMembers, WhatAMemberDidJustBeforeTheirRemovalStaysInTheJournal)
{
    Rig rig;
    Computer a(rig.relay, rig.clock);
    const TeamSelection selection = a.createTeam(QStringLiteral("Ops"), QStringLiteral("Production"));
    Computer b(rig.relay, rig.clock);
    const std::optional<TeamSelection> mine = join(a, selection, b, QStringLiteral("Bob"));
    ASSERT_TRUE(mine.has_value());
    // Both are up to date here. The administrator does not ask for another pass before the
    // removal, so the entry below is new to that computer.
    a.refreshNow(true);
    b.refreshNow(true);
    // Bob copies a password seconds before the administrator, who has not read the folder since,
    // removes him.
    rig.clock.advance(17'000);
    {
        // The entry is written through the vault itself, so it is on the relay at once with the
        // time of the clock, 17 s before the removal.
        auto [vault, state] = b.c->vault(*mine);
        vault.record(state, QStringLiteral("reveal"), QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"),
                     QStringLiteral("routeur"));
    }
    rig.clock.advance(17'000);
    ASSERT_FALSE(a.run([&](auto done) {
        a.c->removeMember(idOfState(b), selection,
                          [done](std::optional<TeamDepartureReport>, std::exception_ptr e) { done(e); });
    }));
    a.refreshNow(true);
    const TeamFolderState state = a.state(selection);
    // The state lists here the entries it set aside as later than their author's departure. The
    // names found are printed if the check fails.
    EXPECT_TRUE(state.ignoredAfterDeparture.isEmpty()) << state.ignoredAfterDeparture.join(' ').toStdString();
    EXPECT_TRUE(std::any_of(state.journal.begin(), state.journal.end(), [](const TeamJournalEntry& e) {
        return e.payload.action == QLatin1String("reveal") && e.authorName == QLatin1String("Bob");
    }));
    // The removal itself has to be in the journal next to the earlier entry, so neither was
    // written at the expense of the other.
    EXPECT_TRUE(std::any_of(state.journal.begin(), state.journal.end(), [](const TeamJournalEntry& e) {
        return e.payload.action == QLatin1String("member-remove") && e.payload.targetName == QLatin1String("Bob");
    }));
}

TEST(TeamControllerTiming, APassingFailureIsTriedAgainWithinSeconds)
{
    Rig rig;
    Computer a(rig.relay, rig.clock);
    const TeamSelection selection = a.createTeam(QStringLiteral("Ops"), QStringLiteral("Production"));
    const auto box = rig.relay.ofState(a.state(selection));
    // The relay misses one listing; another member renames the folder meanwhile.
    box->failNextLists = 1;
    // One failure puts the folder in the "retrying" state, with a back-off of 240 s that the short
    // retry below must not wait for.
    a.refreshNow(true);
    ASSERT_TRUE(a.c->snapshot(selection.team).retrying);
    {
        auto [vault, state] = a.c->vault(selection);
        vault.renameSharedFolder(QStringLiteral("Production 2"), state);
    }
    // Counted after the rename, which may list the box on its own account.
    const int lists = box->lists;
    // Well before the 30-second tick and the back-off of 4 minutes, the folder is read again.
    a.advance(TeamController::passingRetryMs);
    EXPECT_GT(box->lists, lists);
    EXPECT_FALSE(a.c->snapshot(selection.team).retrying);
    EXPECT_FALSE(a.c->snapshot(selection.team).error.has_value());
    EXPECT_EQ(a.state(selection).meta.name, QStringLiteral("Production 2"));
    // The retry that succeeds also clears the back-off, so the next regular pass reads the folder
    // as usual.
    EXPECT_EQ(a.c->backoff(selection.folder), RelayBackoff{});
}

// The relay stops answering for a minute just before a member's 30-second tick. The retries meanwhile
// do not lengthen the wait: the member reads the administrator's change within a minute of the
// relay's return, without an error shown.
TEST(TeamControllerTiming, AfterAnOutageOfAMinuteAMemberSeesAChangeWithinAMinuteOfTheRelaysReturn)
{
    Rig rig;
    Computer a(rig.relay, rig.clock);
    const TeamSelection selection = a.createTeam(QStringLiteral("Ops"), QStringLiteral("Production"));
    Computer b(rig.relay, rig.clock);
    const std::optional<TeamSelection> mine = join(a, selection, b, QStringLiteral("Bob"));
    ASSERT_TRUE(mine.has_value());
    b.c->start();
    b.settle();
    const auto box = rig.relay.ofState(a.state(selection));
    // Far more than the listings of one minute, so the relay stays silent until the count is set
    // back to zero.
    box->failNextLists = 1'000'000;
    for (int second = 0; second < 60; ++second)
        b.advance(1000);
    box->failNextLists = 0;
    ASSERT_TRUE(b.c->backoff(mine->folder).has_value());
    // Several retries failed during the minute but they count as one failure. Counted singly, the
    // second would already show an error and double the wait, and the return of the relay would be
    // noticed late.
    EXPECT_EQ(b.c->backoff(mine->folder)->failures, 1);
    {
        auto [vault, state] = a.c->vault(selection);
        vault.renameSharedFolder(QStringLiteral("Production 2"), state);
    }
    // One second at a time, at most 60 times, and it stops as soon as the new name is seen. The
    // check after the loop tells success from time running out.
    for (int second = 0; second < 60 && b.state(*mine).meta.name != QLatin1String("Production 2"); ++second)
        b.advance(1000);
    EXPECT_EQ(b.state(*mine).meta.name, QStringLiteral("Production 2"));
    EXPECT_FALSE(b.c->snapshot(mine->team).error.has_value());
    EXPECT_FALSE(b.c->snapshot(mine->team).retrying);
    EXPECT_EQ(b.c->backoff(mine->folder), RelayBackoff{});
}

// After two failures the folder waits out its back-off under a warning; then the relay takes a
// write of this computer: the wait and the warning end with it, and the next tick reads the folder.
TEST(TeamControllerTiming, ASuccessfulWriteEndsTheFoldersBackOffAndItsWarning)
{
    Rig rig;
    Computer a(rig.relay, rig.clock);
    const TeamSelection selection = a.createTeam(QStringLiteral("Ops"), QStringLiteral("Production"));
    const auto box = rig.relay.ofState(a.state(selection));
    box->failNextLists = 2;
    a.refreshNow(true);
    // The second failure in a row gives the error and a wait of 480 s. The clock does not move
    // again in this test, so nothing below can be due to the wait running out.
    a.refreshNow(true);
    ASSERT_TRUE(a.c->snapshot(selection.team).error.has_value());
    Credential credential = Credential::make();
    credential.name = QStringLiteral("routeur");
    // A write the user asks for is not held back by the back-off, which concerns the passes only.
    ASSERT_FALSE(a.run(
        [&](auto done) { a.c->saveCredential(credential, SecretText(QStringLiteral("s3cret")), selection, done); }));
    EXPECT_FALSE(a.c->snapshot(selection.team).error.has_value());
    EXPECT_FALSE(a.c->snapshot(selection.team).retrying);
    EXPECT_EQ(a.c->backoff(selection.folder), RelayBackoff{});
    const int lists = box->lists;
    // A pass that is not forced skips a folder in back-off, so a further listing here proves that
    // the wait has ended.
    a.refreshNow(false);
    EXPECT_GT(box->lists, lists);
}

// Selecting a folder sits between the two kinds of pass: it goes past the back-off as a forced one
// does, but it keeps to its own spacing.
TEST(TeamControllerTiming, SelectingAFolderTriesItAtOnceDuringItsBackOff)
{
    Rig rig;
    Computer a(rig.relay, rig.clock);
    const TeamSelection selection = a.createTeam(QStringLiteral("Ops"), QStringLiteral("Production"));
    const auto box = rig.relay.ofState(a.state(selection));
    box->failNextLists = 2;
    a.refreshNow(true);
    a.refreshNow(true);
    ASSERT_TRUE(a.c->snapshot(selection.team).error.has_value());
    ASSERT_TRUE(a.c->backoff(selection.folder)->retryAt.has_value());
    // The relay is back; the user looks at the folder long before the back-off ends.
    a.advance(TeamController::selectionSpacingMs);
    // Five seconds have passed of a wait of 480 s, so a plain pass would not read the folder yet.
    // The count is taken just before the selection.
    const int lists = box->lists;
    a.c->refreshOnSelection();
    a.settle();
    EXPECT_EQ(box->lists, lists + 1);
    EXPECT_FALSE(a.c->snapshot(selection.team).error.has_value());
    EXPECT_EQ(a.c->backoff(selection.folder), RelayBackoff{});
}

// Two members change the same credential from the same version. The one who saves second must be
// told, because taking the later version silently would lose the first one's work.
TEST(TeamControllerContent, TwoEditsOfOneCredentialAtOnceLoseNothingWithoutAWord)
{
    Rig rig;
    Computer a(rig.relay, rig.clock);
    const TeamSelection selection = a.createTeam(QStringLiteral("Ops"), QStringLiteral("Production"));
    Computer b(rig.relay, rig.clock);
    const std::optional<TeamSelection> mine = join(a, selection, b, QStringLiteral("Bob"));
    ASSERT_TRUE(mine.has_value());
    // The "edit" right is needed: without it the second save could be refused for want of rights,
    // and not for the conflict this test is about.
    ASSERT_FALSE(a.run([&](auto done) {
        a.c->setRights({QStringLiteral("connect"), QStringLiteral("passwords"), QStringLiteral("edit")}, idOfState(b),
                       selection, done);
    }));
    Credential credential = Credential::make();
    credential.name = QStringLiteral("routeur");
    credential.username = QStringLiteral("admin");
    ASSERT_FALSE(a.run(
        [&](auto done) { a.c->saveCredential(credential, SecretText(QStringLiteral("d'origine")), selection, done); }));
    a.refreshNow(true);
    b.refreshNow(true);
    // What a member sees of the credential, as name and password together, so that a mixture of
    // the two edits would show. The pair is empty if the credential is not in the folder.
    const auto shown = [&](Computer& who, const TeamSelection& where) {
        for (const TeamCredentialItem& item : who.state(where).credentials)
            if (item.credential.id == credential.id)
                return std::pair{item.credential.username, item.password.toString()};
        return std::pair{QString(), QString()};
    };
    // Saves a changed copy of the credential and gives the kind of error, or nothing on success.
    // `from` is the version on which the edit began, and the conflict is judged against it.
    const auto save = [&](Computer& who, const TeamSelection& where, const QString& user, const QString& password,
                          std::optional<qint64> from) {
        Credential edited = credential;
        edited.username = user;
        return teamErrorOf(
            who.run([&](auto done) { who.c->saveCredential(edited, SecretText(password), where, done, from); }));
    };
    // Both open the credential on the same version.
    const std::optional<qint64> aliceFrom = a.c->credentialVersion(credential.id, selection);
    const std::optional<qint64> bobFrom = b.c->credentialVersion(credential.id, *mine);
    ASSERT_TRUE(aliceFrom.has_value());
    // Equal versions make this a true conflict: neither edit is based on the other.
    ASSERT_EQ(aliceFrom, bobFrom);

    // Alice saves first; Bob, who has not read the folder since, a moment later: his save is
    // refused and he is told, whichever of the two versions a reader would have taken.
    rig.clock.advance(1000);
    EXPECT_EQ(save(a, selection, QStringLiteral("alice"), QStringLiteral("de-alice"), aliceFrom), std::nullopt);
    rig.clock.advance(1000);
    // This computer still holds the version it began with, so its own state shows no conflict. The
    // other save has to be found on the relay.
    EXPECT_EQ(save(b, *mine, QStringLiteral("bob"), QStringLiteral("de-bob"), bobFrom), TeamError::Kind::editedMeanwhile);
    a.refreshNow(true);
    EXPECT_EQ(shown(a, selection), (std::pair{QStringLiteral("alice"), QStringLiteral("de-alice")}));
    // Bob's computer read the folder again: it shows Alice's version, and nothing of Bob's stayed.
    EXPECT_EQ(shown(b, *mine), (std::pair{QStringLiteral("alice"), QStringLiteral("de-alice")}));
    // The refused version must be gone from the relay as well. Left there, it could be picked
    // later by a reader who compares the versions.
    const QString bob = idOfState(b);
    for (const TeamItemVersion& version :
         a.state(selection).itemVersions[TeamItemBody::idText(credential.id)])
        EXPECT_NE(version.author, bob) << version.name.toStdString();

    // Still on the version his edit began from, a second try is refused before anything is written.
    const QStringList names = rig.relay.ofState(a.state(selection))->names();
    // This time the folder has been read again, so the conflict is already visible locally. The
    // list of files is the same before and after: nothing was written and then removed.
    EXPECT_EQ(save(b, *mine, QStringLiteral("bob"), QStringLiteral("de-bob"), bobFrom), TeamError::Kind::editedMeanwhile);
    EXPECT_EQ(rig.relay.ofState(a.state(selection))->names(), names);

    // Saving again from the version now shown replaces Alice's, knowingly.
    rig.clock.advance(1000);
    // The same content is accepted once it starts from the version now shown. The check is on the
    // starting version, not on who saves or what.
    EXPECT_EQ(save(b, *mine, QStringLiteral("bob"), QStringLiteral("de-bob"), b.c->credentialVersion(credential.id, *mine)),
              std::nullopt);
    a.refreshNow(true);
    EXPECT_EQ(shown(a, selection), (std::pair{QStringLiteral("bob"), QStringLiteral("de-bob")}));
}

TEST(TeamControllerInvitations, ARefusalRowGoesOnceTheNextCodeLetsThePersonIn)
{
    Rig rig;
    Computer a(rig.relay, rig.clock);
    const TeamSelection selection = a.createTeam(QStringLiteral("Ops"), QStringLiteral("Production"));
    Computer b(rig.relay, rig.clock);
    // Only the refused request left on `b` matters here, so the invitation returned is not kept.
    joinTooLate(rig, a, selection, b);
    ASSERT_EQ(b.c->pendingJoins().size(), 1);
    ASSERT_TRUE(b.c->pendingJoins()[0].refused);
    // The next code lets Bob in: "Ce code a déjà servi…" is no longer true of anything.
    rig.clock.advance(1000);
    ASSERT_TRUE(join(a, selection, b, QStringLiteral("Bob")).has_value());
    // Both entries are gone, the one just accepted and the older refusal. A request set aside as
    // already followed is different: it stays until dismissed.
    EXPECT_TRUE(b.c->pendingJoins().isEmpty());
    b.relaunch();
    // The removal has to be stored as well, or the old refusal would come back at the next launch.
    EXPECT_TRUE(b.c->pendingJoins().isEmpty());
}

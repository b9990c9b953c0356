// A key change retires the box the folder left, on the real relay server: Bob, an administrator
// Alice removed, keeps the old box's token, but the relay refuses every change he tries there, so
// the way to the new box stays and Chloé, whose computer missed the removal, writes only where the
// folder is now. Bob's own program never reads himself back in, not even from a relay put back
// from a backup taken before his removal.
#include "TeamControllerHelpers.h"
#include "TeamRelayComputers.h"

#include "peers/FakeRelay.h"
#include "peers/RelayServerPeer.h"
#include "relay/RelayTeamStorage.h"
#include "team/TeamInvitationFiles.h"
#include "team/TeamInviteCode.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kol;
using namespace kol::test;

namespace {

QString memberID(Computer& computer) { return hexString(computer.c->identity()->publicIdentity().memberID()); }

QString headName(const TeamFolderState& state) { return hexString(state.headHash.first(16)) + QStringLiteral(".kolteam"); }

Credential named(const QString& name)
{
    Credential made = Credential::make();
    made.name = name;
    made.username = QStringLiteral("root");
    return made;
}

std::string whatOf(std::exception_ptr error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

// The relay's code of a refusal; empty when the call went through or failed otherwise.
template <typename Call>
QString refusalOf(Call call)
{
    try {
        call();
    } catch (const TeamRelayError& error) {
        return error.code();
    } catch (...) {
        return QStringLiteral("another error");
    }
    return {};
}

// A relay box as is, except that the first retirement asked of it first runs `before`: what a
// removed member writes in the old box between the key change and its retirement.
class RetiredLate final : public TeamStorage, public RetirableBox {
public:
    RetiredLate(std::shared_ptr<TeamStorage> inner, std::shared_ptr<std::function<void()>> before)
        : inner_(std::move(inner)), before_(std::move(before))
    {
    }
    QList<SyncRemoteFile> listFiles(std::stop_token stop) override { return inner_->listFiles(stop); }
    QByteArray read(const QString& name, std::stop_token stop) override { return inner_->read(name, stop); }
    void write(const QByteArray& data, const QString& name, std::stop_token stop) override
    {
        inner_->write(data, name, stop);
    }
    void remove(const QString& name, std::stop_token stop) override { inner_->remove(name, stop); }
    void maintain(std::stop_token stop) override { inner_->maintain(stop); }
    int readsAtOnce() const override { return inner_->readsAtOnce(); }
    RetirableBox* retirable() override { return inner_->retirable() ? this : nullptr; }
    QString boxID() const override { return inner_->retirable()->boxID(); }
    bool seal(const QList<QByteArray>& keepers, std::stop_token stop) override
    {
        return inner_->retirable()->seal(keepers, stop);
    }
    void retire(const QByteArray& signature, std::stop_token stop) override
    {
        if (const std::function<void()> before = std::exchange(*before_, {}))
            before();
        inner_->retirable()->retire(signature, stop);
    }
    bool isRetired() const override { return inner_->retirable()->isRetired(); }

private:
    std::shared_ptr<TeamStorage> inner_;
    std::shared_ptr<std::function<void()>> before_;
};

class TeamRetiredBox : public ::testing::Test {
protected:
    explicit TeamRetiredBox(RelayPeer& peer = RelayServerPeer::shared()) : relay(peer) {}

    RelayPeer& relay;
    ManualClock clock;
    std::unique_ptr<TeamRelayHub> bobsHub;
    std::unique_ptr<Computer> a, b, c;
    TeamSelection ofA, ofB, ofC;
    Credential root = named(QStringLiteral("root web"));

    std::unique_ptr<TeamRelayHub> newHub() { return relayHub(relay); }
    // Runs once, just before Alice's next retirement of a box reaches the relay.
    std::shared_ptr<std::function<void()>> beforeRetire = std::make_shared<std::function<void()>>();
    // `retiresLate`: the boxes are seen through RetiredLate, which keeps no copy of them.
    std::unique_ptr<Computer> computer(bool retiresLate = false)
    {
        if (!retiresLate)
            return relayComputer(relay, clock);
        return relayComputer(relay, clock, [before = beforeRetire](std::shared_ptr<TeamStorage> box) -> std::shared_ptr<TeamStorage> {
            return std::make_shared<RetiredLate>(std::move(box), before);
        });
    }
    // Bob's own raw client of the box a state names, past his program, with the token he kept.
    std::shared_ptr<TeamStorage> bobsBox(const TeamFolderState& state)
    {
        return bobsHub->storage(*TeamCrypto::relayAddress(*bytesFromHex(state.head.relay)));
    }
    QStringList namesOnRelay(const TeamFolderState& state)
    {
        QStringList names;
        for (const SyncRemoteFile& file : bobsBox(state)->listFiles())
            names.append(file.name);
        return names;
    }
    std::optional<QString> passwordSeenBy(Computer& computer, const TeamSelection& selection, const Credential& which)
    {
        const std::optional<TeamFolderState> state = computer.c->folder(selection);
        if (!state)
            return std::nullopt;
        for (const TeamCredentialItem& item : state->credentials)
            if (item.credential.id == which.id)
                return QString::fromStdString(item.password.utf8());
        return std::nullopt;
    }
    bool isRevoked(Computer& computer, const TeamSelection& selection)
    {
        const TeamSnapshot snapshot = computer.c->snapshot(selection.team);
        return std::any_of(snapshot.revoked.begin(), snapshot.revoked.end(),
                           [&](const TeamSnapshot::Revoked& r) { return r.id == selection.folder; });
    }
    void save(Computer& who, const TeamSelection& selection, const Credential& which, const QString& password)
    {
        ASSERT_FALSE(who.run([&](auto done) { who.c->saveCredential(which, SecretText(password), selection, done); }));
    }
    void refreshAll()
    {
        a->refreshNow();
        b->refreshNow();
        c->refreshNow();
    }
    // Alice's folder with a password; Bob, whom she made an administrator (an owner beside her), and
    // Chloé, who may add and change its content.
    void SetUp() override
    {
        bobsHub = newHub();
        a = computer(true);
        b = computer();
        c = computer();
        a->c->ensureIdentity(QStringLiteral("Alice"));
        ofA = a->createTeam(QStringLiteral("Ops"), QStringLiteral("Production"));
        ofB = join(*a, ofA, *b, QStringLiteral("Bob")).value_or(TeamSelection{});
        ofC = join(*a, ofA, *c, QStringLiteral("Chloé")).value_or(TeamSelection{});
        ASSERT_FALSE(ofB.folder.isEmpty());
        ASSERT_FALSE(ofC.folder.isEmpty());
        ASSERT_FALSE(a->run([&](auto done) { a->c->makeAdministrator(memberID(*b), ofA, done); }));
        ASSERT_FALSE(a->run([&](auto done) { a->c->setRights(TeamRights::content(), memberID(*c), ofA, done); }));
        save(*a, ofA, root, QStringLiteral("s3cret"));
        refreshAll();
        ASSERT_EQ(b->state(ofB).me.role, TeamRole::owner);
    }
    // Alice removes Bob; the folder moves to a new box. Returns the state she verified.
    TeamFolderState removeBob()
    {
        const TeamFolderState before = a->state(ofA);
        EXPECT_FALSE(a->run([&](auto done) {
            a->c->removeMember(memberID(*b), ofA,
                               [done](std::optional<TeamDepartureReport>, std::exception_ptr e) { done(e); });
        }));
        const TeamFolderState verified = a->state(ofA);
        EXPECT_NE(verified.head.relay, before.head.relay);
        return verified;
    }
};

} // namespace

// Chloé's application was closed while Alice removed Bob. Bob, with the old box's token, tries to
// delete the way to the new box, to write over it and to add a file: the relay refuses each. Then
// Chloé starts and adds "VPN": it lands in the new box, which Bob cannot read, and his own program
// shows the folder as left.
TEST_F(TeamRetiredBox, TheRemovedMemberChangesNothingInTheOldBoxAndMissesWhatIsWrittenAfter)
{
    const TeamFolderState old = c->state(ofC);
    const TeamFolderState verified = removeBob();
    const QString pointer = headName(verified);
    const QStringList oldNames = namesOnRelay(old);
    ASSERT_TRUE(oldNames.contains(pointer));
    const QByteArray pointerBytes = bobsBox(old)->read(pointer);
    const QByteArray someFile = bobsBox(old)->read(oldNames.first());

    const auto box = bobsBox(old);
    struct Attempt {
        const char* what;
        std::function<void()> call;
    };
    const QList<Attempt> attempts{
        {"deleting the way to the new box", [&] { box->remove(pointer); }},
        {"writing over it", [&] { box->write(someFile, pointer); }},
        {"adding a file", [&] { box->write(pointerBytes, QString(32, QLatin1Char('e')) + QStringLiteral(".kolteam")); }},
        {"deleting another file", [&] { box->remove(oldNames.first() == pointer ? oldNames.last() : oldNames.first()); }},
    };
    for (const Attempt& attempt : attempts) {
        SCOPED_TRACE(attempt.what);
        EXPECT_EQ(refusalOf(attempt.call), QStringLiteral("box_retired"));
    }
    EXPECT_EQ(namesOnRelay(old), oldNames);
    EXPECT_EQ(bobsBox(old)->read(pointer), pointerBytes);

    // Chloé, who still lists Bob, adds a password: it goes to the folder's new box only.
    const Credential vpn = named(QStringLiteral("VPN"));
    save(*c, ofC, vpn, QStringLiteral("vpn-pass"));
    const TeamFolderState seen = c->state(ofC);
    EXPECT_EQ(seen.head.relay, verified.head.relay);
    EXPECT_FALSE(seen.head.member(memberID(*b)).has_value());
    EXPECT_EQ(namesOnRelay(old), oldNames);

    b->refreshNow();
    EXPECT_FALSE(b->c->folder(ofB).has_value());
    EXPECT_TRUE(isRevoked(*b, ofB));
    EXPECT_EQ(passwordSeenBy(*b, ofB, vpn), std::nullopt);
    a->refreshNow();
    EXPECT_EQ(passwordSeenBy(*a, ofA, vpn), QStringLiteral("vpn-pass"));
    EXPECT_EQ(passwordSeenBy(*a, ofA, root), QStringLiteral("s3cret"));
}

// Chloé's check before her write still finds the folder where it was; the key change comes while
// she writes. The relay refuses her write in the retired box, and she writes again in the new one.
TEST_F(TeamRetiredBox, AWriterToldTheBoxIsRetiredWritesWhereTheFolderIsNow)
{
    const TeamFolderState old = c->state(ofC);
    const QStringList oldNames = namesOnRelay(old);
    const std::pair<TeamVault, TeamFolderState> alices = a->c->vault(ofA);
    const QString bob = memberID(*b);
    int steps = 0;
    const Credential vpn = named(QStringLiteral("VPN"));
    const std::exception_ptr error = c->run([&](auto done) {
        c->c->write(
            ofC,
            [&](const TeamVault& mine, const TeamFolderState& now, std::stop_token stop) {
                // Alice removes Bob meanwhile, from her own computer.
                if (steps++ == 0)
                    alices.first.removeMember(bob, alices.second, stop);
                JSONValue data = JSONValue::fromJson(vpn.toJson());
                (*data.object())["password"] = JSONValue(std::string("vpn-pass"));
                return mine.put(QStringLiteral("credential"), vpn.id, data, now, vpn.name, std::nullopt, stop);
            },
            done);
    });
    ASSERT_FALSE(error) << whatOf(error);
    EXPECT_EQ(steps, 2);
    const TeamFolderState seen = c->state(ofC);
    EXPECT_NE(seen.head.relay, old.head.relay);
    EXPECT_FALSE(seen.head.member(bob).has_value());
    EXPECT_EQ(passwordSeenBy(*c, ofC, vpn), QStringLiteral("vpn-pass"));
    // The old box gained the way to the new one, and no item.
    const auto box = bobsBox(old);
    for (const QString& name : namesOnRelay(old))
        if (!oldNames.contains(name)) {
            SCOPED_TRACE(qPrintable(name));
            EXPECT_NE(TeamFileCodec::parse(box->read(name)).kind, quint8(TeamFileKind::item));
        }
    EXPECT_EQ(refusalOf([&] { box->remove(headName(seen)); }), QStringLiteral("box_retired"));
}

namespace {

bool tellsLeftBox(const TeamFolderState& state)
{
    return std::any_of(state.issues.begin(), state.issues.end(),
                       [](const TeamIssue& issue) { return issue.code == TeamIssue::Code::leftBox; });
}

} // namespace

// Bob, removed, watches the old box: before Alice's retirement of it reaches the relay, he deletes
// the way to the new box and, with his own keys, signs two lists there and plants a password.
// Then the box is retired with his writes in it. Chloé's application was closed all along: once
// it starts, the relay says the box is retired, so what she finds there beyond what she verified
// is no verdict. She keeps the folder as she verified it, also after a restart, and Alice's next
// invitation brings her to the new box, without Bob.
TEST_F(TeamRetiredBox, ListsARemovedAdministratorSignedBeforeTheBoxWasRetiredNeverRaiseTheFloor)
{
    const TeamFolderState old = c->state(ofC);
    const QStringList oldNames = namesOnRelay(old);
    const std::pair<TeamVault, TeamFolderState> bobs = b->c->vault(ofB);
    const Credential planted = named(QStringLiteral("Piège"));
    TeamFolderState forked;
    *beforeRetire = [&] {
        const auto box = bobsBox(old);
        for (const SyncRemoteFile& file : box->listFiles())
            if (!oldNames.contains(file.name))
                box->remove(file.name);
        forked = bobs.first.publishMembers(bobs.second, bobs.second.head.members, bobs.second.head.removed, false,
                                           std::nullopt, {});
        forked = bobs.first.publishMembers(forked, forked.head.members, forked.head.removed, false, std::nullopt, {});
        JSONValue data = JSONValue::fromJson(planted.toJson());
        (*data.object())["password"] = JSONValue(std::string("à-moi"));
        forked = bobs.first.put(QStringLiteral("credential"), planted.id, data, forked, planted.name);
    };
    const TeamFolderState verified = removeBob();
    ASSERT_FALSE(*beforeRetire);
    ASSERT_EQ(forked.head.version, verified.head.version + 1);
    ASSERT_FALSE(namesOnRelay(old).contains(headName(verified)));
    ASSERT_EQ(refusalOf([&] { bobsBox(old)->remove(oldNames.first()); }), QStringLiteral("box_retired"));
    a->refreshNow();

    for (int launch = 0; launch < 2; ++launch) {
        SCOPED_TRACE(launch == 0 ? "at its start" : "after a restart");
        if (launch == 1)
            c->relaunch();
        c->refreshNow();
        const TeamFolderState seen = c->state(ofC);
        EXPECT_EQ(seen.head.version, old.head.version);
        EXPECT_EQ(seen.head.relay, old.head.relay);
        EXPECT_EQ(passwordSeenBy(*c, ofC, planted), std::nullopt);
        EXPECT_EQ(passwordSeenBy(*c, ofC, root), QStringLiteral("s3cret"));
        EXPECT_TRUE(tellsLeftBox(seen));
    }

    ASSERT_TRUE(join(*a, ofA, *c, QStringLiteral("Chloé")).has_value());
    c->refreshNow();
    const TeamFolderState back = c->state(ofC);
    EXPECT_EQ(back.head.relay, verified.head.relay);
    EXPECT_FALSE(back.head.member(memberID(*b)).has_value());
    EXPECT_FALSE(tellsLeftBox(back));
    EXPECT_EQ(passwordSeenBy(*c, ofC, planted), std::nullopt);
    save(*a, ofA, root, QStringLiteral("après"));
    c->refreshNow();
    EXPECT_EQ(passwordSeenBy(*c, ofC, root), QStringLiteral("après"));
}

// In the same moment Bob removes Chloé in the old box, to a box of his own. Chloé's program tells
// her she was removed, but that removal, read in a retired box, does not lift her floor past what
// she verified: Alice's invitation brings her back to the genuine folder rather than leaving her
// out for good.
TEST_F(TeamRetiredBox, ARemovalReadInARetiredBoxLeavesTheWayBackThroughAnInvitation)
{
    const TeamFolderState old = c->state(ofC);
    const QStringList oldNames = namesOnRelay(old);
    const std::pair<TeamVault, TeamFolderState> bobs = b->c->vault(ofB);
    const QString chloe = memberID(*c);
    *beforeRetire = [&] {
        const auto box = bobsBox(old);
        for (const SyncRemoteFile& file : box->listFiles())
            if (!oldNames.contains(file.name))
                box->remove(file.name);
        bobs.first.removeMember(chloe, bobs.second);
    };
    const TeamFolderState verified = removeBob();
    ASSERT_FALSE(*beforeRetire);
    ASSERT_EQ(refusalOf([&] { bobsBox(old)->remove(oldNames.first()); }), QStringLiteral("box_retired"));

    c->refreshNow();
    EXPECT_FALSE(c->c->folder(ofC).has_value());
    EXPECT_TRUE(isRevoked(*c, ofC));

    ASSERT_TRUE(join(*a, ofA, *c, QStringLiteral("Chloé")).has_value());
    for (int launch = 0; launch < 2; ++launch) {
        SCOPED_TRACE(launch == 0 ? "once invited again" : "after a restart");
        if (launch == 1)
            c->relaunch();
        c->refreshNow();
        ASSERT_TRUE(c->c->folder(ofC).has_value());
        EXPECT_FALSE(isRevoked(*c, ofC));
        const TeamFolderState seen = c->state(ofC);
        EXPECT_EQ(seen.head.relay, verified.head.relay);
        EXPECT_TRUE(seen.head.member(chloe).has_value());
        EXPECT_FALSE(seen.head.member(memberID(*b)).has_value());
        EXPECT_EQ(passwordSeenBy(*c, ofC, root), QStringLiteral("s3cret"));
    }
}

// A relay with a store of its own, which the operator puts back from a backup.
class TeamRetiredBoxRestored : public TeamRetiredBox {
protected:
    TeamRetiredBoxRestored() : TeamRetiredBox(ownServer()), server(ownServer()) {}
    static RelayServerPeer& ownServer()
    {
        static RelayServerPeer server;
        return server;
    }
    RelayServerPeer& server;
    QTemporaryDir backup;

    void copyStore(const QStringList& from, const QString& to)
    {
        for (const QString& file : from)
            ASSERT_TRUE(QFile::copy(file, to + QLatin1Char('/') + QFileInfo(file).fileName())) << qPrintable(file);
    }
    void takeBackup()
    {
        server.kill9();
        copyStore(server.storeFiles(), backup.path());
        server.restart();
    }
    void restoreBackup()
    {
        server.kill9();
        const QString data = QFileInfo(server.databaseFile()).absolutePath();
        for (const QString& file : server.storeFiles())
            ASSERT_TRUE(QFile::remove(file));
        QStringList saved;
        for (const QString& name : QDir(backup.path()).entryList(QDir::Files))
            saved.append(backup.filePath(name));
        copyStore(saved, data);
        server.restart();
    }
};

// The backup was taken before Bob's removal: once it is put back, the old box names no new one
// and lists Bob again. His program, which verified his removal, still shows the folder as left,
// also after a restart.
TEST_F(TeamRetiredBoxRestored, TheRemovedMemberNeverReadsHimselfBackInFromARestoredRelay)
{
    takeBackup();
    removeBob();
    b->refreshNow();
    ASSERT_TRUE(isRevoked(*b, ofB));

    restoreBackup();
    for (int launch = 0; launch < 2; ++launch) {
        SCOPED_TRACE(launch == 0 ? "running" : "after a restart");
        if (launch == 1)
            b->relaunch();
        b->refreshNow();
        EXPECT_FALSE(b->c->folder(ofB).has_value());
        EXPECT_TRUE(isRevoked(*b, ofB));
        EXPECT_EQ(passwordSeenBy(*b, ofB, root), std::nullopt);
    }
}

// A relay that keeps no seals, as the one that made a folder's boxes before they could be retired:
// there Bob, removed, can still delete the way to the new box and sign lists of his own.
class TeamForkedOldBox : public TeamRetiredBox {
protected:
    TeamForkedOldBox() : TeamRetiredBox(FakeRelay::fresh()) {}
};

// Chloé reads Bob's two lists while the way is gone, and takes them for the folder's newest. Once
// Alice's next pass puts the way back, the chain that removed Bob carries: Chloé follows it to
// the new box, without Bob, and stays there.
TEST_F(TeamForkedOldBox, AMemberWhoReadTheRemovedAdministratorsForkFollowsTheGenuineChainOnceTheWayIsBack)
{
    const TeamFolderState old = c->state(ofC);
    const TeamFolderState verified = removeBob();
    const QString pointer = headName(verified);
    bobsBox(old)->remove(pointer);
    // Bob's program has not read since: it still writes in the old box, with his own keys.
    const std::pair<TeamVault, TeamFolderState> bobs = b->c->vault(ofB);
    TeamFolderState forked =
        bobs.first.publishMembers(bobs.second, bobs.second.head.members, bobs.second.head.removed, false, std::nullopt, {});
    forked = bobs.first.publishMembers(forked, forked.head.members, forked.head.removed, false, std::nullopt, {});
    ASSERT_EQ(forked.head.version, verified.head.version + 1);
    c->refreshNow();
    ASSERT_EQ(c->state(ofC).head.version, forked.head.version);
    ASSERT_TRUE(c->state(ofC).head.member(memberID(*b)).has_value());

    a->refreshNow();
    ASSERT_TRUE(namesOnRelay(old).contains(pointer));
    for (int launch = 0; launch < 2; ++launch) {
        SCOPED_TRACE(launch == 0 ? "running" : "after a restart");
        if (launch == 1)
            c->relaunch();
        c->refreshNow();
        const TeamFolderState seen = c->state(ofC);
        EXPECT_EQ(seen.head.relay, verified.head.relay);
        EXPECT_EQ(seen.head.version, verified.head.version);
        EXPECT_FALSE(seen.head.member(memberID(*b)).has_value());
        EXPECT_EQ(passwordSeenBy(*c, ofC, root), QStringLiteral("s3cret"));
    }
    save(*a, ofA, root, QStringLiteral("après"));
    c->refreshNow();
    EXPECT_EQ(passwordSeenBy(*c, ofC, root), QStringLiteral("après"));
}

// Bob's list moves the folder to a box of his own, which Chloé follows: no way from there leads
// back, and the genuine folder's way in the old box no longer concerns her. A new invitation from
// Alice brings her back to the folder's box, without Bob; "already followed" is not the answer.
TEST_F(TeamForkedOldBox, AnInvitationFromTheGenuineChainRescuesAMemberStrandedInTheRemovedMembersBox)
{
    const TeamFolderState old = c->state(ofC);
    const TeamFolderState verified = removeBob();
    bobsBox(old)->remove(headName(verified));
    const std::pair<TeamVault, TeamFolderState> bobs = b->c->vault(ofB);
    TeamFolderState forked =
        bobs.first.publishMembers(bobs.second, bobs.second.head.members, bobs.second.head.removed, true, std::nullopt, {});
    ASSERT_NE(forked.head.relay, verified.head.relay);
    // And one list more there, so that Chloé accepts a version the genuine folder has not reached.
    b->refreshNow();
    const std::pair<TeamVault, TeamFolderState> inHisBox = b->c->vault(ofB);
    ASSERT_EQ(inHisBox.second.head.relay, forked.head.relay);
    forked = inHisBox.first.publishMembers(inHisBox.second, inHisBox.second.head.members,
                                           inHisBox.second.head.removed, false, std::nullopt, {});
    ASSERT_EQ(forked.head.version, verified.head.version + 1);
    c->refreshNow();
    ASSERT_EQ(c->state(ofC).head.relay, forked.head.relay);
    ASSERT_TRUE(c->state(ofC).head.member(memberID(*b)).has_value());
    a->refreshNow();

    ASSERT_TRUE(join(*a, ofA, *c, QStringLiteral("Chloé")).has_value());
    c->refreshNow();
    const TeamFolderState seen = c->state(ofC);
    EXPECT_EQ(seen.head.relay, verified.head.relay);
    EXPECT_FALSE(seen.head.member(memberID(*b)).has_value());
    EXPECT_EQ(passwordSeenBy(*c, ofC, root), QStringLiteral("s3cret"));
    for (const QString& notice : c->notices())
        EXPECT_FALSE(notice.contains(QStringLiteral("suivez déjà"))) << qPrintable(notice);
    save(*a, ofA, root, QStringLiteral("après"));
    c->refreshNow();
    EXPECT_EQ(passwordSeenBy(*c, ofC, root), QStringLiteral("après"));
}

// Anyone holding a code Chloé asked to join with can write its answer. Bob, removed, answers a
// code of his own folder with the genuine folder's id and owner but the box he made for his fork,
// whose lists go further than the folder's: Chloé, who verified his removal, stays where she is.
TEST_F(TeamForkedOldBox, AnAnswerNamingTheRemovedMembersBoxLeavesAMemberWhereSheIs)
{
    const TeamFolderState old = c->state(ofC);
    const TeamFolderState verified = removeBob();
    c->refreshNow();
    ASSERT_EQ(c->state(ofC).head.relay, verified.head.relay);
    bobsBox(old)->remove(headName(verified));
    const std::pair<TeamVault, TeamFolderState> bobs = b->c->vault(ofB);
    bobs.first.publishMembers(bobs.second, bobs.second.head.members, bobs.second.head.removed, true, std::nullopt, {});
    b->refreshNow();
    const std::pair<TeamVault, TeamFolderState> inHisBox = b->c->vault(ofB);
    const TeamFolderState forked = inHisBox.first.publishMembers(
        inHisBox.second, inHisBox.second.head.members, inHisBox.second.head.removed, false, std::nullopt, {});
    ASSERT_GT(forked.head.version, verified.head.version);

    const TeamSelection his = b->createTeam(QStringLiteral("Autre"), QStringLiteral("Dossier"));
    const TeamInvitation invitation = askToJoin(*b, his, *c, QStringLiteral("Chloé"));
    const TeamInviteCode code = TeamInviteCode::parse(invitation.code);
    const std::shared_ptr<TeamStorage> inviteBox = bobsHub->storage(code.box());
    int answered = 0;
    for (const SyncRemoteFile& file : inviteBox->listFiles()) {
        try {
            const TeamJoinRequest request = TeamInvitationFiles::openRequest(inviteBox->read(file.name), file.name, code);
            TeamJoinAnswerBody body;
            body.folder = ofC.folder;
            body.folderName = QStringLiteral("Production");
            body.team = QStringLiteral("Ops");
            body.relay = forked.head.relay;
            body.owner = verified.founderSign;
            body.role = QStringLiteral("member");
            body.rights = TeamRights::content();
            const TeamInvitationFiles::File written =
                TeamInvitationFiles::answer(body, request.hash, request.person, *b->c->identity());
            inviteBox->write(written.data, written.name);
            ++answered;
        } catch (const TeamInvitationError&) {
        }
    }
    ASSERT_EQ(answered, 1);
    c->poll();
    c->refreshNow();
    const TeamFolderState seen = c->state(ofC);
    EXPECT_EQ(seen.head.relay, verified.head.relay);
    EXPECT_FALSE(seen.head.member(memberID(*b)).has_value());
    EXPECT_EQ(hexString(*c->c->relaySecret(ofC.folder)), verified.head.relay);
}

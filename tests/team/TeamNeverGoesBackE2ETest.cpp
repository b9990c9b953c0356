// A team on the relay (the fake, then the real server), each computer with its own controller, data
// folder and kept copies, and one member, Bob, turned hostile: with the box token every member holds
// he deletes genuine files or puts an old one back, raw, past his own program. What Alice (the owner) and Chloé verified
// stays: the folder, its member list, its items and passwords; the box is repaired from their kept
// copies, and the banner tells that a file vanished.
#include "TeamControllerHelpers.h"
#include "TeamRelayComputers.h"

#include "peers/FakeRelay.h"
#include "peers/RelayServerPeer.h"
#include "relay/RelayTeamStorage.h"
#include "team/KeptTeamStorage.h"

#include <QDir>
#include <gtest/gtest.h>

using namespace kol;
using namespace kol::test;

namespace {

using Code = TeamIssue::Code;

QString memberID(Computer& computer) { return hexString(computer.c->identity()->publicIdentity().memberID()); }

// The relay name of a state's head members file.
QString headName(const TeamFolderState& state) { return hexString(state.headHash.first(16)) + QStringLiteral(".kolteam"); }

bool hasIssue(const TeamFolderState& state, Code code)
{
    return std::any_of(state.issues.begin(), state.issues.end(), [&](const TeamIssue& i) { return i.code == code; });
}

class TeamNeverGoesBack : public ::testing::TestWithParam<const char*> {
protected:
    RelayPeer& relay = QByteArray(GetParam()) == "server" ? static_cast<RelayPeer&>(RelayServerPeer::shared())
                                                          : static_cast<RelayPeer&>(FakeRelay::fresh());
    ManualClock clock;

    std::unique_ptr<TeamRelayHub> newHub() { return relayHub(relay); }
    // Each computer talks to the relay through its own client.
    std::unique_ptr<Computer> computer() { return relayComputer(relay, clock); }

    std::unique_ptr<TeamRelayHub> bobsHub = newHub();
    std::unique_ptr<Computer> a = computer();
    std::unique_ptr<Computer> b = computer();
    std::unique_ptr<Computer> c = computer();
    TeamSelection ofA, ofB, ofC;
    Credential credential = [] {
        Credential made = Credential::make();
        made.name = QStringLiteral("root web");
        made.username = QStringLiteral("root");
        return made;
    }();

    // Bob's own raw client of the box a state names, past his program.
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
    // The names of the box's files of that kind, each with its members version.
    QList<std::pair<QString, qint64>> filesOfKind(const TeamFolderState& state, TeamFileKind kind)
    {
        QList<std::pair<QString, qint64>> found;
        const auto box = bobsBox(state);
        for (const QString& name : namesOnRelay(state)) {
            const TeamParsedFile file = TeamFileCodec::parse(box->read(name));
            if (file.kind == quint8(kind))
                found.append({name, file.mv});
        }
        return found;
    }

    // Alice's folder with a password, Bob (who may only connect) and Chloé in it, read by all three.
    void SetUp() override
    {
        a->c->ensureIdentity(QStringLiteral("Alice"));
        ofA = a->createTeam(QStringLiteral("Ops"), QStringLiteral("Production"));
        ofB = join(*a, ofA, *b, QStringLiteral("Bob")).value_or(TeamSelection{});
        ofC = join(*a, ofA, *c, QStringLiteral("Chloé")).value_or(TeamSelection{});
        ASSERT_FALSE(ofB.folder.isEmpty());
        ASSERT_FALSE(ofC.folder.isEmpty());
        savePassword(QStringLiteral("s3cret"));
        refreshAll();
    }
    void savePassword(const QString& password)
    {
        ASSERT_FALSE(a->run([&](auto done) { a->c->saveCredential(credential, SecretText(password), ofA, done); }));
    }
    // Alice changes the folder's keys (a right taken back does the same).
    void changeKeys()
    {
        auto [vault, state] = a->c->vault(ofA);
        const TeamFolderState moved =
            vault.publishMembers(state, state.head.members, state.head.removed, true, std::nullopt, {});
        ASSERT_NE(moved.head.relay, state.head.relay);
        refreshAll();
        ASSERT_EQ(c->state(ofC).head.relay, moved.head.relay);
    }
    void refreshAll()
    {
        a->refreshNow();
        b->refreshNow();
        c->refreshNow();
    }
    std::optional<QString> passwordSeenBy(Computer& computer, const TeamSelection& selection)
    {
        const std::optional<TeamFolderState> state = computer.c->folder(selection);
        if (!state)
            return std::nullopt;
        for (const TeamCredentialItem& item : state->credentials)
            if (item.credential.id == credential.id)
                return QString::fromStdString(item.password.utf8());
        return std::nullopt;
    }
    bool hasKeptCopies(Computer& computer)
    {
        return !QDir(computer.dir.filePath(QStringLiteral("team-copies")))
                    .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                    .isEmpty();
    }
    // What Alice and Chloé show after a refresh: the verified folder, its member list and password.
    void othersKeep(const TeamFolderState& verified, const QString& password)
    {
        for (auto [who, selection] : {std::pair{a.get(), ofA}, std::pair{c.get(), ofC}}) {
            SCOPED_TRACE(who == a.get() ? "Alice" : "Chloé");
            who->refreshNow();
            const std::optional<TeamFolderState> state = who->c->folder(selection);
            ASSERT_TRUE(state.has_value()) << "the folder vanished";
            EXPECT_TRUE(who->c->snapshot(selection.team).revoked.isEmpty());
            EXPECT_EQ(state->head.version, verified.head.version);
            EXPECT_EQ(state->head.relay, verified.head.relay);
            EXPECT_EQ(state->head.members.size(), verified.head.members.size());
            EXPECT_EQ(passwordSeenBy(*who, selection), password);
            EXPECT_TRUE(hasKeptCopies(*who));
        }
    }
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Relays, TeamNeverGoesBack, ::testing::Values("fake", "server"),
                         [](const auto& info) { return std::string(info.param); });

// Deleting the newest members file after a key change leaves the previous head, which names the box
// before: nobody goes back there, nobody loses the folder, and the file is put back.
TEST_P(TeamNeverGoesBack, TheNewestMembersFileDeletedAfterAKeyChangeComesBack)
{
    changeKeys();
    const TeamFolderState verified = a->state(ofA);
    bobsBox(verified)->remove(headName(verified));

    c->refreshNow();
    EXPECT_TRUE(hasIssue(c->state(ofC), Code::vanished));
    othersKeep(verified, QStringLiteral("s3cret"));
    EXPECT_TRUE(namesOnRelay(verified).contains(headName(verified)));
    EXPECT_EQ(hexString(*a->c->relaySecret(ofA.folder)), verified.head.relay);
    EXPECT_EQ(hexString(*c->c->relaySecret(ofC.folder)), verified.head.relay);
    // Still so at the next launch.
    c->relaunch();
    c->refreshNow();
    EXPECT_EQ(c->state(ofC).head.version, verified.head.version);
    EXPECT_EQ(passwordSeenBy(*c, ofC), QStringLiteral("s3cret"));
}

// Deleting genuine files: the item, the head (which hides every item written under it), or every
// members file but the first. Each comes back from the kept copies; nobody's folder empties.
TEST_P(TeamNeverGoesBack, DeletedFilesComeBackFromTheKeptCopies)
{
    struct Case {
        const char* what;
        std::function<QStringList(const TeamFolderState&)> pick;
    };
    const QList<Case> cases{
        {"the password's item file",
         [&](const TeamFolderState& s) { return QStringList{s.itemFiles.at(TeamItemBody::idText(credential.id)).last()}; }},
        {"the head", [&](const TeamFolderState& s) { return QStringList{headName(s)}; }},
        {"every members file but the first",
         [&](const TeamFolderState& s) {
             QStringList names;
             for (const auto& [name, version] : filesOfKind(s, TeamFileKind::members))
                 if (version > 1)
                     names.append(name);
             return names;
         }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        // A new version of the password each round, so that its item file is a new one.
        savePassword(QStringLiteral("s3cret-") + QString::fromLatin1(test.what).left(3));
        refreshAll();
        const TeamFolderState verified = a->state(ofA);
        const QStringList deleted = test.pick(verified);
        ASSERT_FALSE(deleted.isEmpty());
        for (const QString& name : deleted)
            bobsBox(verified)->remove(name);

        c->refreshNow();
        EXPECT_TRUE(hasIssue(c->state(ofC), Code::vanished));
        othersKeep(verified, QStringLiteral("s3cret-") + QString::fromLatin1(test.what).left(3));
        const QStringList onRelay = namesOnRelay(verified);
        for (const QString& name : deleted)
            EXPECT_TRUE(onRelay.contains(name)) << qPrintable(name);
        // Alice's next change reaches Chloé over the verified member list.
        savePassword(QStringLiteral("après"));
        c->refreshNow();
        EXPECT_EQ(passwordSeenBy(*c, ofC), QStringLiteral("après"));
        EXPECT_EQ(c->state(ofC).head.version, verified.head.version);
    }
}

// Bob kept the file of the password before Alice changed it; he deletes the new one and puts the
// old one back. Genuine (Alice signed it), and older than what was seen: refused everywhere, by a
// computer that cannot repair the box too.
TEST_P(TeamNeverGoesBack, AnOldItemFilePutBackDoesNotBringTheOldPasswordBack)
{
    const QString id = TeamItemBody::idText(credential.id);
    // The box keeps an item's first version and its newest: the second is the one that goes.
    savePassword(QStringLiteral("deux"));
    refreshAll();
    const TeamFolderState before = a->state(ofA);
    const QString oldName = before.itemFiles.at(id).last();
    const QByteArray oldBytes = bobsBox(before)->read(oldName);
    savePassword(QStringLiteral("n0uveau"));
    refreshAll();
    const TeamFolderState verified = a->state(ofA);
    const QString newName = verified.itemFiles.at(id).last();
    ASSERT_NE(newName, oldName);
    ASSERT_FALSE(namesOnRelay(verified).contains(oldName));

    bobsBox(verified)->remove(newName);
    bobsBox(verified)->write(oldBytes, oldName);

    // Chloé lost her kept copy: she cannot repair, and still never shows the old password.
    QDir(c->dir.filePath(QStringLiteral("team-copies"))).removeRecursively();
    c->refreshNow();
    EXPECT_EQ(passwordSeenBy(*c, ofC), std::nullopt);
    EXPECT_TRUE(hasIssue(c->state(ofC), Code::vanished));

    // Alice's copy puts the new file back; then both show the new password.
    othersKeep(verified, QStringLiteral("n0uveau"));
    EXPECT_TRUE(namesOnRelay(verified).contains(newName));
    // At Chloé's next launch too.
    c->relaunch();
    c->refreshNow();
    EXPECT_EQ(passwordSeenBy(*c, ofC), QStringLiteral("n0uveau"));
}

// Chloé's computer was off while Alice removed Bob; Bob, who still holds the old box's token,
// deletes the members file there that names the new box. Alice's next pass puts it back, and Chloé
// finds the new box, without Bob.
TEST_P(TeamNeverGoesBack, TheWayToTheNewBoxOutlivesItsDeletionByTheRemovedMember)
{
    const TeamFolderState oldState = c->state(ofC);
    ASSERT_FALSE(a->run([&](auto done) {
        a->c->removeMember(memberID(*b), ofA,
                           [done](std::optional<TeamDepartureReport>, std::exception_ptr e) { done(e); });
    }));
    const TeamFolderState verified = a->state(ofA);
    ASSERT_NE(verified.head.relay, oldState.head.relay);
    const QString pointer = headName(verified);
    ASSERT_TRUE(namesOnRelay(oldState).contains(pointer));
    // The real relay refuses it, the old box being retired; a relay that keeps no seals lets it
    // through, and the way is then put back.
    QString refusal;
    try {
        bobsBox(oldState)->remove(pointer);
    } catch (const TeamRelayError& error) {
        refusal = error.code();
    }
    EXPECT_EQ(refusal, QByteArray(GetParam()) == "server" ? QStringLiteral("box_retired") : QString());

    a->refreshNow();
    EXPECT_TRUE(namesOnRelay(oldState).contains(pointer));
    c->refreshNow();
    const TeamFolderState seen = c->state(ofC);
    EXPECT_EQ(seen.head.relay, verified.head.relay);
    EXPECT_FALSE(seen.head.member(memberID(*b)).has_value());
    EXPECT_EQ(passwordSeenBy(*c, ofC), QStringLiteral("s3cret"));
}

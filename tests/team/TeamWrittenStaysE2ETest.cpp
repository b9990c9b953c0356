// A team on the relay (the fake, then the real server), each computer with its own controller, data
// folder and kept copies. Bob may only connect; with the box token every member holds he deletes,
// raw and past his own program, what Alice has just written before anyone read it, or puts back
// journal segments he saved earlier. What Alice wrote and the relay took stays, for her and for
// Chloé: her copy puts it back.
#include "TeamControllerHelpers.h"
#include "TeamRelayComputers.h"

#include "peers/FakeRelay.h"
#include "peers/RelayServerPeer.h"
#include "relay/RelayTeamStorage.h"
#include "team/TeamJournal.h"

#include <QDir>
#include <gtest/gtest.h>

using namespace kol;
using namespace kol::test;

namespace {

using Code = TeamIssue::Code;

bool hasIssue(const TeamFolderState& state, Code code)
{
    return std::any_of(state.issues.begin(), state.issues.end(), [&](const TeamIssue& i) { return i.code == code; });
}

QString memberID(Computer& computer) { return hexString(computer.c->identity()->publicIdentity().memberID()); }

class TeamWrittenStays : public ::testing::TestWithParam<const char*> {
protected:
    RelayPeer& relay = QByteArray(GetParam()) == "server" ? static_cast<RelayPeer&>(RelayServerPeer::shared())
                                                          : static_cast<RelayPeer&>(FakeRelay::fresh());
    ManualClock clock;

    std::unique_ptr<TeamRelayHub> newHub() { return relayHub(relay); }
    std::unique_ptr<Computer> computer() { return relayComputer(relay, clock); }

    std::unique_ptr<TeamRelayHub> bobsHub = newHub();
    std::unique_ptr<Computer> a = computer();
    std::unique_ptr<Computer> b = computer();
    std::unique_ptr<Computer> c = computer();
    TeamSelection ofA, ofB, ofC;
    Credential web = named(QStringLiteral("root web"));

    static Credential named(const QString& name)
    {
        Credential made = Credential::make();
        made.name = name;
        made.username = QStringLiteral("root");
        return made;
    }
    std::shared_ptr<TeamStorage> bobsBox(const TeamFolderState& state)
    {
        return bobsHub->storage(*TeamCrypto::relayAddress(*bytesFromHex(state.head.relay)));
    }
    // The box's files of one kind, by name, as Bob reads them.
    QMap<QString, QByteArray> filesOfKind(const TeamFolderState& state, TeamFileKind kind)
    {
        QMap<QString, QByteArray> found;
        const auto box = bobsBox(state);
        for (const SyncRemoteFile& file : box->listFiles()) {
            const QByteArray data = box->read(file.name);
            if (TeamFileCodec::parse(data).kind == quint8(kind))
                found.insert(file.name, data);
        }
        return found;
    }

    void SetUp() override
    {
        a->c->ensureIdentity(QStringLiteral("Alice"));
        ofA = a->createTeam(QStringLiteral("Ops"), QStringLiteral("Production"));
        ofB = join(*a, ofA, *b, QStringLiteral("Bob")).value_or(TeamSelection{});
        ofC = join(*a, ofA, *c, QStringLiteral("Chloé")).value_or(TeamSelection{});
        ASSERT_FALSE(ofB.folder.isEmpty());
        ASSERT_FALSE(ofC.folder.isEmpty());
        save(web, QStringLiteral("s3cret"));
        refreshAll();
    }
    void save(const Credential& credential, const QString& password)
    {
        clock.advance(1000);
        ASSERT_FALSE(a->run([&](auto done) { a->c->saveCredential(credential, SecretText(password), ofA, done); }));
    }
    void refreshAll()
    {
        a->refreshNow();
        b->refreshNow();
        c->refreshNow();
    }
    std::optional<QString> passwordSeenBy(Computer& computer, const TeamSelection& selection, const Credential& credential)
    {
        const std::optional<TeamFolderState> state = computer.c->folder(selection);
        if (!state)
            return std::nullopt;
        for (const TeamCredentialItem& item : state->credentials)
            if (item.credential.id == credential.id)
                return QString::fromStdString(item.password.utf8());
        return std::nullopt;
    }
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Relays, TeamWrittenStays, ::testing::Values("fake", "server"),
                         [](const auto& info) { return std::string(info.param); });

// Alice adds a credential, or changes a password; before anyone reads the folder again Bob deletes
// every item file. Chloé's copy brings back what she had seen, Alice's what she wrote: both then
// show the new credential and the new password, Alice also after a restart.
TEST_P(TeamWrittenStays, WhatTheWriterWroteComesBackFromItsOwnCopy)
{
    const Credential added = named(QStringLiteral("Nouveau-compte"));
    struct Case {
        const char* what;
        std::function<void()> change;
        const Credential& credential;
        QString password;
    };
    const QList<Case> cases{
        {"a new credential", [&] { save(added, QStringLiteral("n0uveau")); }, added, QStringLiteral("n0uveau")},
        {"a changed password", [&] { save(web, QStringLiteral("chang3")); }, web, QStringLiteral("chang3")},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        test.change();
        const TeamFolderState written = a->state(ofA);
        const QMap<QString, QByteArray> items = filesOfKind(written, TeamFileKind::item);
        ASSERT_FALSE(items.isEmpty());
        for (const QString& name : items.keys())
            bobsBox(written)->remove(name);

        c->refreshNow();
        a->refreshNow();
        EXPECT_EQ(passwordSeenBy(*a, ofA, test.credential), test.password);
        c->refreshNow();
        EXPECT_EQ(passwordSeenBy(*c, ofC, test.credential), test.password);
        EXPECT_EQ(passwordSeenBy(*c, ofC, web), test.credential.id == web.id ? test.password : QStringLiteral("s3cret"));
        EXPECT_EQ(filesOfKind(written, TeamFileKind::item).keys(), items.keys());
        a->relaunch();
        a->refreshNow();
        EXPECT_EQ(passwordSeenBy(*a, ofA, test.credential), test.password);
        b->refreshNow();
    }
}

// Bob saves the journal segments as they are, connects three times (each connection is recorded in
// his journal) while Alice changes a password; then he writes the saved bytes back under their own
// names. The shorter segments are refused and the longer ones put back: nobody's journal loses an
// entry, Alice's next entry follows the ones she verified, and a member invited later sees them all.
TEST_P(TeamWrittenStays, AShorterJournalSegmentPutBackIsRefusedAndTheLongerOneReturns)
{
    const TeamFolderState before = a->state(ofA);
    const QMap<QString, QByteArray> saved = filesOfKind(before, TeamFileKind::journal);
    ASSERT_FALSE(saved.isEmpty());
    for (int i = 0; i < 3; ++i) {
        clock.advance(1000);
        auto [vault, state] = b->c->vault(ofB);
        vault.record(state, QStringLiteral("connect"), TeamItemBody::idText(web.id), web.name);
        b->refreshNow();
    }
    save(web, QStringLiteral("chang3"));
    refreshAll();
    const TeamFolderState verified = a->state(ofA);
    const qsizetype entries = verified.journal.size();
    ASSERT_GE(entries, qsizetype(before.journal.size() + 4));
    const QMap<QString, QByteArray> longer = filesOfKind(verified, TeamFileKind::journal);
    for (auto it = saved.cbegin(); it != saved.cend(); ++it)
        if (longer.value(it.key()) != it.value())
            bobsBox(verified)->write(it.value(), it.key());

    for (Computer* who : {c.get(), a.get()}) {
        SCOPED_TRACE(who == a.get() ? "Alice" : "Chloé");
        who->refreshNow();
        const TeamFolderState seen = who->state(who == a.get() ? ofA : ofC);
        EXPECT_FALSE(hasIssue(seen, Code::journalTruncated));
        EXPECT_EQ(seen.journal.size(), entries);
    }
    EXPECT_EQ(filesOfKind(verified, TeamFileKind::journal), longer);

    // Bob does it again, and Alice writes before anyone reads: her entry follows all of hers.
    for (auto it = saved.cbegin(); it != saved.cend(); ++it)
        if (longer.value(it.key()) != it.value())
            bobsBox(verified)->write(it.value(), it.key());
    save(web, QStringLiteral("encore"));
    std::unique_ptr<Computer> d = computer();
    const std::optional<TeamSelection> ofD = join(*a, ofA, *d, QStringLiteral("Denis"));
    ASSERT_TRUE(ofD.has_value());
    for (Computer* who : {a.get(), c.get(), d.get()}) {
        SCOPED_TRACE(who == a.get() ? "Alice" : who == c.get() ? "Chloé" : "Denis");
        who->refreshNow();
        const TeamFolderState seen = who->state(who == a.get() ? ofA : who == c.get() ? ofC : *ofD);
        EXPECT_FALSE(hasIssue(seen, Code::journalTruncated));
        EXPECT_GE(seen.journal.size(), entries + 2);
        const qsizetype bobs = std::count_if(seen.journal.begin(), seen.journal.end(), [&](const TeamJournalEntry& e) {
            return e.author == memberID(*b) && e.payload.action == QLatin1String("connect");
        });
        EXPECT_EQ(bobs, 3);
    }
}

// Bob deletes every file of the box. Alice's copy puts the folder back, and the folder is held
// read-only as restored; Alice, its administrator, confirms it as it now shows with one action,
// after which she and every member write again.
TEST_P(TeamWrittenStays, TheAdministratorConfirmsHisOwnRestoreAndEveryoneWritesAgain)
{
    const TeamFolderState verified = a->state(ofA);
    const auto box = bobsBox(verified);
    for (const SyncRemoteFile& file : box->listFiles())
        box->remove(file.name);
    a->refreshNow();
    ASSERT_TRUE(a->state(ofA).restoredFromCopy);
    const auto refused = [&] {
        const std::exception_ptr error =
            a->run([&](auto done) { a->c->saveCredential(web, SecretText(QStringLiteral("x")), ofA, done); });
        if (!error)
            return false;
        try {
            std::rethrow_exception(error);
        } catch (const TeamRestoredCopyError& error) {
            // He is asked to confirm it, not to wait for an administrator.
            EXPECT_TRUE(error.message().contains(QStringLiteral("Confirmez-le"))) << error.what();
            return true;
        } catch (...) {
        }
        return false;
    };
    EXPECT_TRUE(refused());

    EXPECT_FALSE(a->run([&](auto done) { a->c->confirmRestoredCopy(ofA, done); }));
    EXPECT_FALSE(a->state(ofA).restoredFromCopy);
    EXPECT_GT(a->state(ofA).head.version, verified.head.version);
    save(web, QStringLiteral("apr3s"));
    c->refreshNow();
    EXPECT_FALSE(c->state(ofC).restoredFromCopy);
    EXPECT_EQ(passwordSeenBy(*c, ofC, web), QStringLiteral("apr3s"));
    a->refreshNow();
    EXPECT_FALSE(a->state(ofA).restoredFromCopy);

    // Only the administrator confirms.
    EXPECT_EQ(teamErrorOf(c->run([&](auto done) { c->c->confirmRestoredCopy(ofC, done); })), TeamError::Kind::notAllowed);
}

// Alice's journal is cut for good: Bob deletes her segment once neither Alice nor Chloé holds a
// copy any more. Chloé, who may create, adds a credential, which Alice reads while her folder
// still shows the cut; then Chloé's copy is lost too and Bob deletes the credential. Alice's copy
// still protects what she read after the cut: she puts it back, and Chloé sees it again.
TEST_P(TeamWrittenStays, ACutJournalDoesNotStopTheCopyProtectingWhatIsReadAfterIt)
{
    ASSERT_FALSE(a->run([&](auto done) {
        a->c->setRights({QStringLiteral("connect"), QStringLiteral("passwords"), QStringLiteral("create")}, memberID(*c),
                        ofA, done);
    }));
    refreshAll();
    const auto dropCopies = [](Computer& who) { QDir(who.dir.filePath(QStringLiteral("team-copies"))).removeRecursively(); };
    dropCopies(*a);
    dropCopies(*c);
    const TeamFolderState verified = a->state(ofA);
    const QString alicesSegment =
        TeamFileCodec::journalName(*bytesFromHex(verified.meta.id), *bytesFromHex(memberID(*a)), 0);
    bobsBox(verified)->remove(alicesSegment);
    a->refreshNow();
    c->refreshNow();
    ASSERT_TRUE(hasIssue(a->state(ofA), Code::journalTruncated));

    const Credential added = named(QStringLiteral("Nouveau-compte"));
    clock.advance(1000);
    ASSERT_FALSE(c->run([&](auto done) { c->c->saveCredential(added, SecretText(QStringLiteral("n0uveau")), ofC, done); }));
    a->refreshNow();
    ASSERT_EQ(passwordSeenBy(*a, ofA, added), QStringLiteral("n0uveau"));
    dropCopies(*c);
    const TeamFolderState withIt = c->state(ofC);
    for (const QString& name : withIt.itemFiles.at(TeamItemBody::idText(added.id)))
        bobsBox(withIt)->remove(name);

    a->refreshNow();
    EXPECT_EQ(passwordSeenBy(*a, ofA, added), QStringLiteral("n0uveau"));
    c->refreshNow();
    EXPECT_EQ(passwordSeenBy(*c, ofC, added), QStringLiteral("n0uveau"));
}

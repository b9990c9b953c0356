// Three application states on the fake relay and on the real server, each in its own folder: a computer whose sessions or
// credentials file cannot be read, or whose sessions come back from their backup, never makes the
// others lose what they hold.
#include "RelaySyncComputer.h"

#include "credentials/CredentialStore.h"
#include "peers/FakeRelay.h"
#include "peers/RelayServerPeer.h"

#include <QFile>
#include <gtest/gtest.h>
#include <functional>

using namespace kol;
using namespace kol::test;

namespace {

// A file that cannot be opened gives the same empty result as an empty one, so a caller that needs
// the content has to check for that.
QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    // The file is closed when this returns, so a computer started next reads the complete bytes. A
    // failed ASSERT ends this helper but not the test.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

void addCredential(RelaySyncComputer& c, const QString& name)
{
    Credential credential = Credential::make();
    credential.name = name;
    credential.username = QStringLiteral("admin");
    ASSERT_TRUE(c.state->credentials().upsert(credential, SecretText(QStringLiteral("mot-de-passe"))));
}

// Sorted, so that lists can be compared whatever order the store keeps. Expected lists must
// therefore be written in sorted order too.
QStringList credentialNames(const RelaySyncComputer& c)
{
    QStringList out;
    for (const Credential& credential : c.state->credentials().credentials())
        out << credential.name;
    out.sort();
    return out;
}

QString statusMessage(RelaySyncComputer& c)
{
    const SyncController::Status& status = c.sync().status();
    return status.failure ? status.failure->message : QString();
}

// Three computers in step on one box: A made the lists, B and C joined.
struct ThreeComputers {
    explicit ThreeComputers(RelayPeer& relay) : a(relay), b(relay), c(relay) {}
    RelaySyncComputer a, b, c;

    void start(const QStringList& sessions, const QStringList& credentials)
    {
        // All three clocks start from A's time, so that changes made on different computers can be
        // put in order.
        b.clock.set(a.clock.now());
        c.clock.set(a.clock.now());
        for (const QString& name : sessions)
            a.add(name);
        for (const QString& name : credentials)
            addCredential(a, name);
        const QString key = a.startNewBox();
        // join() gives back an error, and none is expected. A and B then pass once more, as they
        // have not yet seen what came after their own last pass.
        ASSERT_FALSE(b.join(key));
        ASSERT_FALSE(c.join(key));
        a.pass();
        b.pass();
        ASSERT_EQ(b.names(), a.names());
        ASSERT_EQ(c.names(), a.names());
        ASSERT_EQ(credentialNames(c), credentialNames(a));
    }
    void round()
    {
        // The order decides how far a change travels in one round. B's reaches A and C at once;
        // A's reaches C, but B only in the next round. Tests that need all three in step therefore
        // call round() twice.
        for (RelaySyncComputer* computer : {&b, &a, &c})
            computer->pass();
    }
};

class SyncDamagedListsE2ETest : public ::testing::TestWithParam<const char*> {
protected:
    RelayPeer& relay()
    {
        // Compared as a QByteArray, since == on two char pointers would compare addresses. The
        // server is shared between tests, so what keeps them apart is the new box that start()
        // opens; the fake relay is made anew.
        if (QByteArray(GetParam()) == "server")
            return RelayServerPeer::shared();
        return FakeRelay::fresh();
    }
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Relays, SyncDamagedListsE2ETest, ::testing::Values("fake", "server"),
                         [](const auto& info) { return std::string(info.param); });

TEST_P(SyncDamagedListsE2ETest, AListThatCouldNotBeReadSendsNothingUntilItIsWholeAgain)
{
    struct Case {
        const char* what;
        const char* file;
        const char* pauseWords; // what B's status says while the list is not whole
        bool backupOffered;     // B had saved its sessions twice: "Restaurer vos sessions ?" waits
    };
    const Case cases[] = {
        {"sessions.json cut in half", "sessions.json",
         "Synchronisation en pause : vos sessions n'ont pas pu être lues", false},
        {"sessions.json cut in half, its backup offered", "sessions.json",
         "Synchronisation en pause : vos sessions n'ont pas pu être lues", true},
        {"credentials.json cut in half", "credentials.json",
         "Synchronisation en pause : vos identifiants n'ont pas pu être lus", false},
    };
    const QStringList sessions = {QStringLiteral("Serveur 1"), QStringLiteral("Serveur 2"), QStringLiteral("Serveur 3")};
    const QStringList credentials = {QStringLiteral("Admin"), QStringLiteral("Sauvegarde")};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ThreeComputers computers(relay());
        computers.start(sessions, credentials);
        RelaySyncComputer& a = computers.a;
        RelaySyncComputer& b = computers.b;
        RelaySyncComputer& third = computers.c;

        if (c.backupOffered) {
            // B's second save, after the one from joining, is what leaves a backup to offer. The
            // round then spreads the note, so the three lists are equal again before the damage.
            Session noted = *b.session(QStringLiteral("Serveur 3"));
            noted.notes = QStringLiteral("vu sur B");
            b.state->store().upsert(noted);
            computers.round();
        }

        // B stops, its file is damaged, and B starts again: nobody answers anything.
        b.quit();
        const QString path = b.dir.filePath(QString::fromLatin1(c.file));
        // Taken after quit(), so it is B's last saved state. Its first half is no longer complete
        // JSON, and the full bytes are kept to put the file right later on.
        const QByteArray whole = readBytes(path);
        ASSERT_FALSE(whole.isEmpty());
        writeBytes(path, whole.left(whole.size() / 2));
        b.restart();
        b.idle();
        EXPECT_EQ(bool(b.state->store().restorableBackup()), c.backupOffered);
        computers.round();
        computers.round();

        for (RelaySyncComputer* other : {&a, &third}) {
            EXPECT_EQ(other->names(), sessions) << other->names().join(u',').toStdString();
            EXPECT_EQ(credentialNames(*other), credentials);
            // If B's unreadable list were taken for an empty one, its three sessions would look
            // deleted. The others must not even hold such deletions for approval, let alone apply
            // them.
            EXPECT_EQ(other->sync().lastReport().pendingDeletions, 0);
            EXPECT_EQ(other->sync().status().kind, SyncController::Status::Kind::upToDate);
        }
        EXPECT_EQ(b.sync().status().kind, SyncController::Status::Kind::failed);
        EXPECT_TRUE(statusMessage(b).startsWith(QString::fromUtf8(c.pauseWords))) << statusMessage(b).toStdString();

        // What the others do meanwhile still reaches them, and is not written over what B may restore.
        a.rename(QStringLiteral("Serveur 1"), QStringLiteral("Serveur 1 renommé"));
        // One round is enough for this check: B passes first, then A sends the rename, then C
        // receives it.
        computers.round();
        const QStringList renamed = {QStringLiteral("Serveur 1 renommé"), QStringLiteral("Serveur 2"),
                                     QStringLiteral("Serveur 3")};
        EXPECT_EQ(third.names(), renamed);
        EXPECT_EQ(readBytes(path), whole.left(whole.size() / 2)) << "B's damaged file was written over";
        EXPECT_EQ(bool(b.state->store().restorableBackup()), c.backupOffered) << "the question went unanswered";
        // The damaged list is empty in B's memory as well, which is the very state that must not
        // be sent or saved over the file.
        EXPECT_TRUE(QByteArray(c.file) == "sessions.json" ? b.names().isEmpty() : credentialNames(b).isEmpty());

        // The file is put right and B starts again: it takes part as before.
        b.quit();
        // The restored file still has the old name of the first session, as B was paused during
        // the rename. That old name must not count as an edit by B, so all three have to end with
        // the new one.
        writeBytes(path, whole);
        b.restart();
        b.idle();
        computers.round();
        computers.round();
        for (RelaySyncComputer* computer : {&a, &b, &third}) {
            EXPECT_EQ(computer->names(), renamed) << computer->names().join(u',').toStdString();
            EXPECT_EQ(credentialNames(*computer), credentials);
            EXPECT_EQ(computer->sync().status().kind, SyncController::Status::Kind::upToDate) << statusMessage(*computer).toStdString();
            EXPECT_EQ(computer->sync().keptConflicts(), 0);
        }
    }
}

TEST_P(SyncDamagedListsE2ETest, RestoringTheBackupOfTheSessionsKeepsWhatTheOthersDidSince)
{
    ThreeComputers computers(relay());
    computers.start({QStringLiteral("Serveur 1"), QStringLiteral("Serveur 2")}, {});
    RelaySyncComputer& a = computers.a;
    RelaySyncComputer& b = computers.b;
    RelaySyncComputer& third = computers.c;

    // B's backup holds the list as it was before A's rename and the session A added after it.
    a.rename(QStringLiteral("Serveur 2"), QStringLiteral("Serveur 2 renommé"));
    a.add(QStringLiteral("Serveur 3"));
    // Two rounds, because B passes before A in the first and gets the rename and the new session
    // in the second. Saving them is what leaves the earlier list in B's backup.
    computers.round();
    computers.round();
    const QStringList expected = {QStringLiteral("Serveur 1"), QStringLiteral("Serveur 2 renommé"),
                                  QStringLiteral("Serveur 3")};
    ASSERT_EQ(b.names(), expected);
    const QString path = b.dir.filePath(QStringLiteral("sessions.json"));
    const QString backup = b.state->store().backupPath();
    b.quit();
    ASSERT_TRUE(QFile::exists(backup));
    // JSON that stops after an opening bracket, so the file cannot be read and the backup has to
    // be offered.
    writeBytes(path, "{\"version\":1,\"sessions\":[");
    b.restart();
    b.idle();
    ASSERT_TRUE(b.state->store().restorableBackup());

    // The user answers "Restaurer la copie de sauvegarde".
    b.state->store().restoreBackup();
    ASSERT_TRUE(b.state->store().complete());
    // Guards the test itself: were the backup equal to the current list, the checks below would
    // prove nothing.
    ASSERT_NE(b.names(), expected) << "the backup should be older than the list";
    // B comes back without the third session and with the old name of the second. Neither may be
    // read as a choice made on B, so the others must see no deletion, no conflict and no renaming
    // back.
    computers.round();
    computers.round();

    for (RelaySyncComputer* computer : {&a, &b, &third}) {
        EXPECT_EQ(computer->names(), expected) << computer->names().join(u',').toStdString();
        EXPECT_EQ(computer->sync().keptConflicts(), 0);
        EXPECT_EQ(computer->sync().lastReport().pendingDeletions, 0);
    }
}

TEST_P(SyncDamagedListsE2ETest, ASessionApprovedWhileTheListCouldNotBeReadWaitsForTheList)
{
    ThreeComputers computers(relay());
    computers.start({QStringLiteral("Serveur 1")}, {});
    RelaySyncComputer& a = computers.a;
    RelaySyncComputer& b = computers.b;

    // Extra ssh arguments from A wait on B for approval.
    Session risky = a.add(QStringLiteral("Serveur risqué"));
    // The session is saved a second time with these arguments; they are what makes B hold it
    // instead of adding it.
    risky.ssh.extraArguments = QStringLiteral("-o ServerAliveInterval=5");
    a.state->store().upsert(risky);
    computers.round();
    computers.round();
    ASSERT_EQ(b.sync().pendingApprovals().size(), 1u);

    b.quit();
    const QString path = b.dir.filePath(QStringLiteral("sessions.json"));
    const QByteArray whole = readBytes(path);
    writeBytes(path, whole.left(whole.size() / 2));
    b.restart();
    b.idle();
    b.pass();
    // The held item outlives the restart even though the list does not load. It also has to be
    // there because approve() takes the first entry without checking.
    ASSERT_EQ(b.sync().pendingApprovals().size(), 1u);
    auto approve = [&] {
        int ended = 0;
        auto connection = QObject::connect(&b.sync(), &SyncController::operationEnded, [&] { ++ended; });
        b.sync().approve({b.sync().pendingApprovals()[0].id});
        // Two operations are expected to end, the approval and then the pass it starts. Stopping
        // at the first would let the checks run while the pass is still at work.
        EXPECT_TRUE(waitUntil([&] { return ended >= 2; }, 30000)) << "the approval and its pass did not end";
        // The slot captures ended by reference, so it has to be disconnected before that variable
        // goes out of scope.
        QObject::disconnect(connection);
        b.idle();
    };
    // With no list to put the session in, the approval must change nothing: the file keeps its
    // damaged bytes and the item goes on waiting, so it can be approved again later.
    approve();
    EXPECT_EQ(readBytes(path), whole.left(whole.size() / 2)) << "B's damaged file was written over";
    EXPECT_EQ(b.sync().pendingApprovals().size(), 1u) << "the approval went nowhere";

    // Once the list is read again, the same approval takes effect.
    b.quit();
    writeBytes(path, whole);
    b.restart();
    b.idle();
    b.pass();
    ASSERT_EQ(b.sync().pendingApprovals().size(), 1u);
    approve();
    // Checked with a fatal assertion first, as the next line dereferences the result.
    ASSERT_TRUE(b.session(QStringLiteral("Serveur risqué")));
    EXPECT_EQ(b.session(QStringLiteral("Serveur risqué"))->ssh.extraArguments, risky.ssh.extraArguments);
}

// Two application states, each with its own folder, known_hosts, clock and sync controller, synced
// through a relay over HTTPS on loopback, the fake and the real server in turn: setting up and joining, edits both ways, a conflict
// in one millisecond, deletions held then applied, held risky sessions, passwords, host-key
// proposals, a lost state, and a key change the other computer follows.
#include "KnownHostsToolHelpers.h"
#include "RelaySyncComputer.h"
#include "SyncBoxHelpers.h"

#include "credentials/CredentialStore.h"
#include "model/SessionStore.h"
#include "peers/FakeRelay.h"
#include "peers/RelayServerPeer.h"
#include "relay/RelaySyncStorage.h"
#include "support/StateSetup.h"
#include "support/Wait.h"
#include "sync/SyncController.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace kol;
using namespace kol::test;

namespace {

struct Machine : RelaySyncComputer {
    explicit Machine(RelayPeer& relay) : RelaySyncComputer(relay) {}
};

template <typename Value>
Value await(std::function<void(std::function<void(Value)>)> start)
{
    std::optional<Value> result;
    start([&](Value v) { result = std::move(v); });
    EXPECT_TRUE(waitUntil([&] { return result.has_value(); }, 30000));
    return result ? std::move(*result) : Value();
}

class SyncTwoComputersE2ETest : public ::testing::TestWithParam<const char*> {
protected:
    RelayPeer& relay()
    {
        if (QByteArray(GetParam()) == "server")
            return RelayServerPeer::shared();
        return FakeRelay::fresh();
    }
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Relays, SyncTwoComputersE2ETest, ::testing::Values("fake", "server"),
                         [](const auto& info) { return std::string(info.param); });

TEST_P(SyncTwoComputersE2ETest, TwoComputersStayInStep)
{
    RelayPeer& relay = this->relay();
    Machine a(relay), b(relay);
    a.add(QStringLiteral("alpha"));

    // A makes a key and starts; B first tries an unused key.
    std::optional<SyncKeyMaterial> key;
    std::exception_ptr error;
    bool made = false;
    a.sync().makeNewKey([&](std::optional<SyncKeyMaterial> k, std::exception_ptr e) {
        key = k;
        error = e;
        made = true;
    });
    ASSERT_TRUE(waitUntil([&] { return made; }, 30000));
    ASSERT_TRUE(key) << SyncController::errorText(error).toStdString();
    a.sync().activate(*key);
    a.pass();
    EXPECT_EQ(a.sync().status().kind, SyncController::Status::Kind::upToDate);

    const QString unused = SyncKeyCode::compactString(QByteArray(32, 3));
    std::exception_ptr joinError = await<std::exception_ptr>([&](auto done) { b.sync().join(unused, done); });
    EXPECT_EQ(SyncController::errorText(joinError), SyncController::SetupError::boxEmpty().message());
    const QString keyText = SyncKeyCode::compactString(key->secret());
    joinError = await<std::exception_ptr>([&](auto done) { b.sync().join(keyText, done); });
    ASSERT_FALSE(joinError) << SyncController::errorText(joinError).toStdString();
    b.pass();
    EXPECT_TRUE(b.session(QStringLiteral("alpha")));
    EXPECT_EQ(b.sync().devices().size(), 2u);

    // Edits both ways.
    b.add(QStringLiteral("beta"));
    b.pass();
    a.pass();
    EXPECT_TRUE(a.session(QStringLiteral("beta")));

    // The same session edited on both in one millisecond ends alike, with one conflict copy.
    b.clock.set(a.clock.now());
    Session onA = *a.session(QStringLiteral("alpha"));
    onA.host = QStringLiteral("a.example");
    a.state->store().upsert(onA);
    Session onB = *b.session(QStringLiteral("alpha"));
    onB.host = QStringLiteral("b.example");
    b.state->store().upsert(onB);
    a.pass();
    b.pass();
    a.pass();
    EXPECT_EQ(a.names(), b.names());
    EXPECT_EQ(a.names().count(QStringLiteral("alpha (conflit)")), 1);
    EXPECT_EQ(a.session(QStringLiteral("alpha"))->host, b.session(QStringLiteral("alpha"))->host);

    // Four deletions among few items are held, then applied after a backup.
    QSet<QUuid> gone;
    for (int i = 0; i < 4; ++i)
        gone.insert(a.add(QStringLiteral("tmp%1").arg(i)).id);
    a.pass();
    b.pass();
    a.state->store().deleteSessions(gone);
    a.pass();
    b.pass();
    EXPECT_EQ(b.sync().lastReport().pendingDeletions, 4);
    EXPECT_TRUE(b.session(QStringLiteral("tmp0")));
    b.pass(true);
    EXPECT_FALSE(b.session(QStringLiteral("tmp0")));
    EXPECT_FALSE(QDir(b.dir.filePath(QStringLiteral("sync-backups"))).entryList(QDir::Files).isEmpty());

    // Extra ssh arguments from B wait on A, restricted, until approved.
    Session risky = b.add(QStringLiteral("risky"));
    risky.ssh.extraArguments = QStringLiteral("-o ServerAliveInterval=5");
    b.state->store().upsert(risky);
    b.pass();
    a.pass();
    ASSERT_EQ(a.sync().pendingApprovals().size(), 1u);
    EXPECT_TRUE(a.session(QStringLiteral("risky"))->ssh.extraArguments.isEmpty());
    int ended = 0;
    auto connection = QObject::connect(&a.sync(), &SyncController::operationEnded, [&] { ++ended; });
    a.sync().approve({a.sync().pendingApprovals()[0].id});
    ASSERT_TRUE(waitUntil([&] { return ended >= 2; }, 30000));
    QObject::disconnect(connection);
    EXPECT_EQ(a.session(QStringLiteral("risky"))->ssh.extraArguments, risky.ssh.extraArguments);

    // Passwords travel only with their switch on.
    SyncCategories noPasswords = a.sync().config().categories;
    noPasswords.passwords = false;
    a.sync().setCategories(noPasswords);
    Credential credential;
    credential.id = QUuid::createUuid();
    credential.name = QStringLiteral("admin");
    credential.username = QStringLiteral("root");
    ASSERT_TRUE(a.state->credentials().upsert(credential, SecretText(QStringLiteral("hunter2"))));
    a.pass();
    b.pass();
    EXPECT_TRUE(b.state->credentials().credential(credential.id));
    EXPECT_FALSE(b.state->credentials().password(credential.id).found());
    SyncCategories withPasswords = noPasswords;
    withPasswords.passwords = true;
    a.sync().setCategories(withPasswords);
    a.pass();
    b.pass();
    EXPECT_EQ(b.state->credentials().password(credential.id).value.toString(), QStringLiteral("hunter2"));

    // A's known_hosts entry becomes a proposal on B, not a line of B's file.
    const QStringList hostKey = toolKey(QStringLiteral("ed25519"));
    writeFileBytes(a.dir.filePath(QStringLiteral("known_hosts")),
                   (QStringLiteral("server.example ") + hostKey.join(u' ') + u'\n').toUtf8());
    a.pass();
    b.pass();
    ASSERT_EQ(b.sync().sshHostKeyProposals().size(), 1u);
    EXPECT_EQ(b.sync().sshHostKeyProposals()[0].host, QStringLiteral("server.example"));
    EXPECT_FALSE(QFile::exists(b.dir.filePath(QStringLiteral("known_hosts"))));

    // B loses its state while A edits: no edit is lost.
    Session edited = *a.session(QStringLiteral("beta"));
    edited.host = QStringLiteral("edited.example");
    a.state->store().upsert(edited);
    a.pass();
    QFile::remove(b.dir.filePath(QStringLiteral("sync-state.json")));
    b.sync().enterNewKey(keyText); // restarts the engine on the missing state
    b.pass();
    a.pass();
    QStringList hosts;
    for (const Session& s : a.state->store().sessions())
        hosts << s.host;
    EXPECT_TRUE(hosts.contains(QStringLiteral("edited.example")));

    // A changes the key: B finds its box emptied, takes the new key and converges.
    // A key of its own: the program's one server keeps the boxes of earlier runs of this test.
    const SyncKeyMaterial newKey(freshSyncSecret());
    std::optional<int> retired;
    a.sync().changeKey(newKey, [&](int count, std::exception_ptr e) {
        EXPECT_FALSE(e) << SyncController::errorText(e).toStdString();
        retired = count;
    });
    ASSERT_TRUE(waitUntil([&] { return retired.has_value(); }, 30000));
    EXPECT_GE(*retired, 1);
    a.pass();
    b.pass();
    bool emptied = false;
    for (const SyncIssue& issue : b.sync().issues())
        emptied = emptied || issue.kind == SyncIssue::Kind::boxEmptied;
    EXPECT_TRUE(emptied);
    b.sync().enterNewKey(SyncKeyCode::compactString(newKey.secret()));
    b.pass();
    a.pass();
    b.pass();
    EXPECT_EQ(a.names(), b.names());
    EXPECT_EQ(b.sync().devices().size(), a.sync().devices().size());

    // What the relay keeps is sealed: no host, password or argument used above is readable there.
    if (auto* server = dynamic_cast<RelayServerPeer*>(&relay)) {
        QByteArray stored;
        for (const QString& each : server->storeFiles()) {
            QFile file(each);
            if (file.open(QIODevice::ReadOnly))
                stored += file.readAll();
        }
        ASSERT_FALSE(stored.isEmpty());
        for (const char* secret : {"alpha.example", "beta.example", "edited.example", "server.example", "hunter2",
                                   "ServerAliveInterval", "tmp0.example"})
            EXPECT_FALSE(stored.contains(secret)) << secret;
    }
}

// A session's name is only shown, never passed to a program: whatever it holds, the session goes
// to the other computer and back. Its host and user still are checked there, and one that could
// become an option stays on the computer that has it.
TEST(SyncTwoComputersNamesE2ETest, AnyNameCrossesAndOnlyUnsafeConnectionValuesAreRefused)
{
    FakeRelay& relay = FakeRelay::fresh();
    RelaySyncComputer a(relay), b(relay);
    const QStringList names{
        QStringLiteral("after the change"),
        QStringLiteral("  blanks around  "),
        u"Serveur de réserve – été"_qs,
        QStringLiteral("-oProxyCommand=touch x"),
        QStringLiteral("a;b | c $(x) `y` & ~z"),
        u"\u540d\u524d e\u0301"_qs,
    };
    for (const QString& name : names)
        a.add(name);

    struct Unsafe {
        const char* what;
        QString host;
        QString user;
    };
    const std::vector<Unsafe> unsafe{
        {"host with blanks", QStringLiteral("after the change.example"), {}},
        {"host as an option", QStringLiteral("-oProxyCommand=x"), {}},
        {"host with a shell character", QStringLiteral("srv;rm"), {}},
        {"user as an option", QStringLiteral("srv.example"), QStringLiteral("-oProxyCommand=x")},
    };
    for (const Unsafe& u : unsafe) {
        Session s;
        s.name = QString::fromUtf8(u.what);
        s.host = u.host;
        s.username = u.user;
        s.ssh.agentForwarding = false;
        ASSERT_TRUE(a.state->store().upsert(s)) << u.what;
    }

    const QString code = a.startNewBox();
    ASSERT_FALSE(code.isEmpty());
    ASSERT_FALSE(b.join(code));
    for (const QString& name : names)
        EXPECT_TRUE(b.session(name)) << name.toStdString();
    for (const Unsafe& u : unsafe) {
        EXPECT_FALSE(b.session(QString::fromUtf8(u.what))) << u.what;
        EXPECT_TRUE(a.session(QString::fromUtf8(u.what))) << u.what;
    }
    EXPECT_EQ(b.sync().lastReport().rejected.size(), unsafe.size());
    for (const QString& line : b.sync().lastReport().rejected)
        EXPECT_TRUE(line.endsWith(QStringLiteral("session refusée par les contrôles de sécurité"))) << line.toStdString();

    // And back: a name changed on the receiving computer reaches the first one.
    b.rename(QStringLiteral("after the change"), u"-après le changement, été 2026"_qs);
    b.pass();
    a.pass();
    EXPECT_TRUE(a.session(u"-après le changement, été 2026"_qs));
    EXPECT_FALSE(a.session(QStringLiteral("after the change")));
    EXPECT_TRUE(a.sync().lastReport().rejected.isEmpty());
}

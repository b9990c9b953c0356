// Restricted forms of received sessions and tunnels: which values are held back and the sentences
// that tell the user why.
#include "app/AppState.h"
#include "credentials/CredentialStore.h"
#include "support/StateSetup.h"
#include "sync/SyncLocalData.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kol;
using namespace kol::test;

namespace {

// Feeds pairs of local and received values to SyncLocalData and compares both the restricted value
// and the exact French reasons that come back. Two of the tests walk a table whose rows hold the
// local value, or nullopt for something new here, the received one, the expected reasons and an
// optional check of single fields. The test between them calls the static route and encryption
// comparisons directly. All of them share a fixture with one stored credential, "Admin", whose
// store must be connected to the object under test before a restriction is asked for.
class SyncRestrictedTest : public ::testing::Test {
protected:
    // Must stay declared before the state: members are built in this order, and the state's
    // initialiser uses the folder. Destruction runs in reverse, so the state is gone before the
    // folder is deleted.
    QTemporaryDir dir;
    AppState state{setupIn(dir)};
    Credential admin = [] {
        Credential c = Credential::make();
        c.name = QStringLiteral("Admin");
        return c;
    }();
    SyncLocalData data;

    void SetUp() override
    {
        // A failed assertion here also skips the test body, so no row runs without the credential
        // whose name the sentences quote.
        ASSERT_TRUE(state.credentials().upsert(admin, SecretText(QStringLiteral("pw"))));
        data.credentials = &state.credentials();
    }

    static Session ssh(const char* host = "srv.example.org", qint64 port = 22)
    {
        Session s;
        // The fixed id makes separate calls describe the same session, so the local and received
        // sides of a row differ only in what the test changes.
        s.id = QUuid(QStringLiteral("11111111-1111-4111-8111-111111111111"));
        s.name = QStringLiteral("Srv");
        s.host = QString::fromLatin1(host);
        s.port = port;
        // Switched off because forwarding on a new session is itself a reason, which would
        // otherwise show up in unrelated rows.
        s.ssh.agentForwarding = false;
        return s;
    }
    // Ids counted as known credentials. An id outside this set gives no reason and stays on the
    // session, as the "unknown credential" row shows.
    QSet<QUuid> known() const { return {admin.id}; }
};

} // namespace

TEST_F(SyncRestrictedTest, Sessions)
{
    const QString name = QStringLiteral("Admin");
    struct Case {
        const char* what;
        std::optional<Session> local;
        Session received;
        // Compared as an ordered list, so the sequence of the sentences matters as well as their
        // text.
        QStringList reasons;
        std::function<void(const Session& restricted)> check;
    };
    Session withArgs = ssh();
    withArgs.ssh.extraArguments = QStringLiteral("-o ProxyCommand=x");
    Session movedWithArgs = withArgs;
    // Changing the port as well gives two reasons, first the new destination
    // "srv.example.org:2222", then the arguments themselves.
    movedWithArgs.port = 2222;
    Session agentOnly = ssh();
    agentOnly.ssh.agentForwarding = true;
    Session jumpSpace = ssh();
    // Blanks around a jump host are no route change: "bastion " against "bastion" gives no reason,
    // and the received text is returned with its space.
    jumpSpace.ssh.jumpHost = QStringLiteral("bastion ");
    Session jumpLocal = ssh();
    jumpLocal.ssh.jumpHost = QStringLiteral("bastion");
    Session jumpCase = ssh();
    // Letter case does count: "Bastion" against "bastion" is a changed route, and the local
    // spelling is kept.
    jumpCase.ssh.jumpHost = QStringLiteral("Bastion");
    Session startDir = ssh();
    // Only the notes differ, which gives no reason, so the received session must pass whole.
    startDir.notes = QStringLiteral("autre note");
    Session credLocal = ssh();
    credLocal.credentialID = admin.id;
    Session credCase = credLocal;
    // For a credential, a host in other letters is another destination, so the credential is
    // withheld.
    credCase.host = QStringLiteral("SRV.example.org");
    Session credJump = credLocal;
    credJump.ssh.jumpHost = QStringLiteral("bastion");
    Session credOther = credLocal;
    credOther.host = QStringLiteral("other.example.org");
    Session unknownCred = ssh();
    unknownCred.credentialID = QUuid::createUuid();
    Session ftpSecure = ssh();
    ftpSecure.type = SessionType::ftp;
    ftpSecure.port = 21;
    ftpSecure.ftpSecure = true;
    ftpSecure.credentialID = admin.id;
    Session ftpPlain = ftpSecure;
    // Host, port and credential stay equal, so the lost encryption is the only possible reason.
    ftpPlain.ftpSecure = false;
    Session sftpCred = credLocal;
    sftpCred.type = SessionType::sftp;

    const std::vector<Case> cases = {
        {"equal", ssh(), ssh(), {}, nullptr},
        {"new session with agent forwarding", std::nullopt, agentOnly, {QStringLiteral("transfert de l'agent SSH")},
         [](const Session& r) { EXPECT_FALSE(r.ssh.agentForwarding); }},
        {"extra arguments added", ssh(), withArgs, {QStringLiteral("options ssh avancées")},
         [](const Session& r) { EXPECT_TRUE(r.ssh.extraArguments.isEmpty()); }},
        {"extra arguments on another port", ssh(), movedWithArgs,
         {QStringLiteral("l'hôte ou le port a changé (« srv.example.org:2222 ») : les options avancées de cette session sont retirées"),
          QStringLiteral("options ssh avancées")},
         nullptr},
        {"a value no risk covers", ssh(), startDir, {}, nullptr},
        {"jump host with a trailing space", jumpLocal, jumpSpace, {}, nullptr},
        {"jump host in other letters", jumpLocal, jumpCase,
         {QStringLiteral("la route de connexion a changé (rebond SSH) : la session garde son ancienne route tant que vous ne l'avez pas confirmée")},
         [](const Session& r) { EXPECT_EQ(r.ssh.jumpHost, QStringLiteral("bastion")); }},
        {"known credential, same destination", credLocal, credLocal, {}, nullptr},
        {"known credential on an sftp session", sftpCred, sftpCred, {}, nullptr},
        {"known credential, host in other letters", credLocal, credCase,
         {QStringLiteral("le mot de passe de l'identifiant « Admin » serait utilisé pour « SRV.example.org:22 »")},
         [](const Session& r) { EXPECT_FALSE(r.credentialID); }},
        {"known credential, other route", credLocal, credJump,
         {QStringLiteral("la route de connexion a changé (rebond SSH) : la session garde son ancienne route tant que vous ne l'avez pas confirmée"),
          QStringLiteral("le mot de passe de l'identifiant « Admin » serait envoyé par une autre route de connexion")},
         [](const Session& r) {
             // Both effects are needed: the credential is withheld and the jump host returns to
             // the local, empty one.
             EXPECT_FALSE(r.credentialID);
             EXPECT_TRUE(r.ssh.jumpHost.isEmpty());
         }},
        {"known credential, new session", std::nullopt, credOther,
         {QStringLiteral("le mot de passe de l'identifiant « Admin » serait utilisé pour « other.example.org:22 »")}, nullptr},
        {"unknown credential", ssh(), unknownCred, {}, [](const Session& r) { EXPECT_TRUE(r.credentialID); }},
        {"ftp loses encryption", ftpSecure, ftpPlain,
         {QStringLiteral("le mot de passe de l'identifiant « Admin » serait envoyé sans chiffrement")},
         [](const Session& r) { EXPECT_FALSE(r.credentialID); }},
    };
    for (const Case& c : cases) {
        const auto result = data.restrictedSession(c.received, c.local, known());
        EXPECT_EQ(result.reasons, c.reasons) << c.what;
        // Without a reason the value must come back untouched; this catches a restriction the user
        // would never be told about.
        if (c.reasons.isEmpty())
            EXPECT_EQ(result.session, c.received) << c.what;
        if (c.check) {
            // The expectations inside the checks don't name their row, so the trace adds it to
            // their failures.
            SCOPED_TRACE(c.what);
            c.check(result.session);
        }
    }

    // A deleted credential is named as such.
    Session deleted = credOther;
    const QUuid gone = QUuid::createUuid();
    deleted.credentialID = gone;
    EXPECT_EQ(data.restrictedSession(deleted, std::nullopt, {gone}).reasons,
              QStringList{QStringLiteral("le mot de passe de l'identifiant « identifiant supprimé » serait utilisé pour « other.example.org:22 »")});
}

TEST_F(SyncRestrictedTest, RouteAndEncryption)
{
    Session a = ssh();
    Session b = ssh();
    b.type = SessionType::rdp;
    b.rdp.gateway = QStringLiteral("gw");
    a.type = SessionType::rdp;
    // Trimmed, this equals "j", so only the gateway is reported at first. With "k" both are, the
    // SSH jump first, even though the two sessions are RDP.
    b.ssh.jumpHost = QStringLiteral("\nj ");
    a.ssh.jumpHost = QStringLiteral("j");
    EXPECT_EQ(SyncLocalData::routeChanges(a, b), QStringList{QStringLiteral("passerelle RDP")});
    b.ssh.jumpHost = QStringLiteral("k");
    EXPECT_EQ(SyncLocalData::routeChanges(a, b), (QStringList{QStringLiteral("rebond SSH"), QStringLiteral("passerelle RDP")}));

    Session s3Local = ssh();
    s3Local.type = SessionType::s3;
    Session s3Received = s3Local;
    s3Received.s3.secure = false;
    EXPECT_TRUE(SyncLocalData::encryptionDropped(s3Local, s3Received));
    // Direction matters: going from unencrypted to encrypted is not a drop.
    EXPECT_FALSE(SyncLocalData::encryptionDropped(s3Received, s3Local));
    Session ftp = s3Received;
    ftp.type = SessionType::ftp;
    EXPECT_FALSE(SyncLocalData::encryptionDropped(s3Local, ftp)); // types differ
}

TEST_F(SyncRestrictedTest, Tunnels)
{
    Tunnel base;
    base.sshHost = QStringLiteral("bastion");
    struct Case {
        const char* what;
        std::optional<Tunnel> local;
        Tunnel received;
        QStringList reasons;
        std::function<void(const Tunnel&)> check;
    };
    auto listening = [&](const char* host) {
        Tunnel t = base;
        t.listenHost = QString::fromLatin1(host);
        return t;
    };
    Tunnel withCred = base;
    withCred.credentialID = admin.id;
    Tunnel moved = withCred;
    moved.sshHost = QStringLiteral("elsewhere");
    moved.sshPort = 2200;
    // The same move without a credential gives no reason, as no password would reach the new
    // server.
    Tunnel movedNoCred = base;
    movedNoCred.sshHost = QStringLiteral("elsewhere");

    const std::vector<Case> cases = {
        {"all interfaces, new", std::nullopt, listening("0.0.0.0"),
         {QStringLiteral("écoute sur « 0.0.0.0 » : le port serait ouvert aux autres machines du réseau")},
         [](const Tunnel& t) { EXPECT_EQ(t.listenHost, QStringLiteral("127.0.0.1")); }},
        {"all interfaces, already so here", listening("0.0.0.0"), listening("0.0.0.0"), {}, nullptr},
        {"all interfaces, local on lan address", listening("192.168.1.5"), listening("0.0.0.0"),
         {QStringLiteral("écoute sur « 0.0.0.0 » : le port serait ouvert aux autres machines du réseau")},
         [](const Tunnel& t) { EXPECT_EQ(t.listenHost, QStringLiteral("192.168.1.5")); }},
        {"localhost", std::nullopt, listening("localhost"), {}, nullptr},
        {"::1", std::nullopt, listening("::1"), {}, nullptr},
        {"127.0.0.2", std::nullopt, listening("127.0.0.2"), {}, nullptr},
        {"credential moved to another server", withCred, moved,
         {QStringLiteral("le mot de passe de l'identifiant « Admin » serait utilisé pour « elsewhere:2200 »")},
         [&](const Tunnel& t) {
             // Unlike a session, an existing tunnel keeps its credential and goes back to its old
             // server and port, here bastion and 22.
             EXPECT_EQ(t.sshHost, QStringLiteral("bastion"));
             EXPECT_EQ(t.sshPort, 22);
             EXPECT_EQ(t.credentialID, admin.id);
         }},
        {"credential on a new tunnel", std::nullopt, moved,
         {QStringLiteral("le mot de passe de l'identifiant « Admin » serait utilisé pour « elsewhere:2200 »")},
         [](const Tunnel& t) {
             // A new tunnel has no earlier server to return to, so it keeps the received one and
             // loses the credential.
             EXPECT_FALSE(t.credentialID);
             EXPECT_EQ(t.sshHost, QStringLiteral("elsewhere"));
         }},
        {"moved without a credential", base, movedNoCred, {}, nullptr},
    };
    for (const Case& c : cases) {
        const auto result = data.restrictedTunnel(c.received, c.local, known());
        EXPECT_EQ(result.reasons, c.reasons) << c.what;
        if (c.reasons.isEmpty())
            EXPECT_EQ(result.tunnel, c.received) << c.what;
        if (c.check) {
            SCOPED_TRACE(c.what);
            c.check(result.tunnel);
        }
    }
}

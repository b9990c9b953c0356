// The confirming check and the whole sequence against a real sshd: a planted key is a change, the
// right key is not, an unknown host or a stopped server says nothing; after the removal, ssh
// accepts the server's real key again.
#include "KnownHostsHelpers.h"
#include "credentials/KnownHosts.h"
#include "model/Session.h"
#include "peers/SshdFixture.h"
#include "peers/TestPorts.h"
#include "platform/Process.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kol;
using namespace kol::test;

namespace {

// One sshd serves the whole suite, while each test gets a new fixture object with its own key
// folder and an emptied ~/.ssh. A test sets up its case through what it writes into the
// known_hosts file its session names.
class KnownHostsE2ETest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(SshdFixture::shared().start()) << SshdFixture::shared().error().toStdString();
    }

    void SetUp() override
    {
        ssh = QDir::homePath() + QStringLiteral("/.ssh");
        // The whole .ssh folder under HOME goes before each test, so this program has to run with
        // a throwaway HOME. A known_hosts or .old file left by one test would change what the next
        // one finds.
        QDir(ssh).removeRecursively();
        QDir().mkpath(ssh);
        knownHosts = ssh + QStringLiteral("/known_hosts");
    }

    SshdFixture& server() { return SshdFixture::shared(); }
    QString entry() { return QStringLiteral("[127.0.0.1]:%1").arg(server().port()); }
    QString hostKeyPub() { return server().folder() + QStringLiteral("/ssh_host_ed25519_key.pub"); }

    // ssh takes "~" from the password database, not from $HOME: the file is named explicitly.
    Session session(const QString& file, int port)
    {
        Session s;
        s.name = QStringLiteral("Banc d'essai");
        s.host = QStringLiteral("127.0.0.1");
        s.port = port;
        s.username = server().user();
        // The two /dev/null files keep the machine's own ssh configuration and host keys out, so
        // the file passed in alone decides which hosts ssh knows.
        s.ssh.extraArguments = QStringLiteral("-F /dev/null -o UserKnownHostsFile=%1 -o GlobalKnownHostsFile=/dev/null "
                                              "-o ServerAliveInterval=5")
                                   .arg(file);
        return s;
    }
    Session session() { return session(knownHosts, server().port()); }

    // A line for the server with another key of the same type.
    QByteArray plantedLine()
    {
        // The key is made at the first call and kept for the rest of the test, so repeated calls
        // return the same line. plantedFingerprint() reads the .pub file written here and
        // therefore needs an earlier call.
        if (otherKey.isEmpty())
            otherKey = makeHostKey(keys.path() + QStringLiteral("/other"));
        return entry().toUtf8() + ' ' + otherKey;
    }
    QString plantedFingerprint() { return fingerprintOf(keys.path() + QStringLiteral("/other.pub")); }

    QTemporaryDir keys;
    QByteArray otherKey;
    QString ssh;
    QString knownHosts;
};

} // namespace

TEST_F(KnownHostsE2ETest, PlantedKeyIsAChange)
{
    writeBytes(knownHosts, plantedLine() + "\n");
    const KnownHosts::Verification v = KnownHosts::verify(session());
    ASSERT_EQ(v.kind, KnownHosts::Verification::Kind::changed);
    EXPECT_EQ(v.warning.newFingerprint, fingerprintOf(hostKeyPub()));
    EXPECT_EQ(v.warning.keyType, QStringLiteral("ED25519"));
    EXPECT_EQ(v.warning.hostKeyName, entry());
}

TEST_F(KnownHostsE2ETest, RightKeyUnknownHostAndStoppedServer)
{
    writeBytes(knownHosts, readBytes(server().knownHosts()));
    EXPECT_EQ(KnownHosts::verify(session()).kind, KnownHosts::Verification::Kind::unchanged) << "authentication refused";

    writeBytes(knownHosts, "other.example " + readBytes(server().knownHosts()).split(' ').mid(1).join(' '));
    EXPECT_EQ(KnownHosts::verify(session()).kind, KnownHosts::Verification::Kind::inconclusive) << "unknown host";

    writeBytes(knownHosts, plantedLine() + "\n");
    // With nobody listening no key is presented, so there is nothing to compare and the answer may
    // be neither changed nor unchanged.
    const int nobody = freeLoopbackPort();
    EXPECT_EQ(KnownHosts::verify(session(knownHosts, nobody)).kind, KnownHosts::Verification::Kind::inconclusive)
        << "nothing listens";
}

// The sequence the application state runs, then the sheet's accept button, then ssh itself.
TEST_F(KnownHostsE2ETest, ConfirmRemoveAndConnectAgain)
{
    // The server is named three ways: alone, in a line shared with another host, and hashed with a
    // different key. The comment line checks that unrelated content survives, and mode 0640 that
    // the copy takes over the file's mode.
    const QByteArray original = plantedLine() + "\n"
        + "autre.exemple.fr," + plantedLine() + "\n"
        + hashedLine(entry(), makeHostKey(keys.path() + QStringLiteral("/hashed"))) + "\n"
        + "# fin\n";
    writeBytes(knownHosts, original, 0640);

    const std::optional<HostKeyChange> change = KnownHosts::confirmChange(session(), ssh);
    ASSERT_TRUE(change);
    EXPECT_EQ(change->sessionName, QStringLiteral("Banc d'essai"));
    EXPECT_EQ(change->address, server().user() + QStringLiteral("@127.0.0.1:%1").arg(server().port()));
    EXPECT_EQ(change->entryName, entry());
    // All three lines match the server; the first one in the file supplies the old fingerprint,
    // not the hashed one.
    EXPECT_EQ(change->oldFingerprint, plantedFingerprint());
    EXPECT_EQ(change->newFingerprint, fingerprintOf(hostKeyPub()));
    EXPECT_EQ(change->files, QStringList{knownHosts});
    EXPECT_TRUE(change->refusedFiles.isEmpty());
    EXPECT_FALSE(change->hasWildcardLines);

    EXPECT_EQ(KnownHosts::removeOldKey(*change, ssh), std::nullopt);
    EXPECT_EQ(readBytes(knownHosts), "autre.exemple.fr " + otherKey + "\n# fin\n");
    EXPECT_EQ(readBytes(knownHosts + QStringLiteral(".old")), original);
    EXPECT_EQ(modeOf(knownHosts + QStringLiteral(".old")), 0640);

    ProcessRequest connect;
    connect.program = "/usr/bin/ssh";
    QStringList options = server().clientOptions();
    // accept-new records an unknown host but still refuses a changed key, so the connection
    // succeeds only if no old key of the server remains. Both replacements look for the exact
    // option text in clientOptions(): indexOf returns -1 for a missing one, which replace does not
    // accept.
    options.replace(options.indexOf(QStringLiteral("StrictHostKeyChecking=yes")),
                    QStringLiteral("StrictHostKeyChecking=accept-new"));
    options.replace(options.indexOf(QStringLiteral("UserKnownHostsFile=") + server().knownHosts()),
                    QStringLiteral("UserKnownHostsFile=") + knownHosts);
    for (const QString& o : options + QStringList{QStringLiteral("--"), server().destination(), QStringLiteral("true")})
        connect.arguments.push_back(o.toStdString());
    connect.mergeStderr = true;
    connect.timeoutMs = 30000;
    const ProcessResult connected = runProcess(connect);
    EXPECT_TRUE(connected.succeeded()) << connected.out;
    // The key on file now is the one ssh recorded during the connection above.
    EXPECT_EQ(KnownHosts::verify(session()).kind, KnownHosts::Verification::Kind::unchanged);
}

TEST_F(KnownHostsE2ETest, AFileOutsideTheFolderIsOnlyReported)
{
    QTemporaryDir outside;
    const QString foreign = outside.path() + QStringLiteral("/known_hosts");
    writeBytes(foreign, plantedLine() + "\n");
    const std::optional<HostKeyChange> change = KnownHosts::confirmChange(session(foreign, server().port()), ssh);
    ASSERT_TRUE(change);
    // The change is still confirmed, because ssh does read this file, but a file outside the given
    // folder is listed as refused. Its key is not reported as the old one either.
    EXPECT_EQ(change->refusedFiles, QStringList{foreign});
    EXPECT_TRUE(change->files.isEmpty());
    EXPECT_FALSE(change->oldFingerprint);
    EXPECT_EQ(KnownHosts::removeOldKey(*change, ssh),
              QStringLiteral("Aucune ancienne clé de ce serveur n'a été trouvée dans vos fichiers known_hosts."));
    EXPECT_EQ(readBytes(foreign), plantedLine() + "\n");
}

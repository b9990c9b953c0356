// File browsers of the tabs against real servers: the side browser of an SSH tab riding the
// terminal's own connection to sshd, a server that needs a legacy host key, FTP and FTPS tabs on
// vsftpd, and S3 tabs on s3rver with their questions (secret key, certificate).
#include "AppStateHelpers.h"

#include "app/GuiThreadStep.h"
#include "app/RemoteConnectors.h"
#include "files/SFTPBrowserModel.h"
#include "files/SSHControl.h"
#include "launch/SSHLegacyStore.h"
#include "model/AppSettings.h"
#include "model/QtPrinters.h"
#include "model/SessionStore.h"
#include "peers/FakeHttpServer.h"
#include "peers/S3rverFixture.h"
#include "peers/SshdFixture.h"
#include "peers/VsftpdFixture.h"
#include "platform/Process.h"
#include "platform/SettingsStore.h"
#include "s3/S3Transport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>

using namespace kol;
using namespace kol::test;
using Kind = SFTPBrowserModel::State::Kind;

namespace {

// A missing tab or a tab without a browser gives null, which listed() accepts as "not yet".
// describe() does not, so it needs a pane that exists.
SFTPBrowserModel* paneOf(OpenTab* tab)
{
    return tab && tab->sftp ? tab->sftp->model() : nullptr;
}

// The ready state alone is not enough: a ready pane can be loading another folder, or have no path
// yet. Together the conditions mean that the entries belong to the path shown.
bool listed(SFTPBrowserModel* pane)
{
    return pane && pane->state().kind == Kind::ready && !pane->isLoading() && !pane->path().isEmpty();
}

// Keeps the pane's own order, so comparing against a list also checks how the entries are sorted.
QStringList names(SFTPBrowserModel* pane)
{
    QStringList out;
    for (const SFTPEntry& e : pane->entries())
        out << e.name;
    return out;
}

std::string describe(SFTPBrowserModel* pane)
{
    return ("state " + QString::number(int(pane->state().kind)) + " " + pane->state().text + " path " + pane->path())
        .toStdString();
}

} // namespace

// Runs through the life of one shared connection: login by the terminal, listing over it,
// following the shell, the end of the master, and a second login after a restart.
TEST(BrowserTabsE2E, SshSideBrowserListsHomeOverTheTerminalsConnectionAndAgainAfterARestart)
{
    SshdFixture server;
    SshdFixture::Options options;
    options.extraConfig = {QStringLiteral("PubkeyAuthentication no")}; // the password is the only way in
    ASSERT_TRUE(server.start(options)) << server.error().toStdString();
    if (server.password().isEmpty())
        GTEST_SKIP() << "password logins need root";

    StateFixture f;
    const QUuid credential = QUuid::createUuid();
    // The user name and the password are stored under the credential's id. The session's own user
    // name is emptied below, so the login can only come from there.
    f.logins.logins.insert(credential, StoredLogin{server.user(), {}});
    f.logins.passwords.insert(credential, server.password());
    Session s = f.saved(QStringLiteral("serveur"));
    s.port = server.port();
    s.username = QString();
    s.credentialID = credential;
    // Keeps the machine's own ssh setup out of the test: no configuration file and no global host
    // keys. Strict checking against the fixture's known hosts file means ssh neither asks about
    // the key nor accepts an unknown one.
    s.ssh.extraArguments = QStringLiteral("-F /dev/null -o GlobalKnownHostsFile=/dev/null -o StrictHostKeyChecking=yes "
                                          "-o UserKnownHostsFile=")
                           + server.knownHosts();
    f.state->store().upsert(s);
    f.state->open(s, false);
    ASSERT_EQ(f.state->tabs().size(), 1) << (f.state->alert() ? f.state->alert()->message.toStdString() : "");
    OpenTab* tab = f.state->tabs().first();
    SFTPBrowserModel* pane = paneOf(tab);
    ASSERT_NE(pane, nullptr);
    // The listing needs a complete login first, hence the long limit. On a timeout both the pane's
    // state and the server's log are printed.
    ASSERT_TRUE(waitUntil([&] { return listed(pane); }, 180000)) << describe(pane) << server.log().toStdString();
    EXPECT_EQ(pane->path(), server.userHome());
    EXPECT_EQ(tab->sidebarBrowser(), tab->sftp.get());

    // The shell moves: the browser follows it by reading its folder on the server.
    f.state->settings().setFollowShellDirectory(true);
    // The global setting and the pane's own switch are both turned on before the shell moves.
    pane->setFollowTerminal(true);
    // These bytes go straight to the process and do not pass through the input callback, which is
    // why that callback is called by hand afterwards.
    tab->terminal()->view()->writeToProcess("cd /etc\r");
    spin(700); // the shell has run it
    // What typing the Return key tells the state.
    tab->terminal()->onInput("\r", TerminalInputKind::Typed, tab->terminal());
    EXPECT_TRUE(waitUntil([&] { return pane->path() == QStringLiteral("/etc") && !pane->isLoading(); }, 30000))
        << describe(pane);

    // The master ends: the terminal's session and the browser's connection end with it.
    ProcessRequest exit;
    // With "-O exit" ssh logs in nowhere: it asks the master behind the control socket to quit.
    // The path is escaped because ssh expands percent sequences in ControlPath.
    exit.program = "/usr/bin/ssh";
    exit.arguments = {"-o", ("ControlPath=" + SSHControl::escapedControlPath(*tab->controlSocket)).toStdString(), "-O",
                      "exit", "--", "127.0.0.1"};
    ASSERT_TRUE(runProcess(exit).succeeded());
    ASSERT_TRUE(waitUntil([&] { return pane->state().kind == Kind::closed; }, 60000)) << describe(pane);
    ASSERT_TRUE(waitUntil([&] { return !tab->terminal()->state().running; }, 60000));

    // Started again, the terminal logs in again and the browser lists again over the new master.
    tab->terminal()->restart();
    ASSERT_TRUE(waitUntil([&] { return listed(pane); }, 180000)) << describe(pane);
    // The home folder again and not /etc: the new connection starts afresh instead of returning to
    // the last folder shown.
    EXPECT_EQ(pane->path(), server.userHome());
}

// The first attempt fails on the host key algorithm, the refusal is recorded, and a second attempt
// with the algorithm re-enabled succeeds, all within one start of the pane.
TEST(BrowserTabsE2E, SideConnectionToALegacyServerIsRefusedLearntAndListed)
{
    SshdFixture server;
    ASSERT_TRUE(server.start(SshdFixture::Options::rsaOnly())) << server.error().toStdString();
    // Has to come before the connection starts, so that the refusal is recorded and the retry can
    // use it.
    SSHLegacyStore::installForSharedConnections();

    Session s;
    s.type = SessionType::ssh;
    s.host = server.host();
    s.port = server.port();
    s.username = server.user();
    // No master: ssh connects by itself, with the test's key and known hosts, at its usual log level.
    RemoteConnectors::SideConnection connection = RemoteConnectors::SideConnection::real(
        s, SSHControl::directory() + QStringLiteral("/absent-") + QUuid::createUuid().toString(QUuid::Id128).left(8),
        currentEnvironmentMap());
    // There is no master in this test, so the wait is replaced by one that returns at once.
    connection.waitForMaster = [](std::stop_token) {};
    int starts = 0;
    // The original function is copied before it is replaced. The new one calls this copy; calling
    // the member would make it call itself without end.
    const auto transport = connection.transport;
    connection.transport = [&] {
        ++starts;
        SFTPTransportSpec spec = transport();
        QStringList client = server.clientOptions();
        client.replaceInStrings(QStringLiteral("LogLevel=ERROR"), QStringLiteral("LogLevel=INFO"));
        // For most options ssh uses the first value it meets, so the test's key, known hosts and
        // log level go in front of the ones already there.
        spec.arguments = client + spec.arguments;
        return spec;
    };
    // Without this precondition the first attempt could succeed straight away and the count of two
    // starts would prove nothing.
    ASSERT_FALSE(SSHLegacyStore::shared().entry(s.host, s.port).has_value());

    QTemporaryDir folder;
    SettingsStore settings(folder.filePath(QStringLiteral("s.conf")));
    SFTPBrowserModel pane(
        QStringLiteral("ancien"), QStringLiteral("SFTP"),
        [connection](std::stop_token stop) { return RemoteConnectors::connectSide(connection, stop); }, nullptr,
        &settings);
    pane.start();
    // A failure ends the wait as well, so the next check reports it at once with the pane's state
    // and the server's log.
    ASSERT_TRUE(waitUntil([&] { return listed(&pane) || pane.state().kind == Kind::failed; }, 120000));
    ASSERT_TRUE(listed(&pane)) << describe(&pane) << server.log().toStdString();
    EXPECT_EQ(pane.path(), server.userHome());
    // One start for the refused attempt and one for the attempt with the learnt option.
    EXPECT_EQ(starts, 2);
    const std::optional<SSHLegacyEntry> learnt = SSHLegacyStore::shared().entry(s.host, s.port);
    ASSERT_TRUE(learnt.has_value());
    EXPECT_TRUE(SSHLegacyStore::shared().options(s.host, s.port).join(' ').contains(QStringLiteral("ssh-rsa")));
}

// The parameter chooses between plain FTP (false) and FTP over TLS (true). Both run the same tests
// against the same shared server.
class FtpTabE2E : public testing::TestWithParam<bool> {
protected:
    // The server is started by the first test that finds it down and then reused. A machine where
    // it cannot start skips the tests instead of failing them.
    void SetUp() override
    {
        VsftpdFixture& server = VsftpdFixture::shared();
        if (!server.running() && !server.start())
            GTEST_SKIP() << server.error().toStdString();
        // Names the server's own certificate as the one to trust. The variable belongs to the
        // whole process, so TearDown removes it again.
        qputenv("CURL_CA_BUNDLE", QFile::encodeName(server.certificate()));
        // A new name each time, so a file left by another run cannot pass for this one.
        marker = QStringLiteral("onglet-") + QUuid::createUuid().toString(QUuid::Id128).left(8) + QStringLiteral(".txt");
        QFile file(server.home() + QLatin1Char('/') + marker);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("contenu\n");
    }
    void TearDown() override
    {
        QFile::remove(VsftpdFixture::shared().home() + QLatin1Char('/') + marker);
        qunsetenv("CURL_CA_BUNDLE");
    }

    Session session(StateFixture& f)
    {
        VsftpdFixture& server = VsftpdFixture::shared();
        // The blanks around the host are deliberate. They must be removed before connecting, and
        // the password question later shows the clean address.
        Session s = f.saved(QStringLiteral("fichiers"), SessionType::ftp, QStringLiteral(" 127.0.0.1 "));
        s.port = server.port();
        s.username = server.user();
        s.ftpSecure = GetParam();
        return s;
    }

    QString marker;
};

// Goes through the three ways to a password: given and right, given and wrong, and typed in answer
// to a question.
TEST_P(FtpTabE2E, ListsHomeAndAskesAgainAfterARefusedPassword)
{
    VsftpdFixture& server = VsftpdFixture::shared();
    StateFixture f;
    FakeLoginDialogs dialogs;
    f.state->setLoginDialogs(&dialogs);

    f.state->openFTP(session(f), server.password());
    SFTPBrowserModel* pane = paneOf(f.state->tabs().last());
    ASSERT_TRUE(waitUntil([&] { return listed(pane) || pane->state().kind == Kind::failed; }, 60000));
    ASSERT_TRUE(listed(pane)) << describe(pane) << server.log().toStdString();
    EXPECT_EQ(pane->path(), server.home());
    EXPECT_TRUE(names(pane).contains(marker));
    // The password handed over was enough, so nobody was asked.
    EXPECT_TRUE(dialogs.secretQuestions.empty());

    // A script handed to the system's program is warned about first; refused, nothing is fetched.
    std::vector<QString> warned;
    // Returning false stands for a user who declines. The list records which names were put to
    // them.
    f.state->confirmSystemOpen = [&warned](const QString& name) {
        warned.push_back(name);
        return false;
    };
    SFTPEntry script;
    script.name = QStringLiteral("deploie.sh");
    script.attributes.permissions = 0100755;
    // Taken before the script is opened. An unchanged queue afterwards shows that declining came
    // before any download was queued.
    const size_t transfers = pane->queue().snapshot().size();
    pane->open(script, FileOpenChoice::system());
    EXPECT_EQ(warned, std::vector<QString>{"deploie.sh"});
    EXPECT_EQ(pane->queue().snapshot().size(), transfers);

    // A wrong saved password fails without a question; the next attempt asks.
    f.state->openFTP(session(f), QStringLiteral("pas-le-bon"));
    // The second call opened another tab, so the pane has to be looked up again. The first one
    // stays open and listed.
    pane = paneOf(f.state->tabs().last());
    ASSERT_TRUE(waitUntil([&] { return pane->state().kind == Kind::failed; }, 60000)) << describe(pane);
    EXPECT_TRUE(pane->state().text.contains(FTPClient::loginRefused(), Qt::CaseInsensitive)) << describe(pane);
    EXPECT_TRUE(dialogs.secretQuestions.empty());
    // The refused password is not tried again: this attempt asks for one, naming the trimmed host
    // and the user.
    pane->reconnect();
    ASSERT_TRUE(waitUntil([&] { return dialogs.open(QStringLiteral("secret")) != nullptr; }, 30000));
    ASSERT_EQ(dialogs.secretQuestions.size(), 1u);
    EXPECT_EQ(dialogs.secretQuestions[0], SecretQuestion::ftpPassword(QStringLiteral("127.0.0.1"), server.user()));
    dialogs.answer(QStringLiteral("secret"), true, server.password());
    ASSERT_TRUE(waitUntil([&] { return listed(pane); }, 60000)) << describe(pane);
    EXPECT_TRUE(names(pane).contains(marker));
}

// Gives the two runs readable names, FTP and FTPS, in the test output.
INSTANTIATE_TEST_SUITE_P(PlainAndTls, FtpTabE2E, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "FTPS" : "FTP"; });

class S3TabE2E : public testing::Test {
protected:
    Session session(StateFixture& f, const S3rverFixture& server, bool secure)
    {
        Session s = f.saved(QStringLiteral("objets"), SessionType::s3, QStringLiteral(" 127.0.0.1 "));
        s.port = server.port();
        s.username = S3rverFixture::accessKey();
        // Slashes and blanks around the bucket name have to go. The path "/essai" checked later
        // shows that they did.
        s.s3.bucket = QStringLiteral(" /essai/ ");
        s.s3.region = QString();
        s.s3.secure = secure;
        // Path addressing puts the bucket in the URL's path. The other style puts it in front of
        // the host name, which cannot work with a numeric address.
        s.s3.addressing = S3Addressing::path;
        return s;
    }
};

// No secret is stored, so the connection has to stop and ask. The second half closes the tab while
// such a question is open.
TEST_F(S3TabE2E, TheSecretIsAskedThenTheBucketIsListed)
{
    S3rverFixture server;
    if (!server.start())
        GTEST_SKIP() << server.error().toStdString();
    // The bucket and its one object are made with the command line client, so the listing does not
    // depend on the code under test to create what it shows.
    ASSERT_EQ(server.runAws({"s3", "mb", "s3://essai"}), 0);
    ASSERT_EQ(server.runAws({"s3api", "put-object", "--bucket", "essai", "--key", "rapport.txt"}), 0);

    StateFixture f;
    FakeLoginDialogs dialogs;
    f.state->setLoginDialogs(&dialogs);
    f.state->openS3(session(f, server, false), std::nullopt);
    SFTPBrowserModel* pane = paneOf(f.state->tabs().last());
    ASSERT_TRUE(waitUntil([&] { return dialogs.open(QStringLiteral("secret")) != nullptr; }, 30000));
    EXPECT_EQ(dialogs.secretQuestions.at(0),
              SecretQuestion::s3SecretKey(QStringLiteral("127.0.0.1"), S3rverFixture::accessKey()));
    // The pane waits while the question is open; it has neither failed nor started to list.
    EXPECT_EQ(pane->state().kind, Kind::waiting);
    dialogs.answer(QStringLiteral("secret"), true, S3rverFixture::secretKey());
    ASSERT_TRUE(waitUntil([&] { return listed(pane) || pane->state().kind == Kind::failed; }, 60000));
    ASSERT_TRUE(listed(pane)) << describe(pane);
    EXPECT_EQ(pane->path(), "/essai");
    EXPECT_EQ(names(pane), QStringList{"rapport.txt"});
    // The tab's client hands out links to its objects.
    const std::optional<QUrl> link = pane->presignedURL(pane->entries().front(), 3600);
    ASSERT_TRUE(link.has_value());
    // The bucket is part of the link's path, as path addressing requires, and the signature sits
    // in the query, so the link works without further login.
    EXPECT_EQ(link->path(), "/essai/rapport.txt");
    EXPECT_TRUE(link->query().contains("X-Amz-Signature="));

    // Closed while the question is on screen: the question goes, the connection with it.
    f.state->openS3(session(f, server, false), std::nullopt);
    OpenTab* asking = f.state->tabs().last();
    ASSERT_TRUE(waitUntil([&] { return dialogs.open(QStringLiteral("secret")) != nullptr; }, 30000));
    QPointer<QDialog> question = dialogs.open(QStringLiteral("secret"));
    // Exactly one background thread is blocked until the dialog answers. Closing the tab has to
    // wake it, or it would wait for an answer that can no longer come.
    EXPECT_EQ(workersWaitingForGuiThread(), 1);
    f.state->close(asking->id, true);
    EXPECT_TRUE(waitUntil([&] { return question.isNull(); }, 10000));
    EXPECT_TRUE(waitUntil([&] { return workersWaitingForGuiThread() == 0; }, 10000)); // the connection let go
}

// The server presents a certificate that nobody has signed but itself, so each connection depends
// on the user's answer until one is trusted.
TEST_F(S3TabE2E, AnUntrustedCertificateIsAskedAboutRefusedFailsTrustedLists)
{
    QTemporaryDir folder;
    // Accepted certificates are kept in this temporary folder, so the run starts with none and
    // leaves nothing in the user's own settings.
    S3PinnedCertificates::useFolder(folder.path());
    const TlsFiles tls = makeSelfSignedCertificate(folder.path(), QStringLiteral("s3"));
    S3rverFixture server;
    if (!server.start(tls))
        GTEST_SKIP() << server.error().toStdString();

    StateFixture f;
    FakeLoginDialogs dialogs;
    f.state->setLoginDialogs(&dialogs);
    // The order matters: a refusal stores nothing, so the second round is asked again. Once the
    // certificate is trusted, a further round in the same folder would not need the question.
    for (bool trust : {false, true}) {
        SCOPED_TRACE(trust);
        Session s = session(f, server, true);
        s.s3.bucket = QString(); // the list of buckets
        f.state->openS3(s, S3rverFixture::secretKey());
        SFTPBrowserModel* pane = paneOf(f.state->tabs().last());
        ASSERT_TRUE(waitUntil([&] { return dialogs.open(QStringLiteral("certificate")) != nullptr; }, 30000))
            << describe(pane);
        EXPECT_EQ(dialogs.certificateRequests.back().host, "127.0.0.1");
        EXPECT_EQ(dialogs.certificateRequests.back().port, server.port());
        dialogs.answer(QStringLiteral("certificate"), trust);
        if (trust) {
            ASSERT_TRUE(waitUntil([&] { return listed(pane); }, 60000)) << describe(pane);
            // Without a bucket the pane shows the list of buckets, whose path is the root.
            EXPECT_EQ(pane->path(), "/");
        } else {
            EXPECT_TRUE(waitUntil([&] { return pane->state().kind == Kind::failed; }, 60000)) << describe(pane);
        }
    }
    // One question for each round: neither the refusal nor the acceptance led to a second one.
    EXPECT_EQ(dialogs.certificateRequests.size(), 2u);

    // A question withdrawn with its tab.
    S3PinnedCertificates::useFolder(folder.filePath(QStringLiteral("other")));
    // The switch to another folder of accepted certificates is what brings the question back,
    // although this certificate was trusted a moment ago.
    f.state->openS3(session(f, server, true), S3rverFixture::secretKey());
    OpenTab* asking = f.state->tabs().last();
    ASSERT_TRUE(waitUntil([&] { return dialogs.open(QStringLiteral("certificate")) != nullptr; }, 30000));
    QPointer<QDialog> question = dialogs.open(QStringLiteral("certificate"));
    EXPECT_EQ(workersWaitingForGuiThread(), 1);
    f.state->close(asking->id, true);
    EXPECT_TRUE(waitUntil([&] { return question.isNull(); }, 10000));
    EXPECT_TRUE(waitUntil([&] { return workersWaitingForGuiThread() == 0; }, 10000)); // the connection let go
    // The folder setting outlives the test, while the temporary folder is deleted at its end, so
    // the setting must not go on pointing there.
    S3PinnedCertificates::useFolder({});
}

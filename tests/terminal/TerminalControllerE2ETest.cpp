// The controller running the real ssh (and telnet) against servers on loopback: the saved password
// typed at the right prompt, lost connections and reconnects, a server that is down, a server
// that only speaks ssh-rsa, a changed host key, and a telnet logout.
#include "ControllerHelpers.h"

#include "launch/SSHLegacyStore.h"
#include "model/Session.h"
#include "peers/SshdFixture.h"
#include "platform/Clock.h"
#include "platform/Process.h"

#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>
#include <signal.h>

using namespace kol;
using namespace kol::test;

namespace {

// The marker a shell prints when the login got through.
const QString loggedIn = QStringLiteral("logged-in-42");

struct SshSession : ::testing::Test {
    SshdFixture server;
    QTemporaryDir dir;
    QString config;
    ManualClock clock;
    std::unique_ptr<TerminalController> controller;
    std::unique_ptr<ControllerLog> log;

    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "password logins need sshd running as root";
    }

    bool startServer(const SshdFixture::Options& options = {})
    {
        if (!server.start(options)) {
            ADD_FAILURE() << server.error().toStdString();
            return false;
        }
        // Password logins only, the fixture's known hosts, nothing of the real account. Jump hops
        // read the same file.
        config = dir.filePath(QStringLiteral("ssh_config"));
        QFile file(config);
        file.open(QIODevice::WriteOnly);
        file.write(QStringLiteral("Host *\n"
                                  "  UserKnownHostsFile %1\n"
                                  "  GlobalKnownHostsFile /dev/null\n"
                                  "  StrictHostKeyChecking no\n"
                                  "  PubkeyAuthentication no\n"
                                  "  PreferredAuthentications password\n"
                                  "  IdentityAgent none\n"
                                  "  ConnectTimeout 15\n")
                       .arg(server.knownHosts())
                       .toUtf8());
        return true;
    }

    LaunchSpec sshSpec(const QStringList& extra = {}) const
    {
        LaunchSpec spec;
        spec.executable = QStringLiteral("/usr/bin/ssh");
        spec.arguments = QStringList{QStringLiteral("-F"), config, QStringLiteral("-p"),
                                     QString::number(server.port())}
            + extra + QStringList{QStringLiteral("--"), server.destination()};
        spec.environment = {{QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin")},
                            {QStringLiteral("TERM"), QStringLiteral("xterm-256color")},
                            {QStringLiteral("HOME"), qEnvironmentVariable("HOME")},
                            {QStringLiteral("LANG"), QStringLiteral("C.UTF-8")}};
        return spec;
    }

    // A controller for a saved ssh session of the fixture's user.
    void make(const LaunchSpec& spec, const QString& password, const QString& jumpHost = {})
    {
        controller = std::make_unique<TerminalController>(spec, TerminalAppearance{}, nullptr, &clock);
        log = std::make_unique<ControllerLog>(*controller);
        Session session;
        session.type = SessionType::ssh;
        session.host = server.host();
        session.port = server.port();
        session.username = server.user();
        session.ssh.jumpHost = jumpHost;
        controller->reconnectType = SessionType::ssh;
        controller->autofillPrompt = PasswordPrompt::forSession(session);
        controller->setAutofillPassword(password);
        controller->onHostKeyChange = [this](const HostKeyWarning& w) { warnings.push_back(w); };
    }

    QString screen() const { return screenText(controller->view()->emulator()); }
    // Since the start, scroll-back included: the login's first lines may be off the screen.
    QString output() const { return outputText(controller->view()->emulator()); }
    bool waitScreen(const QString& text, int ms = 30000)
    {
        return waitUntil([&] { return screen().contains(text); }, ms);
    }
    // The password was typed and the shell shows its prompt (typing earlier would feed ssh's
    // password question).
    bool waitForShell()
    {
        const int run = controller->startCount();
        return waitUntil([&] {
            if (!controller->autofillSent() || controller->startCount() != run)
                return false;
            const TerminalEmulator& t = controller->view()->emulator();
            const QString line = t.lineText(t.cursorRow());
            return !line.isEmpty() && !line.contains(QStringLiteral("password:"));
        });
    }
    // Prints the marker from the remote shell (the shell computes it, so an echo of the typed
    // command does not count).
    bool shellAnswers()
    {
        typeText(*controller->view(), QStringLiteral("echo logged-in-$((6*7))\r"));
        return waitScreen(loggedIn);
    }

    std::vector<HostKeyWarning> warnings;
};

} // namespace

TEST_F(SshSession, SavedPasswordTypedOnceThenTheShell)
{
    ASSERT_TRUE(startServer());
    make(sshSpec(), server.password());
    controller->start();
    ASSERT_TRUE(waitForShell()) << output().toStdString();
    EXPECT_EQ(output().count(QStringLiteral("koltest@127.0.0.1's password:")), 1) << output().toStdString();
    ASSERT_TRUE(shellAnswers()) << output().toStdString() << server.log().toStdString();
    EXPECT_FALSE(output().contains(server.password())); // typed without echo, never shown
    // The password went straight to ssh: the owner only saw what the user typed.
    for (const std::string& chunk : log->input)
        EXPECT_EQ(chunk.find(server.password().toStdString()), std::string::npos);
    controller->terminate();
}

TEST_F(SshSession, WrongPasswordIsTriedOnceOnly)
{
    ASSERT_TRUE(startServer());
    make(sshSpec(), QStringLiteral("not-the-password"));
    controller->start();
    ASSERT_TRUE(waitUntil([&] { return output().count(QStringLiteral("'s password:")) >= 2; }))
        << output().toStdString();
    spin(1500);
    EXPECT_EQ(output().count(QStringLiteral("'s password:")), 2) << output().toStdString();
    EXPECT_TRUE(controller->state().running); // ssh waits for the user
    controller->terminate();
}

TEST_F(SshSession, JumpHostPromptIsNeverAnswered)
{
    ASSERT_TRUE(startServer());
    const QString jump = server.user() + QStringLiteral("@localhost:") + QString::number(server.port());
    make(sshSpec({QStringLiteral("-J"), jump}), server.password(), jump);
    controller->start();
    ASSERT_TRUE(waitScreen(QStringLiteral("@localhost's password:"))) << output().toStdString();
    spin(1500);
    EXPECT_FALSE(controller->autofillSent());
    EXPECT_EQ(output().count(QStringLiteral("'s password:")), 1) << output().toStdString();
    controller->terminate();
}

TEST_F(SshSession, KilledServerSessionReconnectsAndLogsInAgain)
{
    ASSERT_TRUE(startServer());
    make(sshSpec(), server.password());
    controller->autoReconnectSettings = [] { return TerminalController::AutoReconnect{true, 5}; };
    controller->reconnectDelay = [](int) { return 0.3; };
    controller->start();
    ASSERT_TRUE(waitForShell()) << screen().toStdString();
    ASSERT_TRUE(shellAnswers()) << screen().toStdString();
    // The shell's parent is the server's process for this session.
    typeText(*controller->view(), QStringLiteral("echo session-pid:$PPID:\r"));
    static const QRegularExpression printed(QStringLiteral("session-pid:(\\d+):"));
    ASSERT_TRUE(waitUntil([&] { return printed.match(screen()).hasMatch(); })) << screen().toStdString();
    const int pid = printed.match(screen()).captured(1).toInt();
    ASSERT_GT(pid, 1) << screen().toStdString();

    clock.advance(11000); // the session has been up long enough to be worth reconnecting
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_TRUE(waitUntil([&] { return log->lastOf(BannerKind::reconnecting).has_value(); }))
        << screen().toStdString();
    EXPECT_EQ(log->lastOf(BannerKind::reconnecting)->text,
              QStringLiteral("Connexion perdue (code 255). Nouvelle tentative 1/5 dans 1 s."));
    ASSERT_TRUE(waitUntil([&] { return controller->startCount() == 2; }));
    ASSERT_TRUE(waitForShell()) << screen().toStdString();
    EXPECT_EQ(log->restarted, 1);
    typeText(*controller->view(), QStringLiteral("clear\r"));
    ASSERT_TRUE(waitUntil([&] { return !screen().contains(loggedIn); }));
    ASSERT_TRUE(shellAnswers()) << screen().toStdString();
    EXPECT_EQ(log->ended, 0);
    controller->terminate();
}

TEST_F(SshSession, StoppedServerGivesTheNeverEstablishedEnd)
{
    ASSERT_TRUE(startServer());
    server.stop();
    make(sshSpec(), server.password());
    controller->autoReconnectSettings = [] { return TerminalController::AutoReconnect{true, 5}; };
    controller->start();
    ASSERT_TRUE(waitUntil([&] { return log->ended == 1; })) << screen().toStdString();
    EXPECT_EQ(controller->state(), TerminalController::State::exited(255));
    const BannerState end = *controller->banner().state();
    EXPECT_EQ(end.text, QStringLiteral("Session terminée (code 255)"));
    EXPECT_EQ(end.detail, QStringLiteral("La connexion n'a pas abouti : pas de reconnexion automatique."));
    EXPECT_FALSE(controller->reconnectPending());
    EXPECT_TRUE(warnings.empty());
}

TEST_F(SshSession, RsaOnlyServerIsRelaunchedWithTheLegacyOptions)
{
    ASSERT_TRUE(startServer(SshdFixture::Options::rsaOnly()));
    make(sshSpec(), server.password());
    SSHLegacyStore store(dir.filePath(SSHLegacyStore::fileName()), std::nullopt,
                         SSHLegacyAlgorithms::Supported::system());
    QString notice;
    controller->onLegacyRefusal = [&](const SSHLegacyRefusal& refusal) {
        const auto outcome = store.remember(refusal, server.host(), server.port());
        if (outcome.type != SSHLegacyAlgorithms::Outcome::Type::added)
            return TerminalController::LegacyResponse::ignore();
        notice = SSHLegacyAlgorithms::notice(outcome.entry);
        return TerminalController::LegacyResponse::relaunch(sshSpec(store.options(server.host(), server.port())),
                                                            notice);
    };
    controller->start();
    ASSERT_TRUE(waitUntil([&] { return controller->startCount() == 2; })) << screen().toStdString();
    EXPECT_FALSE(notice.isEmpty());
    EXPECT_EQ(controller->legacyNotice(), notice);
    ASSERT_TRUE(controller->banner().state());
    EXPECT_EQ(controller->banner().state()->kind, BannerKind::info);
    EXPECT_EQ(controller->banner().state()->text, notice);
    EXPECT_TRUE(controller->spec().arguments.contains(QStringLiteral("HostKeyAlgorithms=+ssh-rsa")));
    ASSERT_TRUE(waitForShell()) << screen().toStdString();
    ASSERT_TRUE(shellAnswers()) << screen().toStdString() << server.log().toStdString();
    controller->terminate();
}

TEST_F(SshSession, ChangedHostKeyIsReportedWithTheServersFingerprint)
{
    ASSERT_TRUE(startServer());
    // The known host line now holds another key.
    const QString other = dir.filePath(QStringLiteral("other"));
    ProcessRequest keygen;
    keygen.program = "/usr/bin/ssh-keygen";
    keygen.arguments = {"-q", "-t", "ed25519", "-N", "", "-f", other.toStdString()};
    ASSERT_EQ(runProcess(keygen).statusCode(), 0);
    QFile otherPub(other + QStringLiteral(".pub"));
    ASSERT_TRUE(otherPub.open(QIODevice::ReadOnly));
    const QList<QByteArray> parts = otherPub.readAll().trimmed().split(' ');
    QFile known(server.knownHosts());
    ASSERT_TRUE(known.open(QIODevice::WriteOnly | QIODevice::Truncate));
    known.write(QStringLiteral("[127.0.0.1]:%1 ").arg(server.port()).toUtf8() + parts[0] + ' ' + parts[1] + '\n');
    known.close();

    ProcessRequest fingerprint;
    fingerprint.program = "/usr/bin/ssh-keygen";
    fingerprint.arguments = {"-l", "-f", (server.folder() + QStringLiteral("/ssh_host_ed25519_key.pub")).toStdString()};
    const ProcessResult printed = runProcess(fingerprint);
    const QString expected = QString::fromStdString(printed.out).section(QLatin1Char(' '), 1, 1);
    ASSERT_TRUE(expected.startsWith(QStringLiteral("SHA256:"))) << printed.out;

    // Strict checking, as a user's configuration would have it.
    make(sshSpec({QStringLiteral("-o"), QStringLiteral("StrictHostKeyChecking=yes")}), server.password());
    controller->autoReconnectSettings = [] { return TerminalController::AutoReconnect{true, 5}; };
    controller->start();
    ASSERT_TRUE(waitUntil([&] { return log->ended == 1; })) << screen().toStdString();
    ASSERT_EQ(warnings.size(), 1u) << screen().toStdString();
    EXPECT_EQ(warnings[0].newFingerprint, expected);
    EXPECT_EQ(warnings[0].keyType, QStringLiteral("ED25519"));
    EXPECT_EQ(warnings[0].hostKeyName, QStringLiteral("[127.0.0.1]:%1").arg(server.port()));
    EXPECT_FALSE(controller->autofillSent());
}

// inetutils' telnet ends with 0 when the server closes after a logout: a normal logout must not
// look like a lost connection.
TEST(TelnetSession, RemoteLogoutIsNotRetried)
{
    QTcpServer stub;
    ASSERT_TRUE(stub.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    QObject::connect(&stub, &QTcpServer::newConnection, &stub, [&stub] {
        QTcpSocket* peer = stub.nextPendingConnection();
        peer->write("Bienvenue\r\n");
        // The user's line ends the session, as "exit" would.
        QObject::connect(peer, &QTcpSocket::readyRead, peer, [peer] {
            if (peer->readAll().contains('\n')) {
                peer->write("logout\r\n");
                peer->disconnectFromHost();
            }
        });
    });
    ManualClock clock;
    LaunchSpec spec;
    spec.executable = QStringLiteral("/usr/bin/telnet");
    spec.arguments = {QStringLiteral("127.0.0.1"), QString::number(stub.serverPort())};
    spec.environment = {{QStringLiteral("TERM"), QStringLiteral("xterm-256color")}};
    TerminalController controller(spec, TerminalAppearance{}, nullptr, &clock);
    ControllerLog log(controller);
    controller.reconnectType = SessionType::telnet;
    controller.autoReconnectSettings = [] { return TerminalController::AutoReconnect{true, 5}; };
    controller.start();
    ASSERT_TRUE(waitUntil([&] { return screenText(controller.view()->emulator()).contains("Bienvenue"); }));
    clock.advance(11000);
    typeText(*controller.view(), QStringLiteral("exit\r"));
    ASSERT_TRUE(waitUntil([&] { return log.ended == 1; })) << screenText(controller.view()->emulator()).toStdString();
    EXPECT_EQ(controller.state(), TerminalController::State::exited(0));
    EXPECT_FALSE(controller.reconnectPending());
}

// Command lines built by the launcher, run for real against the sshd fixture.
#include "launch/SSHLegacyStore.h"
#include "launch/SessionLauncher.h"
#include "peers/SshdFixture.h"
#include "platform/Process.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

using namespace kol;

namespace {

// The fixture's client settings as the session's extra ssh arguments (no user configuration,
// the fixture's known_hosts, never a prompt). ssh's usual log level, so refusals are printed.
Session sshSession(const test::SshdFixture& server)
{
    // Forwarding and keep-alive are switched off so that the launcher adds as little as possible
    // to the fixture's own settings.
    Session s;
    s.type = SessionType::ssh;
    s.host = server.host();
    s.port = server.port();
    s.username = server.user();
    s.ssh.agentForwarding = false;
    s.ssh.keepAliveSeconds = 0;
    s.ssh.privateKeyPath = server.clientKey();
    // This is one text that the launcher splits at blanks as a shell would, so the known_hosts
    // path added at its end must not contain any.
    s.ssh.extraArguments = QStringLiteral(
                               "-F /dev/null -o IdentitiesOnly=yes -o GlobalKnownHostsFile=/dev/null "
                               "-o StrictHostKeyChecking=yes -o BatchMode=yes -o ConnectTimeout=15 "
                               "-o UserKnownHostsFile=") +
                           server.knownHosts();
    return s;
}

// Runs the spec with its own environment, as a terminal would. With stderr merged, ssh's refusals
// and the remote output are both found in "out". A hang ends after 60 seconds.
ProcessResult run(const LaunchSpec& spec, const std::string& input = {})
{
    ProcessRequest request;
    request.program = spec.executable.toStdString();
    request.arguments = spec.argumentVector();
    request.environment = spec.environmentEntries();
    request.stdinData = input;
    request.mergeStderr = true;
    request.timeoutMs = 60000;
    return runProcess(request);
}

} // namespace

TEST(SessionLauncherE2ETest, LegacyServerIsRelaunchedWithTheRememberedOptions)
{
    test::SshdFixture server;
    ASSERT_TRUE(server.start(test::SshdFixture::Options::rsaOnly())) << server.error().toStdString();

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SSHLegacyStore store(dir.filePath(SSHLegacyStore::fileName()), std::nullopt, SSHLegacyAlgorithms::Supported::system());
    LaunchContext context = LaunchContext::system();
    // The context holds a plain pointer, so the store is declared before it and outlives it.
    context.legacy = &store;

    Session session = sshSession(server);
    // The remote shell works out 6*7. "launched-42" therefore cannot come from a mere echo of the
    // command line.
    session.ssh.remoteCommand = QStringLiteral("echo launched-$((6*7))");

    const ProcessResult refused = run(SessionLauncher::spec(session, {}, std::nullopt, context));
    // 255 is ssh's own failure status, so the remote command was not what failed.
    ASSERT_EQ(refused.statusCode(), 255) << refused.out;
    const auto refusal = SSHLegacyAlgorithms::parse(QString::fromStdString(refused.out));
    ASSERT_TRUE(refusal.has_value()) << refused.out;
    // The entry is stored under the trimmed host and the port, the key the next spec looks up.
    // "added" means that a relaunch will differ from the refused run.
    ASSERT_EQ(store.remember(*refusal, session.host.trimmed(), int(session.port)).type,
              SSHLegacyAlgorithms::Outcome::Type::added);

    // The session is unchanged; the new options come from the store alone.
    const LaunchSpec relaunch = SessionLauncher::spec(session, {}, std::nullopt, context);
    EXPECT_TRUE(relaunch.arguments.contains(QStringLiteral("HostKeyAlgorithms=+ssh-rsa")));
    const ProcessResult connected = run(relaunch);
    EXPECT_EQ(connected.statusCode(), 0) << connected.out << server.log().toStdString();
    EXPECT_NE(connected.out.find("launched-42"), std::string::npos) << connected.out;
}

TEST(SessionLauncherE2ETest, SFTPRidesTheTerminalsConnection)
{
    // The shared server may already be running for another test, so it is started only when it is
    // not.
    test::SshdFixture& server = test::SshdFixture::shared();
    ASSERT_TRUE(server.running() || server.start()) << server.error().toStdString();

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A one-letter name, because Linux limits a Unix socket path to about 108 bytes and the
    // temporary folder already uses part of them.
    const QString socket = dir.filePath(QStringLiteral("m"));
    const LaunchContext context = LaunchContext::system();

    // The terminal's ssh becomes the master of the shared connection.
    Session terminal = sshSession(server);
    // The remote command keeps the master connected while sftp uses its socket.
    terminal.ssh.remoteCommand = QStringLiteral("sleep 60");
    const LaunchSpec master = SessionLauncher::spec(terminal, {}, socket, context);
    SpawnOptions spawn;
    spawn.program = master.executable.toStdString();
    spawn.arguments = master.argumentVector();
    spawn.environment = master.environmentEntries();
    spawn.mergeStderr = true;
    const SpawnedProcess child = spawnProcess(spawn);
    // Waiting 100 ms for the process doubles as the pause, for about 30 seconds in all. If ssh
    // ends early, the loop stops and the assertion shows the server's log.
    for (int i = 0; i < 300 && !QFileInfo::exists(socket); ++i) {
        if (waitProcess(child.pid, 100).has_value())
            break;
    }
    ASSERT_TRUE(QFileInfo::exists(socket)) << server.log().toStdString();

    // The sftp session carries no host key or key options of its own: it can only get in through the master.
    Session files = terminal;
    files.type = SessionType::sftp;
    files.ssh.privateKeyPath.clear();
    files.ssh.extraArguments.clear();
    files.ssh.remoteCommand.clear();
    // sftp reads its commands from stdin; "quit" ends it with status 0.
    const ProcessResult listing = run(SessionLauncher::spec(files, {}, socket, context), "pwd\nquit\n");
    EXPECT_EQ(listing.statusCode(), 0) << listing.out;
    // The answer names the server-side home folder, which shows that the session reached the
    // fixture.
    EXPECT_NE(listing.out.find("Remote working directory: " + server.userHome().toStdString()), std::string::npos)
        << listing.out;

    // The master is ended last, since the sftp session depends on its socket.
    terminateProcess(child.pid);
}

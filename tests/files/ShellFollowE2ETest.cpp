// Following a real terminal shell over sshd: the terminal's ssh (a shell on a pseudo-terminal)
// is the connection-sharing master, the browser's SFTP client rides it, so both hang under one
// sshd process; the follower reads the shell's folder from /proc and the pane moves there.
#include "SftpHelpers.h"

#include "files/SFTPBrowserModel.h"
#include "files/SFTPClient.h"
#include "files/SSHControl.h"
#include "files/ShellDirectoryFollower.h"
#include "peers/MemoryPasteboard.h"
#include "peers/SshdFixture.h"
#include "platform/Process.h"
#include "platform/SettingsStore.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kol;
using kol::test::SshdFixture;

TEST(ShellFollowE2ETest, ThePaneFollowsTheShell)
{
    SshdFixture& sshd = SshdFixture::shared();
    ASSERT_TRUE(sshd.running() || sshd.start()) << sshd.error().toStdString();
    const QString socket = SSHControl::directory() + QLatin1Char('/')
                           + QUuid::createUuid().toString(QUuid::Id128).left(10).toLower();
    const SSHControl::Destination destination{sshd.host(), sshd.port(), sshd.user()};
    const SSHControl::Environment env = currentEnvironmentMap();

    // The terminal: an interactive shell on a pseudo-terminal of the server, and the master.
    SpawnOptions terminal;
    terminal.program = "/usr/bin/ssh";
    for (const QString& o : SSHControl::masterOptions(socket))
        terminal.arguments.push_back(o.toStdString());
    terminal.arguments.push_back("-tt");
    for (const std::string& a : sshd.sshArguments())
        terminal.arguments.push_back(a);
    terminal.mergeStderr = true;
    const SpawnedProcess shell = spawnProcess(terminal);
    auto type = [&](const std::string& line) { ASSERT_EQ(::write(shell.stdinFd, line.data(), line.size()), ssize_t(line.size())); };
    SSHControl::waitForMaster(destination, socket, env, 60);
    std::shared_ptr<SFTPClient> client = SFTPClient::connect(SSHControl::transport(destination, socket, env), 10);
    ASSERT_TRUE(client);

    // The layout the tracker relies on: the SFTP server's parent is an sshd with the shell
    // (a session leader on a terminal) among its children.
    const std::optional<ProcStat> server = ProcStat::parse(client->procText(QStringLiteral("/proc/self/stat"), {}));
    ASSERT_TRUE(server);
    const std::optional<ProcStat> sshdProcess =
        ProcStat::parse(client->procText(QStringLiteral("/proc/%1/stat").arg(server->parentPid), {}));
    ASSERT_TRUE(sshdProcess);
    EXPECT_TRUE(sshdProcess->command.startsWith(QLatin1String("sshd"))) << sshdProcess->command.toStdString();

    // A folder of ours the server's account can enter.
    QTemporaryDir work(QStringLiteral("/tmp/kol-follow-XXXXXX"));
    ::chmod(QFile::encodeName(work.path()).constData(), 0755);
    const QString folder = QFileInfo(work.path()).canonicalFilePath();
    QDir(folder).mkdir(QStringLiteral("closed"));
    ::chmod(QFile::encodeName(folder + QStringLiteral("/closed")).constData(), 0111);

    QTemporaryDir settingsFolder;
    SettingsStore settings(settingsFolder.path() + QStringLiteral("/s.conf"));
    test::MemoryPasteboard board;
    SFTPBrowserModel model(QStringLiteral("srv"), QStringLiteral("SFTP"),
                           [client](std::stop_token) -> std::shared_ptr<RemoteFileClient> { return client; }, &board,
                           &settings);
    model.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.state() == SFTPBrowserModel::State::ready() && !model.isLoading(); }, 20000));
    model.setFollowTerminal(true);

    // What the application wires: a new folder moves the pane, the same one at the prompt
    // refreshes it, the same one while a program runs is ignored.
    std::optional<QString> last;
    ShellDirectoryFollower follower({[client]() -> std::shared_ptr<ProcReader> { return client; },
                                     [&] { return model.followTerminal(); }, [] { return false; }, {},
                                     [&](const QString& directory, bool atPrompt) {
                                         if (directory != last) {
                                             last = directory;
                                             model.terminalDirectoryChanged(directory);
                                         } else if (atPrompt) {
                                             model.terminalPromptShown(directory);
                                         }
                                     },
                                     [&] { model.setTerminalFollowUnavailable(true); }});
    auto answer = [&](const std::function<bool(const ShellDirectoryResult&)>& wanted) {
        return QTest::qWaitFor(
            [&] {
                if (!follower.reading() && !follower.pendingDelay())
                    follower.wake(300);
                return follower.lastResult() && wanted(*follower.lastResult());
            },
            20000);
    };

    type("cd " + folder.toStdString() + "\n");
    ASSERT_TRUE(answer([&](const ShellDirectoryResult& r) { return r.directory == folder && r.atPrompt; }))
        << (follower.lastResult() ? follower.lastResult()->detail.value_or(QString()).toStdString() : "no answer");
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.path() == folder && !model.isLoading(); }, 20000));

    // A program running elsewhere: its folder, not at the prompt.
    type("(cd /var && sleep 30)\n");
    ASSERT_TRUE(answer([](const ShellDirectoryResult& r) { return r.directory == QLatin1String("/var") && !r.atPrompt; }));
    EXPECT_TRUE(QTest::qWaitFor([&] { return model.path() == QLatin1String("/var"); }, 20000));
    type("\x03");
    ASSERT_TRUE(answer([&](const ShellDirectoryResult& r) { return r.directory == folder && r.atPrompt; }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.path() == folder && !model.isLoading(); }, 20000));

    // A prompt in the folder on display refreshes it quietly.
    test::writeFile(folder + QStringLiteral("/nouveau.txt"), "x");
    model.setMessage(QStringLiteral("bannière"));
    QTest::qWait(2100); // past the prompt refresh window
    follower.wake(0);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const SFTPEntry& e : model.entries())
                if (e.name == QLatin1String("nouveau.txt"))
                    return true;
            return false;
        },
        20000));
    EXPECT_EQ(model.message(), QStringLiteral("bannière"));

    // A folder the server will not list: the pane stays, without a word.
    type("cd closed\n");
    ASSERT_TRUE(answer([&](const ShellDirectoryResult& r) { return r.directory == folder + QStringLiteral("/closed"); }));
    QTest::qWait(300);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.isLoading(); }, 20000));
    EXPECT_EQ(model.path(), folder);
    EXPECT_EQ(model.message(), QStringLiteral("bannière"));
    EXPECT_FALSE(model.terminalFollowUnavailable());

    // A folder whose name holds a line break is followed like any other, and so is the next one.
    const QString broken = folder + QStringLiteral("/ligne\nsuite");
    ASSERT_TRUE(QDir().mkdir(broken));
    test::writeFile(broken + QStringLiteral("/dedans.txt"), "x");
    type("cd \"" + folder.toStdString() + "/$(printf 'ligne\\nsuite')\"\n");
    ASSERT_TRUE(answer([&](const ShellDirectoryResult& r) { return r.directory == broken && r.atPrompt; }))
        << (follower.lastResult() ? follower.lastResult()->detail.value_or(QString()).toStdString() : "no answer");
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.path() == broken && !model.isLoading(); }, 20000));
    ASSERT_EQ(model.entries().size(), 1u);
    EXPECT_EQ(model.entries().front().name, QStringLiteral("dedans.txt"));
    type("cd /var\n");
    ASSERT_TRUE(answer([](const ShellDirectoryResult& r) { return r.directory == QLatin1String("/var") && r.atPrompt; }));
    EXPECT_TRUE(QTest::qWaitFor([&] { return model.path() == QLatin1String("/var"); }, 20000));

    model.close();
    type("exit\n");
    ::close(shell.stdinFd);
    if (!waitProcess(shell.pid, 10000))
        terminateProcess(shell.pid);
    ::chmod(QFile::encodeName(folder + QStringLiteral("/closed")).constData(), 0755);
}

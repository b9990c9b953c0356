// The shared connection against a real sshd: the terminal's ssh as master, the wait for it, and
// the SFTP subsystem riding it.
#include "files/SSHControl.h"
#include "peers/SshdFixture.h"
#include "platform/Process.h"

#include <QUuid>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

using namespace kol;
using namespace kol::SSHControl;
using kol::test::SshdFixture;

namespace {

std::string readExactly(int fd, size_t count)
{
    std::string data;
    while (data.size() < count) {
        char buf[256];
        const ssize_t n = ::read(fd, buf, std::min(sizeof buf, count - data.size()));
        if (n <= 0)
            break;
        data.append(buf, size_t(n));
    }
    return data;
}

} // namespace

TEST(SSHControlE2ETest, MasterUpThenWaitThenSftpOverIt)
{
    SshdFixture& sshd = SshdFixture::shared();
    ASSERT_TRUE(sshd.running() || sshd.start()) << sshd.error().toStdString();

    const QString socket =
        directory() + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::Id128).left(10).toLower();
    const Destination destination{sshd.host(), sshd.port(), sshd.user()};
    const Environment env = currentEnvironmentMap();

    // The terminal's ssh comes up a moment after the browser starts waiting for it.
    int masterPid = -1;
    std::thread terminal([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        SpawnOptions master;
        master.program = "/usr/bin/ssh";
        for (const QString& o : masterOptions(socket))
            master.arguments.push_back(o.toStdString());
        master.arguments.push_back("-N");
        for (const std::string& a : sshd.sshArguments())
            master.arguments.push_back(a);
        masterPid = spawnProcess(master).pid;
    });
    waitForMaster(destination, socket, env, 60);
    terminal.join();
    EXPECT_TRUE(isMasterAlive(destination, socket, env));

    // The SFTP subsystem over the master, without authenticating again (BatchMode, no key given).
    const SFTPTransportSpec spec = transport(destination, socket, env);
    SpawnedProcess sftp = spawnProcess(spec.spawnOptions());
    const char init[] = {0, 0, 0, 5, 1, 0, 0, 0, 3};
    ASSERT_EQ(::write(sftp.stdinFd, init, sizeof init), ssize_t(sizeof init));
    const std::string header = readExactly(sftp.stdoutFd, 9);
    ASSERT_EQ(header.size(), 9u) << sshd.log().toStdString();
    EXPECT_EQ(header[4], 2) << "VERSION";
    EXPECT_EQ(header.substr(5), std::string("\0\0\0\3", 4));

    // Asked to end while the SFTP channel still rides it, the master ends at once; its riders end
    // with it.
    EXPECT_TRUE(endMaster(destination, socket, env));
    const std::optional<int> masterEnd = waitProcess(masterPid, 10000);
    if (!masterEnd)
        terminateProcess(masterPid);
    EXPECT_TRUE(masterEnd.has_value());
    EXPECT_FALSE(isMasterAlive(destination, socket, env));
    EXPECT_FALSE(endMaster(destination, socket, env)) << "no master is there any more";
    ::close(sftp.stdinFd);
    ::close(sftp.stdoutFd);
    ::close(sftp.stderrFd);
    EXPECT_TRUE(waitProcess(sftp.pid, 20000).has_value());
}

// The whole road over a real sshd: the terminal's ssh comes up as master, the browser waits for
// it, starts the SFTP subsystem over it and connects; then 256 MiB go up and come back intact,
// the process's resident memory growing by no more than the client's 32 MiB budget and its
// buffers. The file is four times that budget, so a client holding it whole would fail; the
// gigabyte figures live in the transfer benchmark, where a build machine's disk is not shared
// with every other test.
#include "SftpHelpers.h"
#include "files/SSHControl.h"
#include "files/SFTPClient.h"
#include "peers/SystemFigures.h"
#include "peers/SshdFixture.h"
#include "platform/Process.h"

#include <QDir>
#include <QFile>
#include <QStorageInfo>
#include <QUuid>
#include <gtest/gtest.h>

using namespace kol;
using namespace kol::test;

namespace {

// The terminal's ssh, started as the connection-sharing master; stopped with the test.
struct Master {
    int pid = -1;
    QString socket;
    ~Master()
    {
        if (pid > 0)
            terminateProcess(pid, 2000);
    }
};

} // namespace

TEST(SFTPRoundTripE2ETest, LargeFileUpAndBackOverTheSharedConnection)
{
    SshdFixture& sshd = SshdFixture::shared();
    ASSERT_TRUE(sshd.running() || sshd.start()) << sshd.error().toStdString();

    Master master;
    master.socket = SSHControl::directory() + QLatin1Char('/')
        + QUuid::createUuid().toString(QUuid::Id128).left(10).toLower();
    SpawnOptions terminal;
    terminal.program = "/usr/bin/ssh";
    for (const QString& o : SSHControl::masterOptions(master.socket))
        terminal.arguments.push_back(o.toStdString());
    terminal.arguments.push_back("-N");
    for (const std::string& a : sshd.sshArguments())
        terminal.arguments.push_back(a);
    master.pid = spawnProcess(terminal).pid;

    const SSHControl::Destination destination{sshd.host(), sshd.port(), sshd.user()};
    const SSHControl::Environment env = currentEnvironmentMap();
    SSHControl::waitForMaster(destination, master.socket, env, 60);
    const SFTPTransportSpec spec = SSHControl::transport(destination, master.socket, env);
    auto client = SFTPClient::connect(spec.spawnOptions(), 10);

    const int64_t size = int64_t(256) << 20;
    const QString source = QDir::tempPath() + QStringLiteral("/roundtrip-source.bin");
    const QString back = QDir::tempPath() + QStringLiteral("/roundtrip-back.bin");
    const QString remote = sshd.userHome() + QStringLiteral("/kol-roundtrip-")
        + QUuid::createUuid().toString(QUuid::Id128).left(8) + QStringLiteral(".bin");
    struct Cleanup {
        QStringList paths;
        ~Cleanup()
        {
            for (const QString& p : paths)
                QFile::remove(p);
        }
    } cleanup{{source, back, remote}};

    // Three copies live at once (source, remote, back): say so plainly when the disk cannot hold them.
    const QStorageInfo disk(QDir::tempPath());
    ASSERT_GT(disk.bytesAvailable(), 3 * size + (int64_t(64) << 20))
        << "not enough free space in " << QDir::tempPath().toStdString() << " for the round trip";
    writeRandomFile(source, size, 42);
    const QByteArray expected = sha256OfFile(source);

    ASSERT_TRUE(resetPeakMemory());
    const int64_t before = statusKiB("VmRSS");
    client->upload(source, remote, {}, {});
    client->download(remote, back, {}, {});
    const int64_t peak = statusKiB("VmHWM");

    EXPECT_EQ(QFileInfo(back).size(), size);
    EXPECT_EQ(sha256OfFile(back), expected);
    if (QFileInfo(remote).isReadable()) {
        EXPECT_EQ(sha256OfFile(remote), expected);
    }
    // Data in flight (32 MiB at most) plus the receive buffer: far below the file's size.
    ASSERT_GT(before, 0);
    EXPECT_LT(peak - before, 64 * 1024) << "peak " << peak << " KiB, before " << before << " KiB";

    client->removeFile(remote, {});
    client->close();
}

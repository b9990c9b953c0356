// A live capture on the loopback interface with the real tcpdump, while the test makes traffic
// to 127.0.0.1: a ping, a web request with a Basic password to a local http.server, and a UDP
// datagram to a closed port. pkexec is played by a stand-in that runs the script directly (the
// test runs as root, there is no password prompt to answer). Skipped without root or tcpdump.
#include "support/Wait.h"
#include "tools/capture/CaptureSession.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace kol;

namespace {

bool run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(20000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

TEST(CaptureE2E, LoopbackCaptureWithRealTraffic)
{
    if (getuid() != 0 || !QFileInfo::exists(QStringLiteral("/usr/bin/tcpdump")))
        GTEST_SKIP() << "needs root and /usr/bin/tcpdump";
    QTemporaryDir dir;
    const QString standIn = dir.filePath(QStringLiteral("pkexec"));
    {
        QFile file(standIn);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("#!/bin/sh\nprintf '%s' \"$3\" > '%1/args'\nexec \"$@\"\n").arg(dir.path()).toUtf8());
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    QProcess server;
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start(QStringLiteral("python3"), {QStringLiteral("-u"), QStringLiteral("-m"), QStringLiteral("http.server"),
                                             QStringLiteral("0"), QStringLiteral("--bind"), QStringLiteral("127.0.0.1"),
                                             QStringLiteral("--directory"), dir.path()});
    QString port;
    ASSERT_TRUE(kol::test::waitUntil(
        [&] {
            server.waitForReadyRead(50);
            const auto match = QRegularExpression(QStringLiteral("port (\\d+)")).match(QString::fromUtf8(server.peek(4096)));
            port = match.captured(1);
            return !port.isEmpty();
        },
        20000));

    CaptureSession session;
    session.setPkexecProgram(standIn);
    session.setInterfaceName(QStringLiteral("lo"));
    session.start();
    ASSERT_TRUE(kol::test::waitUntil([&] { return session.phase() == CaptureSession::Phase::capturing; }, 20000));
    // tcpdump has started once its file is there.
    ASSERT_TRUE(kol::test::waitUntil([&] { return session.data().size() >= 24; }, 20000))
        << session.message().value_or(QString()).toStdString();

    EXPECT_TRUE(run(QStringLiteral("ping"), {QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("-i"),
                                             QStringLiteral("0.2"), QStringLiteral("127.0.0.1")}));
    EXPECT_TRUE(run(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                             QStringLiteral("-u"), QStringLiteral("anna:secret"),
                                             QStringLiteral("http://127.0.0.1:%1/").arg(port)}));
    EXPECT_TRUE(run(QStringLiteral("python3"),
                    {QStringLiteral("-c"), QStringLiteral("import socket; socket.socket(socket.AF_INET, "
                                                          "socket.SOCK_DGRAM).sendto(b'x', ('127.0.0.1', 9))")}));
    const auto seen = [&](const QString& info) {
        for (const DecodedPacket& p : session.packets())
            if (p.info.startsWith(info))
                return true;
        return false;
    };
    EXPECT_TRUE(kol::test::waitUntil([&] {
        return seen(QStringLiteral("Ping (demande)")) && seen(QStringLiteral("Requête web non chiffrée : GET")) &&
               seen(QStringLiteral("Port injoignable"));
    }, 20000));

    session.stop();
    ASSERT_TRUE(kol::test::waitUntil([&] { return session.phase() == CaptureSession::Phase::finished; }, 20000));
    server.kill();
    server.waitForFinished(5000);

    QStringList ids;
    for (const auto& finding : session.analysis().findings())
        ids.append(finding.id);
    EXPECT_TRUE(ids.contains(QStringLiteral("password"))) << ids.join(u',').toStdString();
    EXPECT_TRUE(ids.contains(QStringLiteral("icmp"))) << ids.join(u',').toStdString();
    bool hostSeen = false;
    for (const DecodedPacket& p : session.packets())
        hostSeen = hostSeen || p.name == QStringLiteral("127.0.0.1:") + port;
    EXPECT_TRUE(hostSeen);
    EXPECT_FALSE(session.messageIsError()) << session.message().value_or(QString()).toStdString();
    EXPECT_EQ(session.bytes(session.packets().first()).size(), session.packets().first().capturedLength);
    // The capture folder is gone.
    QFile args(dir.filePath(QStringLiteral("args")));
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    const QString folder =
        QRegularExpression(QStringLiteral("mkdir '([^']+)'")).match(QString::fromUtf8(args.readAll())).captured(1);
    ASSERT_TRUE(folder.startsWith(QLatin1String("/var/tmp/kolvenmark-capture-")));
    EXPECT_TRUE(kol::test::waitUntil([&] { return !QFileInfo::exists(folder); }, 10000));
}

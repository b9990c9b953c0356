// A live capture on the loopback interface with the real tcpdump, while the test makes traffic
// to real peers on 127.0.0.0/8: a ping, a web request with a Basic password to a local
// http.server and one without to a second one on 127.0.0.2, an FTP login to vsftpd, a TLS
// connection naming its server, lookups to a dnsmasq (one of them for a name that does not
// exist) and a UDP datagram to a closed port. pkexec is played by a stand-in that runs the script
// directly (the test runs as root, there is no password prompt to answer). The packets are then
// read again by tshark, which must agree with our decoder. Skipped without root or tcpdump.
#include "TsharkFields.h"
#include "peers/MachineLock.h"
#include "peers/TestPorts.h"
#include "peers/VsftpdFixture.h"
#include "support/Wait.h"
#include "tools/capture/CaptureSession.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace kol;

namespace {

bool run(const QString& program, const QStringList& arguments, QByteArray* output = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    process.closeWriteChannel();
    const bool done = process.waitForFinished(20000);
    if (!done) {
        process.kill();
        process.waitForFinished(5000);
    }
    if (output)
        *output = process.readAllStandardOutput();
    return done && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// A peer process the test starts and always ends, even when an assertion returns early.
struct Peer {
    QProcess process;
    Peer() { process.setProcessChannelMode(QProcess::MergedChannels); }
    ~Peer()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
};

// A free port below the range the system hands out to clients: the analysis takes the end with
// the lower port for the server, so a server on a port drawn from that range could read as the
// client of its own conversation.
int serverPort(const QString& address)
{
    for (int port = 20000 + int(getpid() % 8000); port < 32000; ++port) {
        QTcpServer probe;
        if (probe.listen(QHostAddress(address), quint16(port)))
            return port;
    }
    return 0;
}

// Starts python's http.server on `address` and gives its port, or an empty text.
QString startWebServer(Peer& peer, const QString& address, const QString& folder)
{
    peer.process.start(QStringLiteral("python3"), {QStringLiteral("-u"), QStringLiteral("-m"), QStringLiteral("http.server"),
                                                   QString::number(serverPort(address)), QStringLiteral("--bind"), address,
                                                   QStringLiteral("--directory"), folder});
    QString port;
    kol::test::waitUntil(
        [&] {
            peer.process.waitForReadyRead(50);
            port = QRegularExpression(QStringLiteral("port (\\d+)")).match(QString::fromUtf8(peer.process.peek(4096))).captured(1);
            return !port.isEmpty();
        },
        20000);
    return port;
}

QString writeStandIn(const QTemporaryDir& dir, const QString& body)
{
    const QString path = dir.filePath(QStringLiteral("pkexec"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(body.toUtf8());
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

const QString kDnsmasq = QStringLiteral("/usr/sbin/dnsmasq");

} // namespace

TEST(CaptureE2E, LoopbackCaptureWithRealTraffic)
{
    if (getuid() != 0 || !QFileInfo::exists(QStringLiteral("/usr/bin/tcpdump")))
        GTEST_SKIP() << "needs root and /usr/bin/tcpdump";
    if (!QFileInfo::exists(kDnsmasq) || !capture_tshark::available())
        GTEST_SKIP() << "needs dnsmasq and tshark (scripts/setup)";
    QTemporaryDir dir;
    const QString standIn =
        writeStandIn(dir, QStringLiteral("#!/bin/sh\nprintf '%s' \"$3\" > '%1/args'\nexec \"$@\"\n").arg(dir.path()));
    ASSERT_FALSE(standIn.isEmpty());

    // The peers. The decoder knows FTP and DNS by their ports, so vsftpd and dnsmasq listen on 21
    // and 53 of loopback addresses; the web servers and the TLS server take free ports. Those two
    // ports are the machine's: another checkout's run of this test waits for this one.
    kol::test::MachineLock wellKnownPorts(QStringLiteral("ports-21-53"));
    ASSERT_TRUE(wellKnownPorts.held()) << wellKnownPorts.error().toStdString();
    Peer web, plainWeb, dns, tls;
    const QString webPort = startWebServer(web, QStringLiteral("127.0.0.1"), dir.path());
    const QString plainPort = startWebServer(plainWeb, QStringLiteral("127.0.0.2"), dir.path());
    ASSERT_FALSE(webPort.isEmpty() || plainPort.isEmpty()) << web.process.readAll().toStdString();
    kol::test::VsftpdFixture ftp;
    ASSERT_TRUE(ftp.start(21)) << ftp.error().toStdString();
    dns.process.start(kDnsmasq, {QStringLiteral("--keep-in-foreground"), QStringLiteral("--conf-file=/dev/null"),
                                 QStringLiteral("--no-resolv"), QStringLiteral("--no-hosts"),
                                 QStringLiteral("--listen-address=127.0.0.1"), QStringLiteral("--bind-interfaces"),
                                 QStringLiteral("--port=53"), QStringLiteral("--user=root"), QStringLiteral("--pid-file="),
                                 QStringLiteral("--local=/kol.test/"),
                                 QStringLiteral("--address=/www.kol.test/127.0.0.9"), QStringLiteral("--log-facility=-")});
    const QStringList dig{QStringLiteral("+time=2"), QStringLiteral("+tries=1"), QStringLiteral("@127.0.0.1")};
    QByteArray answer;
    ASSERT_TRUE(kol::test::waitUntil([&] {
        return run(QStringLiteral("dig"), dig + QStringList{QStringLiteral("+short"), QStringLiteral("www.kol.test")}, &answer)
            && answer.trimmed() == "127.0.0.9";
    }, 20000)) << dns.process.readAll().toStdString();
    const int tlsPort = serverPort(QStringLiteral("127.0.0.1"));
    tls.process.start(QStringLiteral("openssl"),
                      {QStringLiteral("s_server"), QStringLiteral("-accept"), QStringLiteral("127.0.0.1:%1").arg(tlsPort),
                       QStringLiteral("-cert"), ftp.certificate(), QStringLiteral("-key"),
                       ftp.folder() + QStringLiteral("/key.pem")});
    ASSERT_TRUE(kol::test::waitForListener(tlsPort, 20000)) << tls.process.readAll().toStdString();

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
                                             QStringLiteral("http://127.0.0.1:%1/").arg(webPort)}));
    EXPECT_TRUE(run(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                             QStringLiteral("http://127.0.0.2:%1/").arg(plainPort)}));
    EXPECT_TRUE(run(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                             QStringLiteral("--user"), ftp.user() + u':' + ftp.password(),
                                             QStringLiteral("ftp://127.0.0.1:21/")}));
    run(QStringLiteral("openssl"), {QStringLiteral("s_client"), QStringLiteral("-connect"),
                                    QStringLiteral("127.0.0.1:%1").arg(tlsPort), QStringLiteral("-servername"),
                                    QStringLiteral("secure.kol.test")});
    EXPECT_TRUE(run(QStringLiteral("dig"), dig + QStringList{QStringLiteral("absent.kol.test")}, &answer));
    EXPECT_TRUE(answer.contains("status: NXDOMAIN")) << answer.toStdString();
    EXPECT_TRUE(run(QStringLiteral("python3"),
                    {QStringLiteral("-c"), QStringLiteral("import socket; socket.socket(socket.AF_INET, "
                                                          "socket.SOCK_DGRAM).sendto(b'x', ('127.0.0.1', 9))")}));
    const QStringList expected{QStringLiteral("Ping (demande)"), QStringLiteral("Requête web non chiffrée : GET"),
                               QStringLiteral("FTP en clair : identifiants visibles"),
                               QStringLiteral("Se connecte à secure.kol.test (chiffré)"),
                               QStringLiteral("Réponse : « absent.kol.test » n'existe pas"),
                               QStringLiteral("Port injoignable")};
    QStringList missing;
    const auto allSeen = [&] {
        missing = expected;
        for (const DecodedPacket& p : session.packets())
            missing.removeIf([&](const QString& info) { return p.info.startsWith(info); });
        return missing.isEmpty();
    };
    EXPECT_TRUE(kol::test::waitUntil(allSeen, 20000)) << missing.join(u'\n').toStdString();

    session.stop();
    ASSERT_TRUE(kol::test::waitUntil([&] { return session.phase() == CaptureSession::Phase::finished; }, 20000));

    QStringList ids;
    QString texts;
    QString cleartext;
    for (const auto& finding : session.analysis().findings()) {
        ids.append(finding.id);
        texts += finding.text + u'\n';
        if (finding.id == QLatin1String("http"))
            cleartext = finding.text;
    }
    for (const char* id : {"password", "telnet", "http", "icmp", "dns"})
        EXPECT_TRUE(ids.contains(QLatin1String(id))) << id << " missing in:\n" << texts.toStdString();
    // The web request without a password is among the sites the cleartext finding names (other
    // programs' loopback traffic may add its own).
    EXPECT_TRUE(QRegularExpression(QStringLiteral("vers (.+, )?127\\.0\\.0\\.2\\b")).match(cleartext).hasMatch())
        << texts.toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("absent.kol.test"))) << texts.toStdString();
    bool hostSeen = false;
    for (const DecodedPacket& p : session.packets())
        hostSeen = hostSeen || (p.info.contains(QStringLiteral("127.0.0.1:") + webPort) && p.name == QStringLiteral("127.0.0.1"));
    EXPECT_TRUE(hostSeen);
    EXPECT_FALSE(session.messageIsError()) << session.message().value_or(QString()).toStdString();
    EXPECT_EQ(session.bytes(session.packets().first()).size(), session.packets().first().capturedLength);

    // tshark reads the same capture: our packets (other programs may use lo meanwhile, so only the
    // ports this test used are compared).
    const QString ports = QStringLiteral("%1,%2,21,%3").arg(webPort, plainPort).arg(tlsPort);
    const capture_tshark::Comparison check = capture_tshark::compare(
        session.data(), session.packets(),
        {webPort + QStringLiteral(",http"), plainPort + QStringLiteral(",http"), QStringLiteral("%1,tls").arg(tlsPort)},
        QStringLiteral("tcp.port in {%1} or udp.port == 53 or icmp").arg(ports));
    ASSERT_TRUE(check.error.isEmpty()) << check.error.toStdString();
    EXPECT_TRUE(check.disagreements.isEmpty()) << check.disagreements.join(u'\n').toStdString();
    // Both web hosts, the server name and the name that does not exist (question and answer).
    EXPECT_GE(check.names, 5);

    // The capture folder is gone.
    QFile args(dir.filePath(QStringLiteral("args")));
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    const QString folder =
        QRegularExpression(QStringLiteral("mkdir '([^']+)'")).match(QString::fromUtf8(args.readAll())).captured(1);
    ASSERT_TRUE(folder.startsWith(QLatin1String("/var/tmp/kolvenmark-capture-")));
    EXPECT_TRUE(kol::test::waitUntil([&] { return !QFileInfo::exists(folder); }, 10000));
}

// A VNC session behind an SSH gateway, end to end: a real OpenSSH server as the gateway, TigerVNC's
// Xvnc listening on loopback only behind it, and the desktop's opener replaced by one that records
// the address. The tab's status line, the failure alert, and no ssh left behind by a closed tab
// or by quitting.
#include "app/AppState.h"
#include "credentials/SecretStorage.h"
#include "launch/ExternalLauncher.h"
#include "peers/SshdFixture.h"
#include "peers/TestPorts.h"
#include "platform/Process.h"
#include "support/Screenshot.h"
#include "support/Wait.h"
#include "ui/main/MainWindow.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <csignal>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kol;
using kol::test::waitUntil;

namespace {

// Xvnc on a display of its own, its VNC port on 127.0.0.1 only, no X11 over TCP.
class VncServer {
public:
    VncServer()
    {
        // A display no other X server of this machine holds; Xvnc itself ends at once on a taken
        // one (a server without a lock file), and the next is tried.
        int display = 80 + int(::getpid() % 400);
        for (int tries = 0; tries < 5 && !ready_; ++display) {
            if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(display))
                || QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(display)))
                continue;
            ++tries;
            start(display);
            for (int waited = 0; waited < 30000 && !ready_; waited += 100) {
                ready_ = test::waitForListener(port_, 100);
                if (!ready_ && ::waitpid(child_.pid, nullptr, WNOHANG) == child_.pid) {
                    ::close(child_.stdoutFd);
                    child_ = {};
                    break;
                }
            }
        }
    }
    ~VncServer()
    {
        if (child_.pid > 0) {
            terminateProcess(child_.pid, 3000);
            ::close(child_.stdoutFd);
        }
    }
    bool ready() const { return ready_; }
    int port() const { return port_; }

private:
    void start(int display)
    {
        port_ = test::freeLoopbackPort();
        SpawnOptions options;
        options.program = "/usr/bin/Xvnc";
        options.arguments = {":" + std::to_string(display), "-localhost", "-rfbport", std::to_string(port_),
                             "-SecurityTypes", "None", "-nolisten", "tcp", "-geometry", "320x200", "-depth", "24"};
        options.mergeStderr = true;
        child_ = spawnProcess(options);
        ::close(child_.stdinFd);
    }

    bool ready_ = false;
    int port_ = -1;
    SpawnedProcess child_;
};

// The first bytes a server sends on 127.0.0.1:port.
std::string greeting(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(port));
    timeval limit{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        char buffer[12];
        ssize_t n;
        while (answer.size() < sizeof buffer && (n = ::read(fd, buffer, sizeof buffer - answer.size())) > 0)
            answer.append(buffer, size_t(n));
    }
    ::close(fd);
    return answer;
}

bool processExists(int pid)
{
    return pid > 0 && (::kill(pid, 0) == 0 || errno != ESRCH);
}

// Everything one test needs: the gateway, the state over its own folder, an "ssh" that is the
// system's with the gateway's client options and writes its pid, and the recording opener.
struct Gateway {
    Gateway()
    {
        started = server.start();
        setup.dataDirectory = dir.path();
        setup.settingsFile = dir.path() + QStringLiteral("/settings.conf");
        setup.credentialSecrets = std::make_shared<MemorySecrets>();
        state = std::make_unique<AppState>(setup);
        state->tunnelOptions.program = sshWrapper(QString());
        ExternalLauncher::setOpener([this](const QUrl& url) {
            std::lock_guard guard(lock);
            opened.push_back(url);
            return openerAnswer;
        });
    }
    ~Gateway()
    {
        ExternalLauncher::setOpener(nullptr);
        state.reset();
    }

    // A script standing for ssh: notes its pid, waits `pause`, then becomes ssh with the options
    // that reach the test server (the -p of the gateway text stays with the caller).
    QString sshWrapper(const QString& pause)
    {
        QStringList options = server.clientOptions();
        options.remove(options.indexOf(QStringLiteral("-p")), 2);
        QString quoted;
        for (const QString& option : options)
            quoted += QStringLiteral(" '") + option + QLatin1Char('\'');
        const QString path = dir.path() + QStringLiteral("/ssh");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QStringLiteral("#!/bin/sh\necho $$ >> '%1'\n%2exec /usr/bin/ssh%3 \"$@\"\n")
                       .arg(pidFile(), pause.isEmpty() ? QString() : QStringLiteral("sleep ") + pause + QLatin1Char('\n'),
                            quoted)
                       .toUtf8());
        file.close();
        ::chmod(QFile::encodeName(path).constData(), 0755);
        return path;
    }
    QString pidFile() const { return dir.path() + QStringLiteral("/ssh.pids"); }
    QList<int> sshPids() const
    {
        QFile file(pidFile());
        QList<int> pids;
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray& line : file.readAll().split('\n'))
                if (!line.trimmed().isEmpty())
                    pids.append(line.trimmed().toInt());
        return pids;
    }
    QString gatewayText() const { return server.destination() + QLatin1Char(':') + QString::number(server.port()); }
    Session vnc(const QString& host, qint64 port, const QString& gateway) const
    {
        Session s;
        s.name = QStringLiteral("Bureau labo");
        s.type = SessionType::vnc;
        s.host = host;
        s.port = port;
        s.ssh.jumpHost = gateway;
        return s;
    }
    std::vector<QUrl> openedURLs()
    {
        std::lock_guard guard(lock);
        return opened;
    }

    test::SshdFixture server;
    bool started = false;
    QTemporaryDir dir;
    AppStateSetup setup;
    std::unique_ptr<AppState> state;
    std::mutex lock;
    std::vector<QUrl> opened;
    bool openerAnswer = true;
};

} // namespace

TEST(GatewayVnc, ViewerGetsTheTunnelsLocalEndWhichReachesTheServer)
{
    Gateway g;
    ASSERT_TRUE(g.started) << g.server.error().toStdString();
    VncServer vnc;
    ASSERT_TRUE(vnc.ready());
    MainWindow window(*g.state);
    window.resize(900, 560);
    window.show();

    // A trailing space and the gateway's own port in the text, as users type them.
    const Session session = g.vnc(QStringLiteral("127.0.0.1 "), vnc.port(), g.gatewayText());
    g.state->open(session, false);
    OpenTab* tab = g.state->selectedTab();
    ASSERT_TRUE(tab);
    EXPECT_EQ(tab->status(), QStringLiteral("Ouverture du tunnel via %1…").arg(g.gatewayText()));
    ASSERT_TRUE(waitUntil([&] { return tab->status() && tab->status()->startsWith("Tunnel actif"); }, 60000))
        << tab->status().value_or("").toStdString();

    ASSERT_TRUE(tab->tunnel);
    const int local = tab->tunnel->localPort();
    EXPECT_EQ(tab->status(), QStringLiteral("Tunnel actif : 127.0.0.1:%1 → 127.0.0.1:%2 via %3")
                                 .arg(local)
                                 .arg(vnc.port())
                                 .arg(g.gatewayText()));
    ASSERT_EQ(g.openedURLs().size(), 1u);
    EXPECT_EQ(g.openedURLs()[0].toString(), QStringLiteral("vnc://127.0.0.1:%1").arg(local));
    EXPECT_EQ(greeting(local), "RFB 003.008\n");
    EXPECT_FALSE(g.state->alert().has_value());
    QApplication::processEvents();
    EXPECT_FALSE(test::saveScreenshot(&window, "vnc-gateway-tab").isEmpty());
    // The status line is led by the tunnel's symbol.
    const auto* symbol = window.findChild<QLabel*>(QStringLiteral("externalStatusSymbol"));
    ASSERT_NE(symbol, nullptr);
    EXPECT_TRUE(symbol->isVisible());
    EXPECT_FALSE(symbol->pixmap().isNull());

    // Closing the tab ends the tunnel.
    const QList<int> pids = g.sshPids();
    ASSERT_EQ(pids.size(), 1);
    g.state->close(tab->id, true);
    EXPECT_TRUE(waitUntil([&] { return !processExists(pids[0]); }, 10000));
    EXPECT_NE(greeting(local), "RFB 003.008\n");
}

TEST(GatewayVnc, RefusingGatewayOrNoViewerFailsInTheTabAndTheAlert)
{
    Gateway g;
    ASSERT_TRUE(g.started) << g.server.error().toStdString();
    VncServer vnc;
    ASSERT_TRUE(vnc.ready());
    const QString title = QStringLiteral("Impossible d'ouvrir « Bureau labo »");

    // Nothing listens where the gateway should be.
    const QString closed = QStringLiteral("127.0.0.1:%1").arg(test::freeLoopbackPort());
    g.state->open(g.vnc(QStringLiteral("127.0.0.1"), vnc.port(), closed), false);
    OpenTab* refused = g.state->selectedTab();
    ASSERT_TRUE(waitUntil([&] { return refused->status() && refused->status()->startsWith("Échec"); }, 60000));
    EXPECT_TRUE(refused->status()->startsWith(QStringLiteral("Échec : Le tunnel SSH s'est arrêté : ")))
        << refused->status()->toStdString();
    EXPECT_TRUE(refused->status()->contains(QStringLiteral("Connection refused"))) << refused->status()->toStdString();
    ASSERT_TRUE(g.state->alert().has_value());
    EXPECT_EQ(g.state->alert()->title, title);
    EXPECT_EQ(QStringLiteral("Échec : ") + g.state->alert()->message, *refused->status());
    EXPECT_FALSE(refused->tunnel);
    EXPECT_TRUE(g.openedURLs().empty());
    EXPECT_TRUE(g.state->tab(refused->id)); // the tab stays
    g.state->clearAlert();

    // The tunnel comes up but nothing takes the address: said, and the tunnel stays with the tab.
    g.openerAnswer = false;
    g.state->open(g.vnc(QStringLiteral("127.0.0.1"), vnc.port(), g.gatewayText()), false);
    OpenTab* unopened = g.state->selectedTab();
    ASSERT_TRUE(waitUntil([&] { return unopened->status() && unopened->status()->startsWith("Échec"); }, 60000));
    ASSERT_TRUE(unopened->tunnel);
    const QString expected = QStringLiteral("Aucune application n'a pu ouvrir vnc://127.0.0.1:%1").arg(unopened->tunnel->localPort());
    EXPECT_EQ(unopened->status(), QStringLiteral("Échec : ") + expected);
    ASSERT_TRUE(g.state->alert().has_value());
    EXPECT_EQ(g.state->alert()->title, title);
    EXPECT_EQ(g.state->alert()->message, expected);
    EXPECT_EQ(greeting(unopened->tunnel->localPort()), "RFB 003.008\n");
}

TEST(GatewayVnc, NoSshOutlivesAClosedTabOrTheQuit)
{
    Gateway g;
    ASSERT_TRUE(g.started) << g.server.error().toStdString();
    VncServer vnc;
    ASSERT_TRUE(vnc.ready());
    // ssh starts a second late: the tab is surely closed while its tunnel is still being opened.
    g.state->tunnelOptions.program = g.sshWrapper(QStringLiteral("1"));

    g.state->open(g.vnc(QStringLiteral("127.0.0.1"), vnc.port(), g.gatewayText()), false);
    OpenTab* tab = g.state->selectedTab();
    const QUuid closedID = tab->id;
    ASSERT_TRUE(waitUntil([&] { return g.sshPids().size() == 1; }, 20000));
    const int first = g.sshPids()[0];
    g.state->close(closedID, true);
    // The tunnel comes up for nobody and is ended; nothing opens, nothing is said.
    EXPECT_TRUE(waitUntil([&] { return !processExists(first); }, 60000));
    EXPECT_TRUE(g.openedURLs().empty());
    EXPECT_FALSE(g.state->alert().has_value());

    // Quitting while another opens: its ssh is gone when the termination step returns.
    g.state->open(g.vnc(QStringLiteral("127.0.0.1"), vnc.port(), g.gatewayText()), false);
    ASSERT_TRUE(waitUntil([&] { return g.sshPids().size() == 2; }, 20000));
    const int second = g.sshPids()[1];
    g.state->prepareForQuit();
    EXPECT_FALSE(processExists(second));
    waitUntil([] { return false; }, 300); // a late answer of the opening would come now
    EXPECT_TRUE(g.openedURLs().empty());
}

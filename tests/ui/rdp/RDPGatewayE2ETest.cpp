// An RDP session behind an SSH gateway, end to end: a real OpenSSH server as the gateway and
// FreeRDP's shadow server behind it. The tab connects through the tunnel's local end, the
// certificate is pinned under the real server, and a tab closed while its tunnel opens leaves no
// ssh behind.
#include "RDPAppState.h"
#include "RDPFakes.h"

#include "app/AppState.h"
#include "app/OpenTab.h"
#include "app/RemoteDesktop.h"
#include "credentials/SecretStorage.h"
#include "credentials/SecretVault.h"
#include "model/RDPTrustStore.h"
#include "peers/ShadowFixture.h"
#include "peers/SshdFixture.h"
#include "platform/SettingsStore.h"
#include "rdp/RDPCallbackBridge.h"
#include "rdp/RDPController.h"
#include "support/Screenshot.h"
#include "support/Wait.h"
#include "ui/main/MainWindow.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace kol;
using namespace kol::test;
using Kind = RDPController::State::Kind;

namespace {

// Signal 0 sends nothing and only tests whether the process can be reached. Success means it
// exists; so does any error but ESRCH, such as EPERM for another user's process. The pid must be
// above 0, because kill() takes 0 as the caller's whole process group.
bool processExists(int pid)
{
    return pid > 0 && (::kill(pid, 0) == 0 || errno != ESRCH);
}

// Adds the two servers, the scripted prompts and an optional main window to the application state.
// A test must check `started` before anything else, since the constructor goes on even if a server
// failed.
struct Gateway : RDPAppState {
    Gateway()
    {
        started = sshd.start() && shadow.start();
        state->tunnelOptions.program = sshWrapper(QString());
        state->rdpEnvironment.prompts = prompts;
        state->rdpEnvironment.keyboardLayout = [] { return quint32(1033); };
    }
    // The window refers to the state, so it goes first, and the state follows with its tabs. The
    // wait comes last but still inside the body, while the servers and prompts, being members, are
    // alive for connections that are closing.
    ~Gateway()
    {
        window.reset();
        state.reset();
        RDPNative::waitForTeardowns(60000);
    }

    // ssh with the gateway's client options; it notes its pid and may wait first.
    QString sshWrapper(const QString& pause)
    {
        QStringList options = sshd.clientOptions();
        // Drops "-p" and the port after it, two items in all, because the port comes from the
        // session's jump host instead. The options must contain "-p" for this to work.
        options.remove(options.indexOf(QStringLiteral("-p")), 2);
        QString quoted;
        for (const QString& option : options)
            quoted += QStringLiteral(" '") + option + QLatin1Char('\'');
        // The pause is part of the name, so the waiting wrapper ("ssh1") does not overwrite the
        // plain one ("ssh").
        const QString path = dir.filePath(QStringLiteral("ssh%1").arg(pause));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The script writes its own pid before any sleep, then exec replaces the shell with ssh
        // under that same pid, so the number noted is that of ssh. With a pause of "1", "sleep 1"
        // stands between the two lines.
        file.write(QStringLiteral("#!/bin/sh\necho $$ >> '%1'\n%2exec /usr/bin/ssh%3 \"$@\"\n")
                       .arg(dir.filePath("ssh.pids"),
                            pause.isEmpty() ? QString() : QStringLiteral("sleep ") + pause + QLatin1Char('\n'), quoted)
                       .toUtf8());
        file.close();
        ::chmod(QFile::encodeName(path).constData(), 0755);
        return path;
    }
    // One pid for each start of the wrapper, oldest first. The list is empty while the file does
    // not exist, and the empty piece after the last line break is skipped.
    QList<int> sshPids() const
    {
        QFile file(dir.filePath("ssh.pids"));
        QList<int> pids;
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray& line : file.readAll().split('\n'))
                if (!line.trimmed().isEmpty())
                    pids.append(line.trimmed().toInt());
        return pids;
    }
    Session session() const
    {
        Session s;
        s.type = SessionType::rdp;
        s.name = QStringLiteral("Poste derrière le bastion");
        s.host = QStringLiteral("127.0.0.1");
        s.port = shadow.port();
        s.username = shadow.user();
        s.rdp.audio = RDPAudio::none;
        s.rdp.redirectClipboard = false;
        s.ssh.jumpHost = sshd.destination() + QLatin1Char(':') + QString::number(sshd.port());
        return s;
    }

    SshdFixture sshd;
    ShadowFixture shadow;
    bool started = false;
    std::shared_ptr<ScriptedPrompts> prompts = std::make_shared<ScriptedPrompts>();
    std::unique_ptr<MainWindow> window;
};

} // namespace

TEST(RDPGateway, ConnectsThroughTheTunnelAndPinsTheRealServer)
{
    Gateway g;
    ASSERT_TRUE(g.started) << g.sshd.error().toStdString() << g.shadow.error().toStdString();
    // The answer is set before connecting, so it is ready when the certificate question comes.
    g.prompts->answerCertificate(RDPCertificateAnswer::acceptAndRemember);
    g.window = std::make_unique<MainWindow>(*g.state);
    g.window->resize(1100, 760);
    g.window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(g.window.get()));

    g.state->openEmbeddedRDP(g.session(), g.shadow.password());
    OpenTab* tab = g.state->selectedTab();
    ASSERT_TRUE(tab);
    RDPController& c = qobject_cast<RemoteDesktop*>(tab->remoteDesktop())->controller();
    // Either outcome ends the wait, so a failed connection is reported with its text at once and
    // not after 90 seconds.
    ASSERT_TRUE(waitUntil([&] { return c.state().kind == Kind::connected || c.state().kind == Kind::disconnected; }, 90000));
    ASSERT_EQ(c.state().kind, Kind::connected) << c.state().text.value_or("").toStdString();
    ASSERT_TRUE(tab->tunnel);
    EXPECT_TRUE(c.tunnelled);
    EXPECT_EQ(c.host, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(c.port, tab->tunnel->localPort());
    // The controller must be given the tunnel's local port; equal ports would mean it went
    // straight to the server.
    EXPECT_NE(c.port, g.shadow.port());
    EXPECT_FALSE(c.preparing().has_value());

    // The question and the pin both name the server's own port, although the connection was made
    // to another one. The tunnel's local port must not appear in the trust file.
    ASSERT_EQ(g.prompts->certificateQuestions().size(), 1u);
    EXPECT_EQ(g.prompts->certificateQuestions()[0].port, g.shadow.port()) << "asked about the real server";
    const QMap<QString, QString> pins = RDPTrustStore::readMap(g.dir.filePath("rdp-known-hosts.json"));
    EXPECT_TRUE(pins.contains(RDPTrustStore::entryKey("127.0.0.1", g.shadow.port()))) << pins.keys().join(' ').toStdString();
    EXPECT_FALSE(pins.contains(RDPTrustStore::entryKey("127.0.0.1", tab->tunnel->localPort())));
    EXPECT_FALSE(g.state->alert().has_value());
}

TEST(RDPGateway, TabClosedWhileTheTunnelOpensLeavesNoSsh)
{
    Gateway g;
    ASSERT_TRUE(g.started) << g.sshd.error().toStdString() << g.shadow.error().toStdString();
    // ssh starts a second late: the tab is surely closed while its tunnel is still being opened.
    g.state->tunnelOptions.program = g.sshWrapper(QStringLiteral("1"));
    g.state->openEmbeddedRDP(g.session(), g.shadow.password());
    OpenTab* tab = g.state->selectedTab();
    ASSERT_TRUE(tab);
    ASSERT_TRUE(waitUntil([&] { return g.sshPids().size() == 1; }, 20000));
    // Read before the tab is closed. The wrapper has noted its pid and is still in its sleep, so
    // the process exists but has not yet opened the tunnel.
    const int ssh = g.sshPids()[0];
    g.state->close(tab->id, true);
    // exec keeps the pid, so this one number covers both the waiting script and the ssh it would
    // turn into. Closing on purpose must not raise an alert either.
    EXPECT_TRUE(waitUntil([&] { return !processExists(ssh); }, 60000));
    EXPECT_FALSE(g.state->alert().has_value());
    EXPECT_TRUE(g.state->tabs().isEmpty());
}

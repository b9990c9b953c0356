// A terminal tab on a server whose recorded key is not its own, with the real known-hosts checks:
// the change is confirmed and shown, the old key removed on request, and the restarted ssh asks
// about the server's real key.
#include "AppStateHelpers.h"
#include "app/KnownHostsChecks.h"
#include "credentials/SSHKeyStore.h"
#include "model/SessionStore.h"
#include "peers/SshdFixture.h"
#include "terminal/TerminalController.h"
#include "terminal/TerminalEmulator.h"
#include "terminal/KolvenmarkTerminalView.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kol;
using namespace kol::test;

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(HostKeyChangeE2ETest, ChangedKeyShownRemovedAndAskedAgain)
{
    SshdFixture& server = SshdFixture::shared();
    ASSERT_TRUE(server.running()) << server.error().toStdString();

    // A line for the server with another key of the same type, in a file of ~/.ssh.
    QTemporaryDir keys;
    const QString other = keys.path() + QStringLiteral("/other");
    ASSERT_EQ(SSHKeyStore::run(QStringLiteral("/usr/bin/ssh-keygen"),
                               {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-N"),
                                QString(), QStringLiteral("-f"), other})
                  .status,
              0);
    const QList<QByteArray> pub = readAll(other + QStringLiteral(".pub")).split(' ');
    const QString ssh = QDir::homePath() + QStringLiteral("/.ssh");
    QDir().mkpath(ssh);
    const QString knownHosts = ssh + QStringLiteral("/known_hosts_e2e");
    const QByteArray planted = QStringLiteral("[127.0.0.1]:%1 ").arg(server.port()).toUtf8() + pub.value(0) + ' '
        + pub.value(1) + "\n";
    {
        QFile f(knownHosts);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(planted);
    }

    StateFixture f;
    KnownHostsChecks checks(ssh);
    f.state->setHostKeyChecks(&checks);
    Session s = f.saved(QStringLiteral("banc"));
    s.port = server.port();
    s.username = server.user();
    // ssh takes "~" from the password database, not from $HOME: the file is named explicitly.
    s.ssh.extraArguments = QStringLiteral("-F /dev/null -o UserKnownHostsFile=%1 -o GlobalKnownHostsFile=/dev/null "
                                          "-i %2 -o IdentitiesOnly=yes")
                               .arg(knownHosts, server.clientKey());
    f.state->store().upsert(s);
    f.state->open(s, false);
    ASSERT_EQ(f.state->tabs().size(), 1);
    TerminalController* controller = f.state->tabs().first()->terminal();

    ASSERT_TRUE(waitUntil([&] { return f.state->hostKeyChange().has_value(); }, 60000))
        << "no change shown";
    const HostKeyChange change = f.state->hostKeyChange()->change;
    EXPECT_EQ(change.entryName, QStringLiteral("[127.0.0.1]:%1").arg(server.port()));
    EXPECT_EQ(change.files, QStringList{knownHosts});
    EXPECT_TRUE(change.newFingerprint.has_value());
    EXPECT_TRUE(change.oldFingerprint.has_value());
    EXPECT_NE(change.oldFingerprint, change.newFingerprint);

    std::optional<std::optional<QString>> removed;
    f.state->hostKeyChange()->removeOldKey([&](std::optional<QString> failure) { removed = failure; });
    ASSERT_TRUE(waitUntil([&] { return removed.has_value(); }));
    EXPECT_EQ(*removed, std::nullopt);
    EXPECT_EQ(readAll(knownHosts), QByteArray());
    EXPECT_EQ(readAll(knownHosts + QStringLiteral(".old")), planted);

    // The restarted ssh asks about the server's real key, as the sheet announces.
    ASSERT_TRUE(waitUntil([&] { return !controller->state().running; }));
    f.state->hostKeyChange()->reconnect();
    f.state->clearHostKeyChange();
    auto screen = [&] {
        const TerminalEmulator& e = controller->view()->emulator();
        QStringList lines;
        for (int row = 0; row < e.rows(); ++row)
            lines << e.lineText(row);
        return lines.join(QLatin1Char('\n'));
    };
    ASSERT_TRUE(waitUntil([&] { return screen().contains(QStringLiteral("Are you sure you want to continue connecting")); },
                          30000))
        << screen().toStdString();
    // The fingerprint may wrap at the edge of the screen: the rows are read back to back.
    const TerminalEmulator& e = controller->view()->emulator();
    QString flat;
    for (int row = 0; row < e.rows(); ++row)
        flat += e.lineText(row);
    EXPECT_TRUE(flat.contains(*change.newFingerprint)) << screen().toStdString();
}

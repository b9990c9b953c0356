// `exit` typed in an SSH tab of the main window, to a real sshd, while its side file browser and
// its server monitor ride the tab's ssh connection: the riders are let go, the monitor keeps its
// last measure, and the tab ends with the shell's code instead of staying at "logout".
#include "app/AppState.h"
#include "app/MonitoringServices.h"
#include "files/SFTPBrowserModel.h"
#include "monitoring/LastMeasureStore.h"
#include "peers/SshdFixture.h"
#include "support/Screenshot.h"
#include "support/SshSessions.h"
#include "support/StateSetup.h"
#include "support/Wait.h"
#include "terminal/TerminalController.h"
#include "ui/main/MainWindow.h"
#include "ui/monitoring/TabMonitorBar.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace kol;
using namespace kol::test;

TEST(LogoutWithRidersE2E, ExitEndsTheTabWithItsBrowserAndMonitorOn)
{
    SshdFixture& server = SshdFixture::shared();
    ASSERT_TRUE(server.running() || server.start()) << server.error().toStdString();
    QTemporaryDir dir;
    AppState state(setupIn(dir));
    AppMonitoring monitoring(state.lastMeasures());
    state.setMonitoring(&monitoring);
    MainWindow window(state);
    window.resize(1280, 800);
    window.show();

    const Session s = test::keyLoginSession(server, QStringLiteral("Serveur à quitter"));
    state.open(s, false);
    ASSERT_EQ(state.tabs().size(), 1);
    OpenTab* tab = state.tabs().last();
    TerminalController* terminal = tab->terminal();
    ASSERT_TRUE(terminal);
    ASSERT_TRUE(tab->sftp && tab->sftp->model());
    SFTPBrowserModel* browser = tab->sftp->model();
    auto* monitor = qobject_cast<ServerTabMonitor*>(tab->monitor());
    ASSERT_TRUE(monitor) << "started by default for an SSH tab";

    // Both riders are on the tab's connection.
    ASSERT_TRUE(waitUntil([&] { return browser->state().kind == SFTPBrowserModel::State::Kind::ready; }, 120000))
        << browser->state().text.toStdString();
    ASSERT_TRUE(waitUntil([&] { return monitor->monitor().cpuHistory().size() >= 1; }, 120000))
        << monitor->monitor().state().text.toStdString();
    QSignalSpy recorded(&state.lastMeasures(), &LastMeasureStore::changed);
    QTest::qWait(300);
    EXPECT_FALSE(saveScreenshot(&window, QStringLiteral("logout-with-riders-before")).isEmpty());

    terminal->view()->setFocus();
    QTest::keyClicks(terminal->view(), QStringLiteral("exit"));
    QElapsedTimer sinceReturn;
    sinceReturn.start();
    QTest::keyClick(terminal->view(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !terminal->state().running; }, 20000))
        << "the tab stays at logout while its riders hold ssh";
    RecordProperty("returnToEndMs", int(sinceReturn.elapsed())); // for the record, not a limit
    EXPECT_EQ(terminal->state().exitCode, 0);
    ASSERT_TRUE(terminal->banner().state().has_value());
    EXPECT_EQ(terminal->banner().state()->text, QStringLiteral("Session terminée (code 0)"));
    EXPECT_TRUE(tab->sessionEnded());
    EXPECT_EQ(browser->state().kind, SFTPBrowserModel::State::Kind::closed);
    EXPECT_FALSE(browser->hasClient());
    EXPECT_GE(recorded.size(), 1) << "the monitor's last measure is kept at the end";
    EXPECT_TRUE(state.lastMeasures().measures().contains(s.id));
    auto* bar = window.findChild<TabMonitorBar*>(QStringLiteral("tabMonitorBar"));
    EXPECT_TRUE(!bar || !bar->isVisible()) << "the bar of an ended session is put away";
    QTest::qWait(300);
    EXPECT_FALSE(saveScreenshot(&window, QStringLiteral("logout-with-riders-after")).isEmpty());

    // "R" starts the session again, and both riders come back with it.
    QTest::keyClick(terminal->view(), Qt::Key_R);
    ASSERT_TRUE(waitUntil([&] { return terminal->state().running; }, 10000));
    ASSERT_TRUE(waitUntil([&] { return browser->state().kind == SFTPBrowserModel::State::Kind::ready; }, 120000))
        << browser->state().text.toStdString();
    ASSERT_TRUE(waitUntil([&] { return monitor->hasStats(); }, 120000)) << monitor->monitor().state().text.toStdString();
    state.close(tab->id, true);
}

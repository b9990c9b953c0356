// An SSH tab of the main window to a real sshd: its server monitor starts by itself, the bar
// under the terminal shows the server's figures, the ribbon's button stops and restarts it, and
// the application keeps the session's measure; `exit` ends the tab with its riders on.
#include "app/AppState.h"
#include "app/MonitoringServices.h"
#include "files/SFTPBrowserModel.h"
#include "monitoring/LastMeasureStore.h"
#include "peers/SshdFixture.h"
#include "support/Screenshot.h"
#include "support/SshSessions.h"
#include "support/StateSetup.h"
#include "support/Wait.h"
#include "terminal/ControllerHelpers.h"
#include "terminal/TerminalController.h"
#include "terminal/TerminalEmulator.h"
#include "ui/main/MainWindow.h"
#include "ui/monitoring/TabMonitorBar.h"
#include "ui/ribbon/AppRibbonHost.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace kol;
using namespace kol::test;

namespace {

// The main window on a fresh state whose SSH tabs are monitored for real.
struct MonitoredWindow {
    QTemporaryDir dir;
    std::unique_ptr<AppState> state;
    std::unique_ptr<AppMonitoring> monitoring;
    std::unique_ptr<MainWindow> window;

    explicit MonitoredWindow(int lastMeasureIntervalMs = 60'000)
    {
        state = std::make_unique<AppState>(setupIn(dir));
        monitoring = std::make_unique<AppMonitoring>(state->lastMeasures());
        state->setMonitoring(monitoring.get());
        state->lastMeasureIntervalMs = lastMeasureIntervalMs;
        window = std::make_unique<MainWindow>(*state);
        window->resize(1280, 800);
        window->show();
    }
};

} // namespace

TEST(MonitorBarWindowE2E, SshTabShowsItsServerAndTheRibbonStopsAndRestartsIt)
{
    SshdFixture& server = SshdFixture::shared();
    ASSERT_TRUE(server.running() || server.start()) << server.error().toStdString();
    MonitoredWindow w(500); // a minute in the application
    AppState& state = *w.state;
    MainWindow& window = *w.window;

    Session s = test::keyLoginSession(server, QStringLiteral("Serveur surveillé"));
    state.open(s, false);
    ASSERT_EQ(state.tabs().size(), 1);
    OpenTab* tab = state.tabs().last();
    ASSERT_TRUE(tab->monitor()) << "started by default for an SSH tab";
    auto* monitor = qobject_cast<ServerTabMonitor*>(tab->monitor());
    ASSERT_TRUE(monitor);
    ASSERT_TRUE(waitUntil([&] { return monitor->monitor().cpuHistory().size() >= 1; }, 120000))
        << monitor->monitor().state().text.toStdString();

    const auto barOf = [&]() -> MonitorBar* {
        auto* host = window.findChild<TabMonitorBar*>(QStringLiteral("tabMonitorBar"));
        return host && host->isVisible() ? host->bar() : nullptr;
    };
    ASSERT_TRUE(waitUntil([&] { return barOf() != nullptr; }, 5000));
    EXPECT_GE(barOf()->level(), 0); // running, with its figures
    QTest::qWait(300);
    EXPECT_FALSE(saveScreenshot(&window, QStringLiteral("monitor-bar-window")).isEmpty());

    // While it runs, the session's measure reaches last-measures.json.
    ASSERT_FALSE(state.lastMeasures().path().isEmpty());
    const auto fileHolds = [&] {
        QFile file(state.lastMeasures().path());
        return file.open(QIODevice::ReadOnly) &&
               file.readAll().contains(s.id.toString(QUuid::WithoutBraces).toUpper().toUtf8());
    };
    EXPECT_TRUE(waitUntil(fileHolds, 10000)) << state.lastMeasures().path().toStdString();

    auto* ribbon = window.findChild<AppRibbonHost*>();
    ASSERT_TRUE(ribbon);
    EXPECT_EQ(ribbon->monitoring(), MonitoringAvailability::running);
    ribbon->toggleMonitoring();
    EXPECT_FALSE(tab->monitor());
    EXPECT_EQ(ribbon->monitoring(), MonitoringAvailability::stopped);
    EXPECT_FALSE(barOf());

    ribbon->toggleMonitoring();
    ASSERT_TRUE(tab->monitor());
    auto* again = qobject_cast<ServerTabMonitor*>(tab->monitor());
    ASSERT_TRUE(waitUntil([&] { return again->hasStats(); }, 60000)) << again->monitor().state().text.toStdString();
    ASSERT_TRUE(waitUntil([&] { return barOf() && barOf()->level() >= 0; }, 5000)); // its figures are shown

    // Closing the tab keeps its measure (the minute's throttle is the state's own business).
    state.stopMonitoring(tab);
    EXPECT_TRUE(state.lastMeasures().measures().contains(s.id));
}

// ssh's own command line ("~C") while both riders are on: the prompt reads a whole line as the
// shell's end does, yet the shell, its connection and the riders must all still be there after it.
TEST(MonitorBarWindowE2E, SshCommandLineKeepsTheSessionAndItsRiders)
{
    SshdFixture& server = SshdFixture::shared();
    ASSERT_TRUE(server.running() || server.start()) << server.error().toStdString();
    MonitoredWindow w;
    AppState& state = *w.state;
    MainWindow& window = *w.window;

    Session s = test::keyLoginSession(server, QStringLiteral("Serveur en ligne de commande"));
    s.ssh.extraArguments += QStringLiteral(" -o EnableEscapeCommandline=yes");
    state.open(s, false);
    ASSERT_EQ(state.tabs().size(), 1);
    OpenTab* tab = state.tabs().last();
    TerminalController* terminal = tab->terminal();
    ASSERT_TRUE(terminal);
    ASSERT_TRUE(tab->sftp && tab->sftp->model());
    SFTPBrowserModel* browser = tab->sftp->model();
    auto* monitor = qobject_cast<ServerTabMonitor*>(tab->monitor());
    ASSERT_TRUE(monitor) << "started by default for an SSH tab";
    ASSERT_TRUE(waitUntil([&] { return browser->state().kind == SFTPBrowserModel::State::Kind::ready; }, 120000))
        << browser->state().text.toStdString();
    ASSERT_TRUE(waitUntil([&] { return monitor->monitor().cpuHistory().size() >= 1; }, 120000))
        << monitor->monitor().state().text.toStdString();

    const TerminalEmulator& screen = terminal->view()->emulator();
    const auto allText = [&] { return test::outputText(screen); };
    const auto cursorLine = [&] { return screen.lineText(screen.cursorRow()); };
    const int run = terminal->startCount();

    // Something only this shell knows, kept across the command line.
    terminal->view()->setFocus();
    QTest::keyClicks(terminal->view(), QStringLiteral("KEPT=kept-$((6*7))"));
    QTest::keyClick(terminal->view(), Qt::Key_Return);
    QTest::keyClicks(terminal->view(), QStringLiteral("~C"));
    ASSERT_TRUE(waitUntil([&] { return cursorLine().startsWith(QStringLiteral("ssh>")); }, 20000)) << allText().toStdString();
    ASSERT_TRUE(terminal->view()->childReadsLines().value_or(false)) << "ssh reads its command line whole";
    QTest::keyClicks(terminal->view(), QStringLiteral("-h"));
    // Long enough for the watch of the shell's end to have looked several times.
    QTest::qWait(4 * TerminalController::shellWatchMs + TerminalController::shellConfirmMs);
    EXPECT_FALSE(saveScreenshot(&window, QStringLiteral("ssh-command-line-with-riders")).isEmpty());
    EXPECT_TRUE(terminal->state().running);
    EXPECT_EQ(browser->state().kind, SFTPBrowserModel::State::Kind::ready) << browser->state().text.toStdString();

    // Leaving the command line gives the same shell back.
    QTest::keyClick(terminal->view(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !terminal->view()->childReadsLines().value_or(true); }, 20000));
    QTest::keyClicks(terminal->view(), QStringLiteral("echo \"shell:$KEPT:\""));
    QTest::keyClick(terminal->view(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return allText().contains(QStringLiteral("shell:kept-42:")); }, 20000))
        << allText().toStdString();
    EXPECT_TRUE(terminal->state().running);
    EXPECT_EQ(terminal->startCount(), run) << "the session was started again";
    EXPECT_FALSE(tab->sessionEnded());
    EXPECT_EQ(browser->state().kind, SFTPBrowserModel::State::Kind::ready) << browser->state().text.toStdString();
    EXPECT_TRUE(browser->hasClient());
    ASSERT_TRUE(tab->monitor());
    const qsizetype measured = monitor->monitor().cpuHistory().size();
    EXPECT_TRUE(waitUntil([&] { return monitor->monitor().cpuHistory().size() > measured; }, 60000))
        << "the monitor measures on: " << monitor->monitor().state().text.toStdString();
    state.close(tab->id, true);
}

// `exit` typed while the side file browser and the monitor ride the tab's ssh connection: they are
// let go, the monitor keeps its last measure, and the tab ends with the shell's code instead of
// staying at "logout".
TEST(MonitorBarWindowE2E, ExitEndsTheTabWithItsBrowserAndMonitorOn)
{
    SshdFixture& server = SshdFixture::shared();
    ASSERT_TRUE(server.running() || server.start()) << server.error().toStdString();
    MonitoredWindow w;
    AppState& state = *w.state;
    MainWindow& window = *w.window;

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

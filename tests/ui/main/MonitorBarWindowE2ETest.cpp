// An SSH tab of the main window to a real sshd: its server monitor starts by itself, the bar
// under the terminal shows the server's figures, the ribbon's button stops and restarts it, and
// the application keeps the session's measure.
#include "app/AppState.h"
#include "app/MonitoringServices.h"
#include "monitoring/LastMeasureStore.h"
#include "peers/SshdFixture.h"
#include "support/Screenshot.h"
#include "support/SshSessions.h"
#include "support/StateSetup.h"
#include "support/Wait.h"
#include "ui/main/MainWindow.h"
#include "ui/monitoring/TabMonitorBar.h"
#include "ui/ribbon/AppRibbonHost.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace kol;
using namespace kol::test;

TEST(MonitorBarWindowE2E, SshTabShowsItsServerAndTheRibbonStopsAndRestartsIt)
{
    SshdFixture& server = SshdFixture::shared();
    ASSERT_TRUE(server.running() || server.start()) << server.error().toStdString();
    QTemporaryDir dir;
    AppState state(setupIn(dir));
    AppMonitoring monitoring(state.lastMeasures());
    state.setMonitoring(&monitoring);
    state.lastMeasureIntervalMs = 500; // a minute in the application
    MainWindow window(state);
    window.resize(1280, 800);
    window.show();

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

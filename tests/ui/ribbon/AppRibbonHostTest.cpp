// The ribbon over the real application state: the Monitoring button's states, Macros, pins and
// the sheets its tools open.
#include "app/AppState.h"
#include "app/OpenTab.h"
#include "model/AppSettings.h"
#include "ui/ribbon/AppRibbonHost.h"
#include "ui/ribbon/RibbonBar.h"
#include "ui/ribbon/RibbonButton.h"

#include "support/Wait.h"
#include "terminal/KolvenmarkTerminalView.h"
#include "terminal/TerminalController.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace kol;

TEST(AppRibbonHost, FollowsTheState)
{
    QTemporaryDir dir;
    AppStateSetup setup;
    setup.dataDirectory = dir.path();
    setup.settingsFile = dir.path() + QStringLiteral("/settings.conf");
    {
        AppState state(setup);
        state.settings().setConfirmOnCloseTab(false);
        AppRibbonHost host(state);
        RibbonBar bar(&host);
        EXPECT_EQ(host.monitoring(), MonitoringAvailability::noTab);
        EXPECT_FALSE(bar.button(QStringLiteral("Monitoring"))->isEnabledLook());
        state.openLocalTerminal();
        // A local terminal has no ssh connection to monitor.
        EXPECT_EQ(host.monitoring(), MonitoringAvailability::unavailable);
        EXPECT_FALSE(bar.button(QStringLiteral("Monitoring"))->isEnabledLook());

        bar.button(QStringLiteral("Macros"))->click();
        EXPECT_EQ(state.sidebarMode(), SidebarMode::macros);
        EXPECT_TRUE(bar.button(QStringLiteral("Macros"))->isHighlighted());
        bar.button(QStringLiteral("Macros"))->click();
        EXPECT_EQ(state.sidebarMode(), SidebarMode::sessions);

        host.setPinnedTools({QStringLiteral("ping"), QStringLiteral("dns")});
        EXPECT_EQ(state.settings().pinnedTools(), (QStringList{"ping", "dns"}));
        EXPECT_EQ(host.pinnedTools(), (QStringList{"ping", "dns"}));

        host.show(RibbonSheet::keys);
        EXPECT_TRUE(state.isShown(AppState::Sheet::keys));
        host.show(RibbonSheet::wakeOnLAN);
        EXPECT_TRUE(state.isShown(AppState::Sheet::wakeOnLAN));
        for (const auto& tab : state.tabs())
            state.close(tab->id, true);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

namespace {

class NoMonitor : public MonitoringServices {
public:
    std::unique_ptr<TabMonitor> makeMonitor(bool) override { return nullptr; }
    void keepLastMeasure(const QUuid&, const TabMonitor&) override {}
};

// A monitor that does nothing but exist.
class QuietMonitor : public TabMonitor {
public:
    void start(const Session&, const QString&, const Environment&) override {}
    void stop() override {}
    bool isUnsupported() const override { return false; }
    bool hasStats() const override { return false; }
};

class QuietMonitoring : public MonitoringServices {
public:
    std::unique_ptr<TabMonitor> makeMonitor(bool) override { return std::make_unique<QuietMonitor>(); }
    void keepLastMeasure(const QUuid&, const TabMonitor&) override {}
};

} // namespace

// The button is lit while the tab's monitor runs: not once the session has ended (the monitor
// then waits with its last measure), and again when it runs anew.
TEST(AppRibbonHost, MonitoringIsNotLitOnAnEndedSession)
{
    QTemporaryDir dir;
    AppStateSetup setup;
    setup.dataDirectory = dir.path();
    setup.settingsFile = dir.path() + QStringLiteral("/settings.conf");
    {
        AppState state(setup);
        state.settings().setConfirmOnCloseTab(false);
        state.settings().setMonitoringByDefault(false);
        QuietMonitoring monitoring;
        state.setMonitoring(&monitoring);
        AppRibbonHost host(state);
        RibbonBar bar(&host);
        Session ssh;
        ssh.name = QStringLiteral("injoignable");
        ssh.host = QStringLiteral("127.0.0.1");
        ssh.port = 1;
        state.open(ssh, false);
        OpenTab* tab = state.selectedTab();
        ASSERT_NE(tab, nullptr);
        RibbonButton* button = bar.button(QStringLiteral("Monitoring"));
        button->click();
        ASSERT_NE(tab->monitor(), nullptr);
        EXPECT_TRUE(button->isHighlighted());

        const struct {
            bool ended;
            MonitoringAvailability availability;
            bool lit;
        } steps[] = {{true, MonitoringAvailability::unavailable, false}, {false, MonitoringAvailability::running, true}};
        for (const auto& step : steps) {
            tab->setSessionEnded(step.ended);
            EXPECT_EQ(host.monitoring(), step.availability) << step.ended;
            EXPECT_EQ(button->isHighlighted(), step.lit) << step.ended;
        }
        tab->setSessionEnded(true);
        button->click();
        EXPECT_NE(tab->monitor(), nullptr) << "a click on an ended session changes nothing";
        state.setMonitoring(nullptr);
        for (const auto& t : state.tabs())
            state.close(t->id, true);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// An SSH tab can be monitored only once the application has a server monitor: until then the
// button is not offered rather than doing nothing.
TEST(AppRibbonHost, MonitoringNeedsTheServerMonitor)
{
    QTemporaryDir dir;
    AppStateSetup setup;
    setup.dataDirectory = dir.path();
    setup.settingsFile = dir.path() + QStringLiteral("/settings.conf");
    {
        AppState state(setup);
        state.settings().setConfirmOnCloseTab(false);
        state.settings().setMonitoringByDefault(false);
        AppRibbonHost host(state);
        RibbonBar bar(&host);
        Session ssh;
        ssh.name = QStringLiteral("injoignable");
        ssh.host = QStringLiteral("127.0.0.1");
        ssh.port = 1;
        state.open(ssh, false);
        ASSERT_NE(state.selectedTab(), nullptr);
        ASSERT_TRUE(state.selectedTab()->controlSocket.has_value());
        EXPECT_EQ(host.monitoring(), MonitoringAvailability::unavailable);
        EXPECT_FALSE(bar.button(QStringLiteral("Monitoring"))->isEnabledLook());
        NoMonitor monitoring;
        state.setMonitoring(&monitoring);
        EXPECT_EQ(host.monitoring(), MonitoringAvailability::stopped);
        state.setMonitoring(nullptr);
        for (const auto& tab : state.tabs())
            state.close(tab->id, true);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

namespace {

QString screenOf(const TerminalEmulator& e)
{
    QStringList lines;
    for (int row = -e.scrollbackSize(); row < e.rows(); ++row)
        lines << e.lineText(row);
    return lines.join('\n');
}

} // namespace

// The network tools of the ribbon run their command line in a real shell on this machine: each
// program is there and answers about the loopback address it is given.
TEST(AppRibbonHost, NetworkToolsRunTheirProgram)
{
    QTcpServer listening;
    ASSERT_TRUE(listening.listen(QHostAddress::LocalHost));
    const QString port = QString::number(listening.serverPort());
    struct Case {
        const char* tool;
        const char* typed; // the answer to the tool's question, if it asks one
        QString shows;     // what the program itself prints
    };
    const Case cases[] = {
        {"traceroute", "127.0.0.1", "traceroute to 127.0.0.1"},
        // Nothing serves DNS on the loopback: dig says so in its own words, naming the server.
        {"dns", "@127.0.0.1", "127.0.0.1#53"},
        {"ports", nullptr, "127.0.0.1:" + port + " (LISTEN)"},
    };
    QTemporaryDir dir;
    AppStateSetup setup;
    setup.dataDirectory = dir.path();
    setup.settingsFile = dir.path() + QStringLiteral("/settings.conf");
    {
        AppState state(setup);
        state.settings().setConfirmOnCloseTab(false);
        AppRibbonHost host(state);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.tool);
            bool ran = false;
            for (const RibbonTool& tool : RibbonTool::all(&host)) {
                if (tool.id == QLatin1String(c.tool)) {
                    tool.run();
                    ran = true;
                }
            }
            ASSERT_TRUE(ran);
            ASSERT_NE(state.selectedTab(), nullptr);
            TerminalController* terminal = state.selectedTab()->terminal();
            ASSERT_NE(terminal, nullptr);
            const TerminalEmulator& screen = terminal->view()->emulator();
            if (c.typed) {
                ASSERT_TRUE(kol::test::waitUntil([&] { return screenOf(screen).contains(":"); }));
                QTest::keyClicks(terminal->view(), QString::fromLatin1(c.typed));
                QTest::keyClick(terminal->view(), Qt::Key_Return);
            }
            // The line ends by waiting for a key under "Terminé.".
            EXPECT_TRUE(kol::test::waitUntil([&] { return screenOf(screen).contains(QString::fromUtf8("Terminé.")); }))
                << screenOf(screen).toStdString();
            const QString shown = screenOf(screen);
            // Lines longer than the terminal are wrapped on screen, and a space where one is cut
            // does not end the row (the columns' widths follow whatever else is listening).
            EXPECT_TRUE(QString(shown).remove('\n').remove(' ').contains(QString(c.shows).remove(' '))) << shown.toStdString();
            EXPECT_FALSE(shown.contains("not found")) << shown.toStdString();
            state.close(state.selectedTab()->id, true);
        }
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The ribbon over the real application state: the Monitoring button's states, Macros, pins and
// the sheets its tools open.
#include "app/AppState.h"
#include "app/OpenTab.h"
#include "model/AppSettings.h"
#include "ui/ribbon/AppRibbonHost.h"
#include "ui/ribbon/RibbonBar.h"
#include "ui/ribbon/RibbonButton.h"

#include <QCoreApplication>
#include <QTemporaryDir>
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

} // namespace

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

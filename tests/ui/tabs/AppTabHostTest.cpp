// The tab views over the real application state: rows of its tabs, detach and the window, and
// closing a detached tab, which must not select the tab on its way out.
#include "support/StateSetup.h"
#include "support/Wait.h"
#include "app/AppState.h"
#include "app/OpenTab.h"
#include "launch/SSHLegacyStore.h"
#include "model/AppSettings.h"
#include "ui/tabs/AppTabHost.h"
#include "ui/tabs/TabItem.h"
#include "ui/tabs/TabStrip.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kol;
using kol::test::waitUntil;

namespace {

// Gives each test an application state of its own in a temporary directory, with a tab host over
// it, so neither tabs nor settings pass from one test to the next.
struct AppHostFixture : ::testing::Test {
    QTemporaryDir dir;
    std::unique_ptr<AppState> state;
    std::unique_ptr<AppTabHost> host;

    void SetUp() override
    {
        AppStateSetup setup;
        setup.dataDirectory = dir.path();
        setup.settingsFile = dir.path() + QStringLiteral("/settings.conf");
        setup.launchContext = test::testLaunchContext;
        state = std::make_unique<AppState>(setup);
        // With the confirmation on, `close()` would put a question to the user, and nobody is
        // there to answer it.
        state->settings().setConfirmOnCloseTab(false);
        host = std::make_unique<AppTabHost>(*state);
    }
    void TearDown() override
    {
        // The host works on a reference to the state, so it has to go first.
        host.reset();
        state.reset();
        // No event loop runs between tests, so objects released with `deleteLater()` are destroyed
        // here by delivering their deferred deletes explicitly.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

} // namespace

TEST_F(AppHostFixture, RowsFollowTheState)
{
    state->openLocalTerminal();
    state->openLocalTerminal();
    QList<TabRow> rows = host->tabs();
    ASSERT_EQ(rows.size(), 2);
    // Checks that the numbers follow each other without fixing the first one.
    EXPECT_EQ(rows[0].number + 1, rows[1].number);
    EXPECT_EQ(rows[0].kind, TabContentKind::terminal);
    EXPECT_FALSE(rows[0].hasSession);
    EXPECT_FALSE(rows[0].duplicable);
    EXPECT_EQ(host->selectedTabID(), rows[1].id);
    TabStrip strip(host.get());
    EXPECT_EQ(strip.items().size(), 2);
    host->moveTab(rows[1].id, 0);
    EXPECT_EQ(host->tabs()[0].id, rows[1].id);
    // The strip was built before the move, so it must have followed the host's change by itself.
    EXPECT_EQ(strip.items()[0]->tabID(), rows[1].id);
}

TEST_F(AppHostFixture, ClosingADetachedTabDoesNotBringItBack)
{
    state->openLocalTerminal();
    state->openLocalTerminal();
    const QUuid first = host->tabs()[0].id;
    const QUuid second = host->tabs()[1].id;
    // The tab opened last is the selected one, so the first is selected explicitly; detaching it
    // then has to pass the selection to the second.
    host->select(first);
    host->detach(first);
    EXPECT_TRUE(state->tab(first)->isDetached());
    EXPECT_EQ(state->selectedTabID(), second);
    // The window is not required to exist when `detach()` returns, so the test lets events run
    // until it does.
    ASSERT_TRUE(waitUntil([&] { return host->detachedWindow(first) != nullptr; }));
    // A `QPointer` turns null when the widget is destroyed, which lets the test see the end of a
    // window it doesn't own.
    QPointer<QWidget> window = host->detachedWindow(first);
    int shownMain = 0;
    // Installed after the detach, so it counts only what closing causes.
    state->showMainWindow = [&] { ++shownMain; };
    host->close(first);
    EXPECT_TRUE(waitUntil([&] { return window.isNull(); }));
    EXPECT_EQ(state->tab(first), nullptr);
    EXPECT_EQ(state->selectedTabID(), second) << "the closed tab was not selected on its way out";
    EXPECT_EQ(shownMain, 0);
}

TEST_F(AppHostFixture, ReattachFromTheStripClosesTheWindow)
{
    state->openLocalTerminal();
    const QUuid id = host->tabs()[0].id;
    host->detach(id);
    ASSERT_TRUE(waitUntil([&] { return host->detachedWindow(id) != nullptr; }));
    QPointer<QWidget> window = host->detachedWindow(id);
    host->reattach(id);
    EXPECT_FALSE(state->tab(id)->isDetached());
    EXPECT_EQ(state->selectedTabID(), id);
    EXPECT_TRUE(waitUntil([&] { return window.isNull(); }));
}

TEST(AppTabHost, MosaicRows)
{
    QList<QUuid> ids;
    for (int i = 0; i < 5; ++i)
        ids.append(QUuid::createUuid());
    // Two tabs in columns share one row, while in rows each has its own. The grid goes by pairs,
    // so five tabs give rows of 2, 2 and 1.
    EXPECT_EQ(AppTabHost::mosaicRows({MosaicLayout::columns, ids.mid(0, 2)}), (QList<QList<QUuid>>{{ids[0], ids[1]}}));
    EXPECT_EQ(AppTabHost::mosaicRows({MosaicLayout::rows, ids.mid(0, 2)}), (QList<QList<QUuid>>{{ids[0]}, {ids[1]}}));
    EXPECT_EQ(AppTabHost::mosaicRows({MosaicLayout::grid, ids}),
              (QList<QList<QUuid>>{{ids[0], ids[1]}, {ids[2], ids[3]}, {ids[4]}}));
}

TEST_F(AppHostFixture, AntiIdleOfTheTabMenuIsTheRemoteDesktopsOwn)
{
    Session session;
    session.type = SessionType::rdp;
    session.name = QStringLiteral("bureau");
    session.host = QStringLiteral("srv");
    state->openEmbeddedRDP(session, std::nullopt);
    // `value(0)` yields a default row when the list is empty, so a tab that failed to open is
    // caught by the null check below and not by an out-of-range access.
    const QUuid id = host->tabs().value(0).id;
    ASSERT_FALSE(id.isNull());
    EXPECT_FALSE(host->tabs()[0].antiIdle);

    int changes = 0;
    QObject::connect(host.get(), &TabHost::tabsChanged, [&] { ++changes; });
    host->setAntiIdle(id, true);
    EXPECT_TRUE(host->tabs()[0].antiIdle);
    // At least one signal is required; the exact number is left open.
    EXPECT_GE(changes, 1) << "the strip redraws its menu state";
    host->setAntiIdle(id, false);
    EXPECT_FALSE(host->tabs()[0].antiIdle);
}

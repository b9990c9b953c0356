// The ways into the settings window from the running main window: the ribbon's "Réglages", the
// application menu's "Réglages…" and "À propos de Kolvenmark", and the command palette's settings
// entries. The window is made once and shows the tab each way asks for.
#include "support/StateSetup.h"
#include "support/Wait.h"

#include "app/SettingsRouter.h"
#include "ui/main/AppMenus.h"
#include "ui/main/AppPaletteHost.h"
#include "ui/main/MainWindow.h"
#include "ui/palette/PaletteCommandRunner.h"
#include "ui/ribbon/RibbonBar.h"
#include "ui/ribbon/RibbonButton.h"
#include "ui/settings/SettingsWindow.h"
#include "ui/sync/SyncSettingsView.h"
#include "sync/SyncController.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

using namespace kol;
using kol::test::setupIn;
using kol::test::waitUntil;

namespace {

// Searches the QActions at any depth below the menu bar and returns the first whose text matches
// exactly, accents and the single-character "…" included. Null means no such item, so the callers
// assert on the result before they trigger it.
QAction* menuItem(MainWindow& window, const QString& title)
{
    for (QAction* action : window.menuBar()->findChildren<QAction*>())
        if (action->text() == title)
            return action;
    return nullptr;
}

QString shownPage(MainWindow& window)
{
    // The pointer is null until the window is first opened. That case and a closed window both
    // give an empty string, which matches no tab title, so waitUntil can poll from before the
    // window exists.
    SettingsWindow* settings = window.settingsWindow();
    if (!settings || !settings->isVisible())
        return {};
    return settings->tabs()->tabText(settings->tabs()->currentIndex());
}

} // namespace

TEST(SettingsWiring, RibbonMenuAndPaletteOpenTheOneWindow)
{
    // The shared router keeps its tab from one test to the next in the same process, so it is set
    // here; the first opening below expects "Général" whatever ran before.
    SettingsRouter::shared().setTab(SettingsRouter::general);
    QTemporaryDir dir;
    AppState state(setupIn(dir));
    MainWindow window(state);
    window.show();
    EXPECT_EQ(window.settingsWindow(), nullptr);

    RibbonButton* ribbon = window.findChild<RibbonBar*>()->button("Réglages");
    ASSERT_NE(ribbon, nullptr);
    QTest::mouseClick(ribbon, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return shownPage(window) == "Général"; }, 5000));
    // Kept so that the reopening further down can be compared by pointer: a second window would
    // show the right tab and still fail.
    SettingsWindow* made = window.settingsWindow();

    QAction* about = menuItem(window, "À propos de Kolvenmark");
    ASSERT_NE(about, nullptr);
    about->trigger();
    EXPECT_EQ(shownPage(window), "Crédits");
    // "Crédits" serves more than one legal page, so the tab title alone does not tell which one
    // was asked for.
    EXPECT_EQ(SettingsRouter::shared().creditsPage(), LegalPage::about);

    // Closed, then opened again from the menu: the same window, on the tab last shown.
    made->close();
    QAction* settingsItem = menuItem(window, "Réglages…");
    ASSERT_NE(settingsItem, nullptr);
    EXPECT_EQ(settingsItem->shortcut(), QKeySequence("Ctrl+,"));
    settingsItem->trigger();
    EXPECT_EQ(shownPage(window), "Crédits");
    EXPECT_EQ(window.settingsWindow(), made);

    // The palette's entries, through the state's own host.
    AppPaletteHost* host = window.findChild<AppPaletteHost*>();
    ASSERT_NE(host, nullptr);
    // Each entry's tab differs from the one before it, starting from the "Crédits" left by the
    // menu, so an entry that merely reopened the window would fail. The security entry comes last
    // because creditsPage() is read after the loop and must have moved from about to security.
    const QList<std::pair<QString, QString>> entries = {
        {"settings:terminal", "Terminal"}, {"settings:shortcuts", "Raccourcis"}, {"settings:general", "Général"},
        {"settings:ssh", "SSH"},           {"settings:editor", "Éditeur"},       {"settings:security", "Crédits"},
    };
    for (const auto& [id, tab] : entries) {
        SCOPED_TRACE(id.toStdString());
        // With the window closed, shownPage() is empty until the entry itself brings the window
        // back.
        made->close();
        bool found = false;
        for (const PaletteItem& item : paletteSettingsItems()) {
            if (item.id == id) {
                PaletteCommandRunner::run(*host, item, false);
                found = true;
            }
        }
        // An id missing from paletteSettingsItems() stops here, instead of looking like a wrong
        // tab on the next line.
        ASSERT_TRUE(found);
        EXPECT_EQ(shownPage(window), tab);
    }
    EXPECT_EQ(SettingsRouter::shared().creditsPage(), LegalPage::security);
    EXPECT_FALSE(state.alert().has_value());
}

TEST(SettingsWiring, SynchronisationTabIsTheSyncPageOverTheApplicationsController)
{
    QTemporaryDir dir;
    AppState state(setupIn(dir));
    MainWindow window(state);
    window.show();
    // What the tunnels' "Réglages › Synchronisation" does.
    SettingsRouter::shared().open(SettingsRouter::sync);
    ASSERT_TRUE(waitUntil([&] { return shownPage(window) == "Synchronisation"; }, 5000));
    auto* page = qobject_cast<SyncSettingsView*>(window.settingsWindow()->page(SettingsRouter::sync));
    ASSERT_NE(page, nullptr) << "tab 6 is no longer the placeholder";
    EXPECT_TRUE(page->showsIntroduction());
    EXPECT_EQ(window.settingsWindow()->findChild<QWidget*>(QStringLiteral("settingsPageUnavailable"), Qt::FindChildrenRecursively),
              nullptr);
    // The page follows the application's one controller.
    SyncConfig on = state.sync().config();
    // Only this local copy changes; the other fields keep the controller's current values, and
    // update() is what hands it over.
    on.enabled = true;
    state.sync().update(on);
    EXPECT_TRUE(waitUntil([&] { return !page->showsIntroduction(); }, 5000));
}

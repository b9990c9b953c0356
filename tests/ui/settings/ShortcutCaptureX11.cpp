// The shortcut capture on a real X server with the French (AZERTY) layout: Ctrl+Maj and the key
// whose first level is "&" stores "1", as the same key does on a QWERTY keyboard, and that press
// then runs the menu item it was given to. Keys are typed by xdotool, so the key codes are the
// keyboard's own.
#include "support/StateSetup.h"
#include "support/Wait.h"

#include "app/SettingsRouter.h"
#include "launch/AgentStatus.h"
#include "model/AppSettings.h"
#include "ui/main/AppMenus.h"
#include "ui/settings/SettingsWindow.h"
#include "ui/settings/ShortcutsSettingsView.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace kol;
using kol::test::setupIn;
using kol::test::waitUntil;

namespace {

bool runOnDisplay(const QString& program, const QStringList& arguments)
{
    QProcess p;
    p.start(program, arguments);
    return p.waitForFinished(15000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

TEST(ShortcutCaptureX11, CtrlShiftOneOnAnAzertyKeyboardStoresOneAndRunsItsItem)
{
    ASSERT_TRUE(runOnDisplay("/usr/bin/setxkbmap", {"fr"}));
    QTemporaryDir dir;
    AppState state(setupIn(dir));
    QMainWindow main;
    AppMenus menus(state, main.menuBar(), {});
    main.resize(400, 300);
    main.show();

    SettingsRouter router;
    router.setTab(SettingsRouter::shortcuts);
    AgentStatus agent(AgentStatus::Probe{});
    SettingsWindow window(state.settings(), state.commandHistory(), router, {}, &agent);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 10000));
    auto* view = qobject_cast<ShortcutsSettingsView*>(window.page(SettingsRouter::shortcuts));
    ASSERT_NE(view, nullptr);
    QTest::mouseClick(view->field(ShortcutAction::home), Qt::LeftButton);
    ASSERT_TRUE(view->field(ShortcutAction::home)->isCapturing());

    ASSERT_TRUE(runOnDisplay("/usr/bin/xdotool", {"key", "--clearmodifiers", "ctrl+shift+ampersand"}));
    const KeyCombo wanted = KeyCombo::make("1", true, true);
    ASSERT_TRUE(waitUntil([&] { return state.settings().shortcuts().combo(ShortcutAction::home) == wanted; }, 10000))
        << view->capture().message().value_or("(pas de message)").toStdString();
    EXPECT_FALSE(view->field(ShortcutAction::home)->isCapturing());

    // The same press now runs "Accueil".
    QSignalSpy home(menus.action(ShortcutAction::home), &QAction::triggered);
    ASSERT_TRUE(runOnDisplay("/usr/bin/xdotool", {"key", "--clearmodifiers", "ctrl+shift+ampersand"}));
    EXPECT_TRUE(waitUntil([&] { return home.count() == 1; }, 10000));

    // The same key on a QWERTY keyboard, where "1" is its first level, names the same shortcut.
    ASSERT_TRUE(runOnDisplay("/usr/bin/setxkbmap", {"us"}));
    state.settings().setShortcuts(ShortcutMap());
    QTest::mouseClick(view->field(ShortcutAction::home), Qt::LeftButton);
    ASSERT_TRUE(view->field(ShortcutAction::home)->isCapturing());
    ASSERT_TRUE(runOnDisplay("/usr/bin/xdotool", {"key", "--clearmodifiers", "ctrl+shift+1"}));
    EXPECT_TRUE(waitUntil([&] { return state.settings().shortcuts().combo(ShortcutAction::home) == wanted; }, 10000))
        << view->capture().message().value_or("(pas de message)").toStdString();
    ASSERT_TRUE(runOnDisplay("/usr/bin/xdotool", {"key", "--clearmodifiers", "ctrl+shift+1"}));
    EXPECT_TRUE(waitUntil([&] { return home.count() == 2; }, 10000));
}

// The main window leaves the layout's keys until its first frame is on the screen: until the owner
// asks, a shortcut has its own key alone; then it has the layout's too, as a menu bound at once has.
TEST(ShortcutCaptureX11, LayoutKeysLeftForLaterAreBoundWhenAsked)
{
    ASSERT_TRUE(runOnDisplay("/usr/bin/setxkbmap", {"fr"}));
    QTemporaryDir dir;
    AppState state(setupIn(dir));
    ShortcutMap map = state.settings().shortcuts();
    map.assign(KeyCombo::make(QStringLiteral("1"), true, true), ShortcutAction::home);
    state.settings().setShortcuts(map);

    QMainWindow atOnce;
    AppMenus bound(state, atOnce.menuBar(), {});
    QMainWindow deferred;
    AppMenus::Hooks hooks;
    hooks.layoutKeysLater = true;
    AppMenus later(state, deferred.menuBar(), hooks);

    const QList<QKeySequence> full = bound.action(ShortcutAction::home)->shortcuts();
    EXPECT_GT(full.size(), 1) << "the key whose second level is 1 on this layout";
    EXPECT_EQ(later.action(ShortcutAction::home)->shortcuts(),
              QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_1)});
    later.bindLayoutKeys();
    EXPECT_EQ(later.action(ShortcutAction::home)->shortcuts(), full);
    ASSERT_TRUE(runOnDisplay("/usr/bin/setxkbmap", {"us"}));
}

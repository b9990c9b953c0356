// What the main window plays as it first appears: the launch splash over everything, then the
// welcome on a first run, a first choice once the welcome has gone; and windows made without the
// intro (every other window test) starting straight on their content.
#include "app/AppState.h"
#include "model/AppSettings.h"
#include "platform/Clock.h"
#include "platform/SettingsStore.h"
#include "support/Screenshot.h"
#include "support/StateSetup.h"
#include "support/Wait.h"
#include "ui/main/MainWindow.h"
#include "ui/onboarding/SplashView.h"
#include "ui/onboarding/WelcomeView.h"
#include "ui/sessioneditor/SessionEditorDialog.h"

#include <QAbstractButton>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace kol;
using kol::test::waitUntil;

namespace {

// The shared clock of a test, put back afterwards.
struct SharedManualClock {
    SharedManualClock() { Clock::setShared(&clock); }
    ~SharedManualClock() { Clock::setShared(nullptr); }
    ManualClock clock;
};

AppStateSetup setupFor(const QTemporaryDir& dir)
{
    AppStateSetup s = test::setupIn(dir);
    s.launchContext = test::testLaunchContext;
    return s;
}

WelcomeView* shownWelcome(MainWindow& window)
{
    for (WelcomeView* view : window.findChildren<WelcomeView*>())
        if (view->isVisible())
            return view;
    return nullptr;
}

// Moves the shared clock past the end of the splash and lets it finish.
void endSplash(MainWindow& window, ManualClock& clock)
{
    ASSERT_TRUE(window.splash());
    clock.advance(3300);
    window.splash()->tick();
    ASSERT_TRUE(waitUntil([&] { return !window.splash(); }, 5000));
}

} // namespace

TEST(MainWindowIntro, WindowsWithoutIntroStartOnTheirContent)
{
    QTemporaryDir dir;
    AppState state(setupFor(dir));
    MainWindow window(state);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return window.isVisible(); }));
    QTest::qWait(50);
    EXPECT_FALSE(window.splash());
    EXPECT_FALSE(window.findChild<SplashView*>());
    EXPECT_FALSE(shownWelcome(window));
    EXPECT_FALSE(state.settings().defaults().contains(QStringLiteral("onboardingDone")));
}

TEST(MainWindowIntro, FirstStartPlaysSplashThenWelcomeThenTheChoice)
{
    SharedManualClock shared;
    QTemporaryDir dir;
    AppState state(setupFor(dir));
    QStringList joins;
    state.presentJoin = [&](const QString& code) { joins << code; };
    MainWindow window(state, {}, nullptr, nullptr, MainWindow::Intro::splashAndWelcome);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return window.isVisible(); }));
    ASSERT_TRUE(window.splash());
    EXPECT_TRUE(window.splash()->playing());
    EXPECT_EQ(window.splash()->geometry(), window.centralWidget()->rect());

    // The command palette opened meanwhile stays under the splash.
    state.setShowPalette(true);
    QTest::qWait(50);
    ASSERT_TRUE(window.commandPalette());
    const QPoint middle = window.centralWidget()->rect().center();
    QWidget* top = window.centralWidget()->childAt(middle);
    EXPECT_TRUE(top == window.splash() || window.splash()->isAncestorOf(top));
    state.setShowPalette(false);

    // A join link that comes during the splash waits; so does the welcome.
    state.setPendingJoinCode(QStringLiteral("CODE-1"));
    QTest::qWait(50);
    EXPECT_TRUE(joins.isEmpty());
    EXPECT_FALSE(shownWelcome(window));
    EXPECT_FALSE(state.settings().defaults().contains(QStringLiteral("onboardingDone")));
    shared.clock.advance(2500);
    window.splash()->tick();
    EXPECT_FALSE(test::saveScreenshot(&window, QStringLiteral("main-window-splash")).isEmpty());

    shared.clock.advance(800);
    window.splash()->tick();
    ASSERT_TRUE(waitUntil([&] { return !window.splash() && shownWelcome(window); }, 5000));
    EXPECT_EQ(state.settings().defaults().storedBool(QStringLiteral("onboardingDone")), true);
    // The welcome is a sheet: the join still waits behind it.
    EXPECT_TRUE(joins.isEmpty());

    WelcomeView* welcome = shownWelcome(window);
    QTest::mouseClick(welcome->findChild<QAbstractButton*>(QStringLiteral("welcomeSkip")), Qt::LeftButton);
    auto* create = welcome->findChild<QAbstractButton*>(QStringLiteral("choiceNewSession"));
    ASSERT_TRUE(create);
    QTest::mouseClick(create, Qt::LeftButton);
    // The editor opens on a new SSH session once the sheet has gone.
    ASSERT_TRUE(waitUntil([&] {
        for (auto* editor : window.findChildren<SessionEditorDialog*>())
            if (editor->isVisible())
                return true;
        return false;
    }, 5000));
    EXPECT_FALSE(shownWelcome(window));
    ASSERT_TRUE(state.editor());
    EXPECT_TRUE(state.editor()->isNew);
    EXPECT_EQ(state.editor()->session.type, SessionType::ssh);
    // Once the welcome closed, the window was free for the join link.
    EXPECT_EQ(joins, QStringList{QStringLiteral("CODE-1")});
}

TEST(MainWindowIntro, NextStartShowsNoWelcome)
{
    SharedManualClock shared;
    QTemporaryDir dir;
    {
        AppState state(setupFor(dir));
        state.settings().defaults().setValue(QStringLiteral("onboardingDone"), true);
    }
    AppState state(setupFor(dir));
    QStringList joins;
    state.presentJoin = [&](const QString& code) { joins << code; };
    state.setPendingJoinCode(QStringLiteral("CODE-2"));
    MainWindow window(state, {}, nullptr, nullptr, MainWindow::Intro::splashAndWelcome);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return window.isVisible(); }));
    QTest::qWait(50);
    EXPECT_TRUE(joins.isEmpty()) << "not while the splash plays";
    endSplash(window, shared.clock);
    // The link goes on as soon as the splash is gone, and no welcome comes.
    ASSERT_TRUE(waitUntil([&] { return joins == QStringList{QStringLiteral("CODE-2")}; }, 5000));
    QTest::qWait(100);
    EXPECT_FALSE(shownWelcome(window));
}

TEST(MainWindowIntro, HelpMenuOpensTheWelcomeAnyTime)
{
    QTemporaryDir dir;
    AppState state(setupFor(dir));
    state.settings().defaults().setValue(QStringLiteral("onboardingDone"), true);
    MainWindow window(state);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return window.isVisible(); }));
    QAction* item = nullptr;
    for (QAction* menu : window.menuBar()->actions())
        if (menu->menu())
            for (QAction* a : menu->menu()->actions())
                if (a->text() == QString::fromUtf8("Bienvenue dans Kolvenmark…"))
                    item = a;
    ASSERT_TRUE(item);
    item->trigger();
    ASSERT_TRUE(waitUntil([&] { return shownWelcome(window) != nullptr; }, 5000));
    EXPECT_FALSE(state.alert()) << "no 'not available yet' alert";
    // Escape closes it, and nothing else opens.
    QTest::keyClick(shownWelcome(window), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !state.isShown(AppState::Sheet::welcome); }, 5000));
    QTest::qWait(450);
    EXPECT_FALSE(state.editor());
    EXPECT_FALSE(shownWelcome(window));
}

// The offer made by the launch check of a first run waits for the application's own start: the
// splash, then the welcome. It comes once the welcome has closed, never hidden under it.
#include "ui/updates/UpdateCoordinator.h"

#include "UpdateWindowHelpers.h"
#include "app/AppState.h"
#include "platform/Clock.h"
#include "support/StateSetup.h"
#include "support/Wait.h"
#include "ui/main/MainWindow.h"
#include "ui/onboarding/SplashView.h"
#include "ui/onboarding/WelcomeView.h"

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

using namespace kol;
using namespace kol::test;

namespace {

// Holds the shared clock for its lifetime and resets it to null at the end. The first test
// declares it ahead of the state and the window, so it is destroyed after them and the shared
// pointer stays valid while they go.
struct SharedManualClock {
    SharedManualClock() { Clock::setShared(&clock); }
    ~SharedManualClock() { Clock::setShared(nullptr); }
    ManualClock clock;
};

// A hidden welcome counts as none, so the result is null both before it appears and after it has
// closed, even if the closed view is still a child of the window.
WelcomeView* shownWelcome(MainWindow& window)
{
    for (WelcomeView* view : window.findChildren<WelcomeView*>())
        if (view->isVisible())
            return view;
    return nullptr;
}

} // namespace

TEST(UpdateOfferAtLaunchE2ETest, TheFirstLaunchOfferWaitsForTheSplashAndTheWelcome)
{
    SharedManualClock shared;
    QTemporaryDir dir;
    AppStateSetup setup = setupIn(dir);
    setup.launchContext = testLaunchContext;
    AppState state(setup);
    MainWindow window(state, {}, nullptr, nullptr, MainWindow::Intro::splashAndWelcome);
    window.resize(1000, 700);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return window.isVisible(); }));
    ASSERT_TRUE(window.splash());

    SignedFeedServer server;
    server.setFeed(feedJson({releaseJson("90.0")}));
    UpdateSetup updates(&server, "1.0", dir.filePath("updates.conf"));
    UpdateCoordinator::Hooks hooks;
    hooks.window = [&]() -> QWidget* { return &window; };
    // The coordinator hands over its action here, and the window decides when it runs. This is the
    // link the test is about.
    hooks.afterIntro = [&](std::function<void()> action) { window.afterIntro(std::move(action)); };
    UpdateCoordinator coordinator(*updates.checker, *updates.installer, hooks);
    coordinator.setLaunchDelay(0);
    const QFuture<void> launch = coordinator.launchCheck(true);
    ASSERT_TRUE(waitUntil([&] { return launch.isFinished(); }, 30'000));
    // With 90.0 found for a running 1.0, the missing alert below can only mean that the offer is
    // held back, not that there was nothing to offer.
    ASSERT_TRUE(updates.checker->state().outcome.available) << updates.checker->state().failure.toStdString();
    // The event loop has to turn for a while, or an offer wrongly posted would not have had the
    // time to show.
    QTest::qWait(100);
    EXPECT_FALSE(shownAlert()) << "no offer over the splash";

    // The manual clock moves only here, however long the real waits above took; tick() then lets
    // the splash act on the new time.
    shared.clock.advance(3300);
    window.splash()->tick();
    // Both halves are needed: the splash gone and the welcome visible, so that the next check does
    // not fall between the two.
    ASSERT_TRUE(waitUntil([&] { return !window.splash() && shownWelcome(window); }, 5'000));
    QTest::qWait(100);
    EXPECT_FALSE(shownAlert()) << "no offer with the welcome";

    shownWelcome(window)->accept();
    QMessageBox* offer = waitForAlert("Kolvenmark 90.0 est disponible");
    ASSERT_TRUE(offer);
    EXPECT_FALSE(shownWelcome(window));
    dismiss(offer, "offerLater");
}

TEST(UpdateOfferAtLaunchE2ETest, TheLaunchOfferWaitsUntilTheAlertAboutTheLastUpdateIsClosed)
{
    QTemporaryDir dir;
    SignedFeedServer server;
    server.setFeed(feedJson({releaseJson("90.0")}));
    UpdateSetup updates(&server, "1.0", dir.filePath("updates.conf"));
    // The old version, started again after a failed install of 90.0, tells why.
    QMessageBox notice(QMessageBox::Warning, UpdateInstaller::failureTitle(),
                       UpdateInstaller::failureMessage("https://example.org/telecharger", "start:127:libabsente.so.3"),
                       QMessageBox::Ok);
    notice.show();
    UpdateCoordinator::Hooks hooks;
    // Once accept() has hidden the notice this gives null, and nothing holds the offer back any
    // more.
    hooks.pendingNotice = [&]() -> QDialog* { return notice.isVisible() ? &notice : nullptr; };
    UpdateCoordinator coordinator(*updates.checker, *updates.installer, hooks);
    coordinator.setLaunchDelay(0);
    const QFuture<void> launch = coordinator.launchCheck(true);
    ASSERT_TRUE(waitUntil([&] { return launch.isFinished(); }, 30'000));
    ASSERT_TRUE(updates.checker->state().outcome.available) << updates.checker->state().failure.toStdString();
    QTest::qWait(100);
    // The notice is itself a visible message box, so each top-level box is looked at and the
    // notice left out by its address.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box != &notice)
            EXPECT_FALSE(box->isVisible()) << "an offer over the reason the last install failed";

    notice.accept();
    QMessageBox* offer = waitForAlert("Kolvenmark 90.0 est disponible");
    ASSERT_TRUE(offer);
    dismiss(offer, "offerLater");
}

// The first-run hook of the state: when the welcome is offered, and the choice left for later.
#include "app/AppState.h"
#include "model/AppSettings.h"
#include "model/SessionStore.h"
#include "platform/SettingsStore.h"
#include "support/StateSetup.h"
#include "support/Wait.h"

#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace kol;

TEST(AppStateWelcome, OfferedOnceToANewUserWithoutSessions)
{
    const struct {
        const char* what;
        std::optional<bool> stored;
        int sessions;
        bool shown;
    } cases[] = {
        {"first run", std::nullopt, 0, true},
        {"recorded as not done", false, 0, true},
        {"already offered", true, 0, false},
        {"first run with a saved session", std::nullopt, 1, false},
    };
    for (const auto& c : cases) {
        QTemporaryDir dir;
        {
            AppState state(test::setupIn(dir));
            if (c.stored)
                state.settings().defaults().setValue(QStringLiteral("onboardingDone"), *c.stored);
            if (c.sessions) {
                Session s;
                s.name = QStringLiteral("web");
                s.host = QStringLiteral("127.0.0.1");
                state.store().add({s});
            }
            state.presentWelcomeIfNeeded();
            EXPECT_EQ(state.isShown(AppState::Sheet::welcome), c.shown) << c.what;
            // Recorded before the user sees anything, whatever the outcome.
            EXPECT_EQ(state.settings().defaults().storedBool(QStringLiteral("onboardingDone")), true) << c.what;
            // Once per run: a second call offers nothing, even after the sheet closed.
            state.setShown(AppState::Sheet::welcome, false);
            state.presentWelcomeIfNeeded();
            EXPECT_FALSE(state.isShown(AppState::Sheet::welcome)) << c.what;
        }
        // The next start, on the same settings file, offers nothing.
        AppState next(test::setupIn(dir));
        next.presentWelcomeIfNeeded();
        EXPECT_FALSE(next.isShown(AppState::Sheet::welcome)) << c.what;
    }
}

TEST(AppStateWelcome, LeftActionRunsOnceLater)
{
    QTemporaryDir dir;
    AppState state(test::setupIn(dir));
    state.runAfterWelcome(); // nothing left: nothing happens
    int first = 0;
    int second = 0;
    state.afterWelcome = [&] { ++first; };
    state.afterWelcome = [&] { ++second; }; // a later choice replaces the earlier one
    state.runAfterWelcome();
    EXPECT_FALSE(state.afterWelcome);
    EXPECT_EQ(second, 0) << "not while the sheet is still going";
    ASSERT_TRUE(test::waitUntil([&] { return second == 1; }, 5000));
    state.runAfterWelcome();
    QTest::qWait(450);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
}

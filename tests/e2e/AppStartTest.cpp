// Starts the real kolvenmark binary offscreen, waits for its window, takes a screenshot, quits.
#include "app/AppState.h"
#include "ui/main/MainWindow.h"
#include "platform/Process.h"
#include "support/Screenshot.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <gtest/gtest.h>

using namespace kol;

TEST(AppStart, BinaryOpensItsWindowAndQuitsCleanly)
{
    const std::string binary = (test::buildDir() + "/bin/kolvenmark").toStdString();
    ASSERT_TRUE(QFile::exists(QString::fromStdString(binary)));
    ProcessRequest r;
    r.program = binary;
    r.environment = currentEnvironment();
    r.environment->push_back("QT_QPA_PLATFORM=offscreen");
    r.environment->push_back("KOLVENMARK_QUIT_AFTER_MS=1500");
    const QString shot = test::buildDir() + "/screenshots/kolvenmark-start.png";
    QDir().mkpath(test::buildDir() + "/screenshots");
    QFile::remove(shot);
    r.environment->push_back("KOLVENMARK_SCREENSHOT=" + shot.toStdString());
    r.timeoutMs = 60000;
    ProcessResult p = runProcess(r);
    EXPECT_EQ(p.end, ProcessResult::End::Exited) << p.err;
    EXPECT_EQ(p.exitCode, 0) << p.err;
    // The picture exists only if the window was on screen when the timer fired.
    EXPECT_TRUE(QFile::exists(shot));
}

TEST(AppStart, MainWindowShowsItsTitle)
{
    AppState state;
    MainWindow window(state);
    window.show();
    EXPECT_EQ(window.windowTitle(), "Kolvenmark");
    EXPECT_FALSE(test::saveScreenshot(&window, "main-window").isEmpty());
}

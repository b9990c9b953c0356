// The child of a terminal tab: a master that no other program inherits, one reaper, nothing left
// behind when a tab closes, and a restart that starts from a clean terminal.
#include "ControllerHelpers.h"

#include "platform/Clock.h"
#include "platform/Process.h"
#include "terminal/ChildReaper.h"
#include "terminal/PtyProcess.h"
#include "terminal/TerminalController.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QtTest/QTest>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>

using namespace kol;
using namespace kol::test;

namespace {

// Whether the process still exists, a zombie included (kill(pid, 0) answers for a zombie too).
bool processExists(int pid)
{
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

} // namespace

TEST(TerminalProcess, NoOtherProgramInheritsTheMaster)
{
    PtyProcess pty;
    std::string shown;
    bool ended = false;
    pty.onOutput = [&shown](std::string_view b) { shown.append(b); };
    pty.onTerminated = [&ended](std::optional<int>) { ended = true; };
    TerminalLaunch launch;
    launch.program = "/bin/ls";
    launch.arguments = {"-l", "/proc/self/fd/"};
    ASSERT_TRUE(pty.start(launch, 24, 200));
    ASSERT_GE(pty.masterFd(), 0);
    EXPECT_TRUE(::fcntl(pty.masterFd(), F_GETFD) & FD_CLOEXEC);
    // A program started meanwhile by other code of the application.
    ProcessRequest request;
    request.program = "/bin/ls";
    request.arguments = {"-l", "/proc/self/fd/"};
    const ProcessResult other = runProcess(request);
    ASSERT_TRUE(other.succeeded());
    EXPECT_EQ(other.out.find("ptmx"), std::string::npos) << other.out;
    // The child itself has the terminal on 0, 1 and 2, and not the master.
    ASSERT_TRUE(waitUntil([&] { return ended; }));
    EXPECT_NE(shown.find("0 -> /dev/pts/"), std::string::npos) << shown;
    EXPECT_NE(shown.find("2 -> /dev/pts/"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("ptmx"), std::string::npos) << shown;
}

TEST(TerminalProcess, TheOwnerReapsOnceAndHandsTheStatusOn)
{
    PtyProcess pty;
    std::optional<int> reported;
    bool ended = false;
    pty.onTerminated = [&](std::optional<int> status) {
        reported = status;
        ended = true;
    };
    TerminalLaunch launch;
    launch.program = "/bin/sh";
    launch.arguments = {"-c", "exit 7"};
    ASSERT_TRUE(pty.start(launch, 24, 80));
    ASSERT_TRUE(waitUntil([&] { return ended; }));
    ASSERT_TRUE(reported.has_value());
    EXPECT_EQ(WEXITSTATUS(*reported), 7);
    // Asked again (the exit watch's poll), the owner answers with the same status, not ECHILD.
    int status = 0;
    EXPECT_EQ(pty.reap(&status), pty.pid());
    EXPECT_EQ(status, *reported);
}

TEST(TerminalProcess, AStartFailureNamesTheFolderOrTheProgram)
{
    QString error;
    PtyProcess missingProgram;
    TerminalLaunch launch;
    launch.program = "/nonexistent/programme";
    EXPECT_FALSE(missingProgram.start(launch, 24, 80, &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("Impossible de lancer /nonexistent/programme : "))) << error.toStdString();

    PtyProcess missingFolder;
    launch.program = "/bin/true";
    launch.workingDirectory = "/nonexistent/dossier";
    EXPECT_FALSE(missingFolder.start(launch, 24, 80, &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("Impossible d'ouvrir le dossier /nonexistent/dossier : "))) << error.toStdString();
}

TEST(TerminalProcess, ClosingATabLeavesNoZombieEvenWhenTheChildIgnoresTheHangUp)
{
    ManualClock clock;
    auto controller = std::make_unique<TerminalController>(
        bashSpec(QStringLiteral("trap '' HUP; echo pid:$$:; while :; do sleep 0.1; done")), TerminalAppearance{},
        nullptr, &clock);
    controller->start();
    ASSERT_TRUE(waitUntil([&] { return screenText(controller->view()->emulator()).contains(QStringLiteral(":")); }));
    const int pid = controller->view()->processId();
    ASSERT_GT(pid, 0);
    // The tab closes: the controller ends the session and goes at once with its view.
    controller->terminate();
    controller.reset();
    EXPECT_TRUE(processExists(pid)); // it ignored the hang-up
    ASSERT_TRUE(waitUntil([&] { return !processExists(pid); }, 10000)) << "still there (or a zombie): " << pid;
    EXPECT_EQ(ChildReaper::instance().pending(), 0);
}

TEST(TerminalProcess, ARestartAfterARunInsideAFullScreenProgramStartsClean)
{
    QTemporaryDir dir;
    const QString marker = dir.filePath(QStringLiteral("second"));
    // The first run ends inside mouse tracking, on the alternate screen, in the middle of a title;
    // the second prints its prompt.
    const QString script = QStringLiteral(
        "if [ -e '%1' ]; then printf 'pr\\303\\252t\\n'; read x; else : > '%1'; "
        "printf 'ancien\\n\\033[?1049h\\033[?1000;1006h\\033[?2004h\\033]0;titre inachev'; exit 1; fi")
                               .arg(marker);
    ManualClock clock;
    TerminalController controller(bashSpec(script), TerminalAppearance{}, nullptr, &clock);
    ControllerLog log(controller);
    controller.start();
    ASSERT_TRUE(waitUntil([&] { return log.ended == 1; }));
    KolvenmarkTerminalView& view = *controller.view();
    ASSERT_EQ(view.emulator().modes().mouseTracking(), MouseTracking::Normal);

    controller.restart();
    ASSERT_TRUE(waitUntil([&] { return screenText(view.emulator()).contains(QStringLiteral("pr\u00eat")); }))
        << screenText(view.emulator()).toStdString();
    EXPECT_FALSE(view.emulator().altScreen());
    EXPECT_EQ(view.emulator().lineText(0), QStringLiteral("pr\u00eat"));
    EXPECT_EQ(screenText(view.emulator()).trimmed(), QStringLiteral("pr\u00eat"));
    EXPECT_EQ(view.emulator().title(), QString());
    QApplication::processEvents();
    EXPECT_FALSE(controller.remoteTitle().has_value());

    // A click in the new shell types nothing.
    view.show();
    log.input.clear();
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(20, 10));
    QTest::mouseDClick(&view, Qt::LeftButton, {}, QPoint(20, 10));
    QApplication::processEvents();
    EXPECT_TRUE(log.input.empty());
    controller.terminate();
}

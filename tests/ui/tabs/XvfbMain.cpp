// Main of the test programs that need a real X server: starts a private Xvfb (the display number
// it picks itself), points HOME and the XDG folders at a fresh temporary folder as every test
// does, and runs the tests on the xcb platform so pointer drags and window placement are real.
#include "support/CrashReport.h"
#include "support/TestHome.h"
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

pid_t xvfb = -1;

// Starts Xvfb and returns its display name, empty when it could not start.
std::string startXvfb()
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    const std::string fd = std::to_string(fds[1]);
    const char* argv[] = {"/usr/bin/Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24",
                          "-nolisten", "tcp", "-noreset", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawn(&xvfb, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        xvfb = -1;
        return {};
    }
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    ::close(fds[0]);
    return number.empty() ? std::string() : ":" + number;
}

void stopXvfb()
{
    if (xvfb > 0) {
        ::kill(xvfb, SIGTERM);
        ::waitpid(xvfb, nullptr, 0);
        xvfb = -1;
    }
}

} // namespace

int main(int argc, char** argv)
{
    ::signal(SIGPIPE, SIG_IGN);
    kol::test::installCrashReport();
    const std::string display = startXvfb();
    if (display.empty()) {
        std::fprintf(stderr, "Xvfb could not start\n");
        return 1;
    }
    int result = 1;
    {
        QTemporaryDir home(QDir::tempPath() + QStringLiteral("/kol-test-XXXXXX"));
        if (!home.isValid()) {
            stopXvfb();
            return 2;
        }
        kol::test::pointUserFoldersAt(home.path());
        qunsetenv("WAYLAND_DISPLAY");
        qputenv("DISPLAY", QByteArray::fromStdString(display));
        qputenv("QT_QPA_PLATFORM", "xcb");

        QApplication app(argc, argv);
        QApplication::setApplicationName(QStringLiteral("Kolvenmark"));
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    stopXvfb();
    return result;
}

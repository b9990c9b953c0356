// The child of a terminal tab: a master that no other program inherits, one reaper, nothing left
// behind when a tab closes, and a restart that starts from a clean terminal.
#include "ControllerHelpers.h"

#include "launch/LaunchError.h"
#include "launch/SessionLauncher.h"
#include "model/Session.h"
#include "platform/Clock.h"
#include "platform/Process.h"
#include "terminal/ChildReaper.h"
#include "terminal/PtyProcess.h"
#include "terminal/TerminalController.h"
#include "peers/SocatPair.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QtTest/QTest>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <pty.h>
#include <sstream>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>

using namespace kol;
using namespace kol::test;

namespace {

// Whether the process still exists, a zombie included (kill(pid, 0) answers for a zombie too).
bool processExists(int pid)
{
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

// A terminal child whose output is kept until it ends.
struct CollectedTerminal {
    PtyProcess pty;
    std::string shown;
    bool ended = false;
    bool start(const TerminalLaunch& launch)
    {
        pty.onOutput = [this](std::string_view b) { shown.append(b); };
        pty.onTerminated = [this](std::optional<int>) { ended = true; };
        return pty.start(launch, 24, 200);
    }
};

} // namespace

TEST(TerminalProcess, NoOtherProgramInheritsTheMaster)
{
    CollectedTerminal terminal;
    PtyProcess& pty = terminal.pty;
    const std::string& shown = terminal.shown;
    const bool& ended = terminal.ended;
    TerminalLaunch launch;
    launch.program = "/bin/ls";
    launch.arguments = {"-l", "/proc/self/fd/"};
    ASSERT_TRUE(terminal.start(launch));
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

namespace {

// What `ls -l /proc/self/fd/` printed, as descriptor number → what it names.
std::map<int, std::string> descriptorsListed(const std::string& listing)
{
    std::map<int, std::string> out;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t arrow = line.find(" -> ");
        if (arrow == std::string::npos)
            continue;
        const size_t number = line.rfind(' ', arrow - 1);
        out[std::stoi(line.substr(number + 1, arrow - number - 1))] = line.substr(arrow + 4);
    }
    return out;
}

// Descriptors as a library leaves them: without close-on-exec.
struct InheritableDescriptors {
    int pipe[2] = {-1, -1};
    int event = -1;
    int socket = -1;
    InheritableDescriptors()
    {
        EXPECT_EQ(::pipe(pipe), 0);
        event = ::eventfd(0, 0);
        socket = ::socket(AF_INET, SOCK_STREAM, 0);
    }
    ~InheritableDescriptors()
    {
        for (int fd : {pipe[0], pipe[1], event, socket})
            ::close(fd);
    }
};

} // namespace

// Every way of starting a program gives it its standard streams and nothing else of ours: the
// listing shows 0, 1, 2 and the folder ls itself reads.
TEST(TerminalProcess, EveryWayOfStartingAChildGivesItOnlyItsOwnDescriptors)
{
    InheritableDescriptors leaked;
    const std::vector<std::string> list = {"-l", "/proc/self/fd/"};
    struct Way {
        const char* name;
        std::function<std::string()> run;
    };
    const std::vector<Way> ways = {
        {"runProcess",
         [&] {
             ProcessRequest request;
             request.program = "/bin/ls";
             request.arguments = list;
             request.timeoutMs = 30000;
             return runProcess(request).out;
         }},
        {"spawnProcess",
         [&] {
             SpawnOptions options;
             options.program = "/bin/ls";
             options.arguments = list;
             const SpawnedProcess child = spawnProcess(options);
             ::close(child.stdinFd);
             std::string out;
             char buffer[4096];
             for (ssize_t n; (n = ::read(child.stdoutFd, buffer, sizeof buffer)) > 0;)
                 out.append(buffer, size_t(n));
             ::close(child.stdoutFd);
             ::close(child.stderrFd);
             waitProcess(child.pid, 30000);
             return out;
         }},
        {"terminal",
         [&] {
             CollectedTerminal terminal;
             TerminalLaunch launch;
             launch.program = "/bin/ls";
             launch.arguments = list;
             EXPECT_TRUE(terminal.start(launch));
             EXPECT_TRUE(waitUntil([&] { return terminal.ended; }, 30000));
             return terminal.shown;
         }},
    };
    for (const Way& way : ways) {
        const std::map<int, std::string> fds = descriptorsListed(way.run());
        ASSERT_TRUE(fds.count(0) && fds.count(1) && fds.count(2)) << way.name;
        for (const auto& [fd, what] : fds) {
            if (fd > 2)
                EXPECT_EQ(what.rfind("/proc/", 0), 0u) << way.name << ": " << fd << " -> " << what;
        }
        EXPECT_LE(fds.size(), 4u) << way.name;
    }
}

namespace {

// Every process that has `device` open (by the terminal it is, not its name).
std::vector<int> holdersOf(const std::string& device)
{
    struct stat target {};
    std::vector<int> found;
    if (::stat(device.c_str(), &target) != 0)
        return found;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const int pid = entry.toInt(&number);
        if (!number || pid == ::getpid())
            continue;
        const QString folder = QStringLiteral("/proc/%1/fd").arg(pid);
        for (const QString& fd : QDir(folder).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
            struct stat open {};
            if (::stat(QFile::encodeName(folder + '/' + fd).constData(), &open) == 0 && S_ISCHR(open.st_mode) &&
                open.st_rdev == target.st_rdev) {
                found.push_back(pid);
                break;
            }
        }
    }
    return found;
}

} // namespace

// A serial line on one side of a pseudo-terminal pair: while its tab is open another start says
// who holds the line; once the tab is closed nothing holds it any more.
TEST(TerminalProcess, ClosingASerialTabFreesTheLine)
{
    int master = -1, slave = -1;
    char name[128] = {};
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    ::close(slave);
    const std::string device = name;
    Session session;
    session.type = SessionType::serial;
    session.host = QString::fromStdString(device);
    session.port = 9600;
    const LaunchSpec spec = SessionLauncher::spec(session, LaunchSettings{}, std::nullopt, LaunchContext::system());

    auto pty = std::make_unique<PtyProcess>();
    ASSERT_TRUE(pty->start(TerminalLaunch::fromSpec(spec), 24, 80));
    ASSERT_TRUE(waitUntil([&] { return !holdersOf(device).empty(); }, 30000)) << "screen never opened " << device;
    try {
        SessionLauncher::spec(session, LaunchSettings{}, std::nullopt, LaunchContext::system());
        ADD_FAILURE() << "a line in use was opened again";
    } catch (const LaunchError& error) {
        EXPECT_EQ(error.kind(), LaunchError::Case::deviceBusy);
        EXPECT_TRUE(error.message().contains(QStringLiteral("« screen » (processus "))) << error.message().toStdString();
    }

    pty.reset(); // the tab closes
    const bool freed = waitUntil([&] { return holdersOf(device).empty(); }, 30000);
    EXPECT_TRUE(freed) << device << " is still held after its tab closed";
    for (const int pid : holdersOf(device))
        ::kill(pid, SIGKILL);
    ::close(master);
}

namespace {

// Whether the terminal line is in exclusive mode, read through a descriptor of the test's own
// (the tests run as root, which exclusive mode does not keep out).
std::optional<bool> exclusiveMode(const QString& device)
{
    const int fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    int exclusive = 0;
    const bool read = ::ioctl(fd, TIOCGEXCL, &exclusive) == 0;
    ::close(fd);
    return read ? std::optional<bool>(exclusive != 0) : std::nullopt;
}

} // namespace

// socat's virtual serial line: socat holds both sides of each pseudo-terminal, which makes it the
// line's other end, not a program using it. The line opens in screen, is told busy (with screen
// named) while its tab runs, and is left out of exclusive mode once the tab has ended, so the
// next tab opens it again.
TEST(TerminalProcess, ASocatLineOpensIsToldBusyAndReopens)
{
    test::SocatPair pair;
    if (!pair.start())
        GTEST_SKIP() << pair.error().toStdString();
    const std::string device = pair.firstDevice().toStdString();
    Session session;
    session.type = SessionType::serial;
    session.host = pair.firstDevice();
    session.port = 115200;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::optional<LaunchSpec> spec;
        try {
            spec = SessionLauncher::spec(session, LaunchSettings{}, std::nullopt, LaunchContext::system());
        } catch (const LaunchError& refused) {
            FAIL() << "the free line was refused: " << refused.message().toStdString();
        }
        auto pty = std::make_unique<PtyProcess>();
        ASSERT_TRUE(pty->start(TerminalLaunch::fromSpec(*spec), 24, 80));
        ASSERT_TRUE(waitUntil([&] { return holdersOf(device).size() >= 2; }, 30000)) << "screen never opened " << device;
        try {
            SessionLauncher::spec(session, LaunchSettings{}, std::nullopt, LaunchContext::system());
            ADD_FAILURE() << "a line in use was opened again";
        } catch (const LaunchError& error) {
            EXPECT_EQ(error.kind(), LaunchError::Case::deviceBusy);
            EXPECT_TRUE(error.message().contains(QStringLiteral("« screen » (processus "))) << error.message().toStdString();
        }
        EXPECT_EQ(exclusiveMode(pair.first()), std::optional<bool>(true)) << "screen reserves the line";
        pty.reset(); // screen ends with its tab
        ASSERT_TRUE(waitUntil([&] { return holdersOf(device).size() == 1; }, 30000)) << "screen still holds the line";
        spec.reset(); // the tab goes
        EXPECT_EQ(exclusiveMode(pair.first()), std::optional<bool>(false)) << "the line stays reserved";
    }
}

// A line the system will not open is refused before screen starts, with the reason in French.
TEST(TerminalProcess, ASerialLineThatCannotOpenSaysWhy)
{
    Session session;
    session.type = SessionType::serial;
    session.host = QStringLiteral("/dev/ttyUSB97"); // no such adapter plugged in
    session.port = 9600;
    ASSERT_FALSE(QFileInfo::exists(session.host));
    try {
        SessionLauncher::spec(session, LaunchSettings{}, std::nullopt, LaunchContext::system());
        ADD_FAILURE() << "a missing line was handed to screen";
    } catch (const LaunchError& error) {
        EXPECT_EQ(error.kind(), LaunchError::Case::deviceRefused);
        EXPECT_EQ(error.message(), QStringLiteral("La ligne série /dev/ttyUSB97 n'a pas pu être ouverte : elle n'existe "
                                                  "pas (l'adaptateur est-il branché ?)."));
    }
}

/*
 * Checks that the end of a child process is settled once and with the right exit code, and that a
 * pseudo-terminal child is started and fed as asked. The watch hears of an end from several
 * sources, its own monitoring of the pid and the terminal's report, and prefers a code obtained by
 * reaping the child to one passed on by the view. Some tests run a shell in a real terminal;
 * others fork a child and reap it themselves, which fixes the order of the reports. Results arrive
 * through the event loop, so the tests connect their listeners first and then keep the loop
 * running until something is reported.
 */
#include "support/Wait.h"
#include "terminal/ProcessExitWatch.h"
#include "terminal/PtyProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace kol;
using kol::test::waitUntil;

namespace {

// Runs the event loop until the condition holds; a generous ceiling only guards against a hang.

// Every `terminated` emission of a watch, in order.
struct Ends {
    // The connection captures this, so the object must stay at the same address for as long as the
    // watch can emit.
    explicit Ends(ProcessExitWatch& watch)
    {
        QObject::connect(&watch, &ProcessExitWatch::terminated, [this](std::optional<int> code) { codes.push_back(code); });
    }
    size_t count() const { return codes.size(); }
    // An entry without a value is an end whose exit code is unknown.
    std::vector<std::optional<int>> codes;
};

TerminalLaunch shell(const std::string& script)
{
    TerminalLaunch l;
    l.program = "/bin/sh";
    l.arguments = {"-c", script};
    return l;
}

} // namespace

struct ExitCase {
    const char* name;
    std::string script;
    int code;
};

class ExitCodeTest : public ::testing::TestWithParam<ExitCase> {};

// The child runs in a real pseudo-terminal; the watch and the terminal's own report both see the end.
TEST_P(ExitCodeTest, SettlesOnceWithTheRightCode)
{
    PtyProcess pty;
    ProcessExitWatch watch;
    QString error;
    ASSERT_TRUE(pty.start(shell(GetParam().script), 24, 80, &error)) << error.toStdString();
    // Feeds the terminal's own report to the watch as a second source, beside the watch's
    // monitoring of the pid; the two compete for the same end.
    pty.onTerminated = [&watch](std::optional<int> status) { watch.viewReportedEnd(status); };
    Ends spy(watch);
    // A script such as "exit 0" may already have finished here, so the watch must also cope with a
    // pid that ended before it was watched.
    watch.watchProcess(pty.pid());
    ASSERT_TRUE(waitUntil([&] { return spy.count() > 0; }));
    // Every source has fired by now; none may settle a second time.
    QCoreApplication::processEvents();
    // The condition never holds, so this runs the event loop for the full 400 ms and gives a late
    // source time to emit again. The false result is expected and ignored.
    waitUntil([] { return false; }, 400);
    ASSERT_EQ(spy.count(), 1);
    auto code = spy.codes[0];
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, GetParam().code);
}

// Death by signal is reported as the shell does it, 128 plus the signal number: KILL is 9 and
// gives 137, TERM is 15 and gives 143. $$ is the shell's own pid, so the watched process itself
// dies.
INSTANTIATE_TEST_SUITE_P(Codes, ExitCodeTest,
                         ::testing::Values(ExitCase{"zero", "exit 0", 0}, ExitCase{"one", "exit 1", 1},
                                           ExitCase{"kill", "kill -KILL $$", 137},
                                           ExitCase{"term", "kill -TERM $$", 143},
                                           ExitCase{"max", "exit 255", 255}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProcessExitWatch, DecodesWaitStatuses)
{
    // These are raw wait statuses: the exit code sits in the second byte, hence the shifts by 8,
    // and a signal number in the low seven bits.
    EXPECT_EQ(ProcessExitWatch::exitCode(0), 0);
    EXPECT_EQ(ProcessExitWatch::exitCode(1 << 8), 1);
    EXPECT_EQ(ProcessExitWatch::exitCode(255 << 8), 255);
    EXPECT_EQ(ProcessExitWatch::exitCode(SIGKILL), 137);
    // The 0x80 flag has to be masked off before 128 is added: 15 gives 143, whereas the unmasked
    // value would give 271.
    EXPECT_EQ(ProcessExitWatch::exitCode(SIGTERM | 0x80), 143); // core dumped flag set
}

TEST(ProcessExitWatch, TheReapedCodeWinsOverTheViewsCode)
{
    // The child leaves with _exit so that it does not run the exit handlers and buffered output it
    // inherited from the test program.
    pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(3);
    ProcessExitWatch watch;
    Ends spy(watch);
    watch.watchProcess(pid);
    // The view reports first, with another code; the watch's reap is certain.
    watch.noteExit(9, false);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The second argument marks a code as certain. The reports are 9, then 3 from the reap, then
    // 7; the result must be 3, so an uncertain code neither settles the end at once nor replaces a
    // certain one.
    watch.noteExit(ProcessExitWatch::exitCode(status), true);
    watch.noteExit(7, false);
    ASSERT_TRUE(waitUntil([&] { return spy.count() > 0; }));
    EXPECT_EQ(spy.codes[0], std::optional<int>(3));
}

TEST(ProcessExitWatch, IgnoresOtherProcessesAndEndsAfterTermination)
{
    pid_t pid = ::fork();
    if (pid == 0) {
        ::pause();
        ::_exit(0);
    }
    bool running = true;
    ProcessExitWatch watch;
    // The watch asks its owner through this callback whether the child still counts as running,
    // which lets the test withdraw it below.
    watch.isRunning = [&running] { return running; };
    Ends spy(watch);
    watch.watchProcess(pid);
    // A pid other than the monitored one must be ignored: it neither ends the watch nor changes
    // the pid it follows.
    watch.checkProcessExit(pid + 100000); // a source of an earlier run
    EXPECT_EQ(watch.monitoredPid(), pid);
    // The owner stopped running this child: its end is never settled.
    running = false;
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Even a valid status reported directly is dropped once the owner says that the child is no
    // longer its own.
    watch.viewReportedEnd(status);
    // Keeps the event loop going for the full 1500 ms, so that a delayed check by the watch would
    // have time to show itself.
    waitUntil([] { return false; }, 1500);
    EXPECT_EQ(spy.count(), 0);
}

TEST(ProcessExitWatch, ANeverStartedChildEndsThroughTheViewAlone)
{
    ProcessExitWatch watch;
    Ends spy(watch);
    // A pid of 0 means that there is no child to monitor, which leaves the view's report as the
    // one source. Its missing code must come through as missing, not as 0.
    watch.watchProcess(0);
    watch.viewReportedEnd(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return spy.count() > 0; }));
    EXPECT_FALSE(spy.codes[0].has_value());
}

TEST(PtyProcess, ReportsAProgramThatCannotStart)
{
    PtyProcess pty;
    QString error;
    TerminalLaunch missing;
    missing.program = "/nonexistent/programme";
    EXPECT_FALSE(pty.start(missing, 24, 80, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("/nonexistent/programme")));
    TerminalLaunch badFolder = shell("true");
    // The program is valid this time, so the folder is the sole cause of failure and the message
    // must name it rather than /bin/sh.
    badFolder.workingDirectory = "/nonexistent/dossier";
    PtyProcess other;
    EXPECT_FALSE(other.start(badFolder, 24, 80, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("/nonexistent/dossier")));
}

TEST(PtyProcess, PassesArgvEnvironmentFolderAndSize)
{
    PtyProcess pty;
    TerminalLaunch l;
    l.program = "/bin/sh";
    l.argv0 = "-kolsh";
    // With -c and no further arguments, $0 is argv[0], which reveals the name passed as argv0. The
    // closing cat keeps the child alive and reading for the input part of the test.
    l.arguments = {"-c", "printf '%s|%s|%s|%s|' \"$0\" \"$KOL_X\" \"$(pwd)\" \"$(stty size)\"; cat"};
    // The value contains shell syntax that must come out unchanged: had a shell evaluated it on
    // the way, "$(echo injecte)" would have been replaced. PATH is listed so that the script can
    // find stty and cat.
    l.environment = std::vector<std::string>{"KOL_X=valeur; $(echo injecte)", "PATH=/usr/bin:/bin"};
    l.workingDirectory = "/tmp";
    std::string out;
    pty.onOutput = [&out](std::string_view b) { out.append(b); };
    bool ended = false;
    pty.onTerminated = [&ended](std::optional<int>) { ended = true; };
    // The size is given as rows then columns, the order in which stty prints it: "33 101".
    ASSERT_TRUE(pty.start(l, 33, 101));
    ASSERT_TRUE(waitUntil([&] { return out.find("33 101|") != std::string::npos; })) << out;
    EXPECT_NE(out.find("-kolsh|valeur; $(echo injecte)|/tmp|33 101|"), std::string::npos) << out;
    // Input reaches the child in order.
    for (int i = 0; i < 50; ++i)
        pty.write(std::to_string(i) + ",");
    // The newline completes the line; until then the terminal's line editing holds the input back
    // from cat.
    pty.write("FIN\n");
    ASSERT_TRUE(waitUntil([&] { return out.find("FIN") != std::string::npos; }));
    std::string expected;
    for (int i = 0; i < 50; ++i)
        expected += std::to_string(i) + ",";
    // Fifty separate writes must come out as one unbroken run, "0,1,2," and so on up to "49,FIN";
    // a lost or reordered chunk would break the match.
    EXPECT_NE(out.find(expected + "FIN"), std::string::npos);
    // cat would wait for input indefinitely, so the child has to be ended explicitly, and that end
    // must still reach onTerminated.
    pty.terminate(100);
    ASSERT_TRUE(waitUntil([&] { return ended; }));
}

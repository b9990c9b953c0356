#include "platform/Process.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <atomic>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <vector>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace kol;

namespace {

ProcessRequest sh(const std::string& script)
{
    ProcessRequest r;
    r.program = "/bin/sh";
    r.arguments = {"-c", script};
    return r;
}

} // namespace

struct EndCase {
    const char* name;
    std::string script;
    ProcessResult::End end;
    int status;
};

class ProcessEndTest : public ::testing::TestWithParam<EndCase> {};

TEST_P(ProcessEndTest, ReportsHowTheChildEnded)
{
    const EndCase& c = GetParam();
    ProcessResult r = runProcess(sh(c.script));
    EXPECT_EQ(r.end, c.end);
    EXPECT_EQ(r.statusCode(), c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProcessEndTest,
    ::testing::Values(EndCase{"zero", "exit 0", ProcessResult::End::Exited, 0},
                      EndCase{"one", "exit 1", ProcessResult::End::Exited, 1},
                      EndCase{"max", "exit 255", ProcessResult::End::Exited, 255},
                      EndCase{"term", "kill -TERM $$", ProcessResult::End::Signaled, 143},
                      EndCase{"kill", "kill -KILL $$", ProcessResult::End::Signaled, 137},
                      EndCase{"segv", "kill -SEGV $$", ProcessResult::End::Signaled, 139}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Process, SeparatesOrMergesStreams)
{
    ProcessRequest r = sh("echo out; echo err >&2");
    ProcessResult sep = runProcess(r);
    EXPECT_EQ(sep.out, "out\n");
    EXPECT_EQ(sep.err, "err\n");
    r.mergeStderr = true;
    ProcessResult merged = runProcess(r);
    EXPECT_EQ(merged.out, "out\nerr\n");
    EXPECT_EQ(merged.err, "");
}

TEST(Process, CapsOutputButDrainsTheChild)
{
    // 1 MiB of output with a cap of 10: the child must not block on a full pipe.
    ProcessRequest r = sh("head -c 1048576 /dev/zero; echo tail >&2");
    r.stdoutCap = 10;
    r.stderrCap = 2;
    ProcessResult p = runProcess(r);
    EXPECT_TRUE(p.succeeded());
    EXPECT_EQ(p.out.size(), 10u);
    EXPECT_TRUE(p.outTruncated);
    EXPECT_EQ(p.err, "ta");
    EXPECT_TRUE(p.errTruncated);
}

TEST(Process, FeedsStandardInputLargerThanAPipe)
{
    std::string input(300000, 'x');
    input += "END";
    ProcessRequest r;
    r.program = "/usr/bin/wc";
    r.arguments = {"-c"};
    r.stdinData = input;
    ProcessResult p = runProcess(r);
    EXPECT_TRUE(p.succeeded());
    EXPECT_EQ(std::stoul(p.out), input.size());
}

TEST(Process, TimeLimitSendsTermThenKill)
{
    ProcessRequest polite = sh("sleep 30");
    polite.timeoutMs = 100;
    ProcessResult a = runProcess(polite);
    EXPECT_EQ(a.end, ProcessResult::End::TimedOut);
    EXPECT_EQ(a.signal, SIGTERM);

    // A child that ignores TERM is killed after the grace period.
    ProcessRequest stubborn = sh("trap '' TERM; echo ready; while :; do sleep 0.05; done");
    stubborn.timeoutMs = 200;
    stubborn.killGraceMs = 200;
    ProcessResult b = runProcess(stubborn);
    EXPECT_EQ(b.end, ProcessResult::End::TimedOut);
    EXPECT_EQ(b.signal, SIGKILL);
    EXPECT_EQ(b.statusCode(), 137);
    EXPECT_EQ(b.out, "ready\n");
}

TEST(Process, EnvironmentIsReplacedOrInherited)
{
    ::setenv("KOL_PROCESS_TEST", "inherited", 1);
    ProcessRequest r = sh("echo \"${KOL_PROCESS_TEST:-none}:${ONLY:-none}\"");
    EXPECT_EQ(runProcess(r).out, "inherited:none\n");
    r.environment = std::vector<std::string>{"ONLY=mine", "PATH=/usr/bin:/bin"};
    EXPECT_EQ(runProcess(r).out, "none:mine\n");
}

TEST(Process, ArgumentsReachTheChildUntouched)
{
    ProcessRequest r;
    r.program = "/usr/bin/printf";
    r.arguments = {"%s|", "a b", "$HOME", "; rm -rf /", "'q'", ""};
    EXPECT_EQ(runProcess(r).out, "a b|$HOME|; rm -rf /|'q'||");
}

TEST(Process, WorkingDirectoryAndArgv0)
{
    ProcessRequest r = sh("pwd; echo $0");
    r.workingDirectory = "/usr";
    r.argv0 = "-sh";
    EXPECT_EQ(runProcess(r).out, "/usr\n-sh\n");
}

TEST(Process, MissingExecutableFailsToStart)
{
    ProcessRequest r;
    r.program = "/nonexistent/kolvenmark-nothing";
    ProcessResult p = runProcess(r);
    EXPECT_EQ(p.end, ProcessResult::End::FailedToStart);
    EXPECT_EQ(p.startError, ENOENT);
}

TEST(Process, ChildSignalsAreDefaultEvenWhenWeIgnoreThem)
{
    // This process ignores SIGPIPE; `yes` writing into a closed pipe must still die of it (141).
    ProcessRequest r;
    r.program = "/bin/bash";
    r.arguments = {"-c", "yes | head -c 1 >/dev/null; echo ${PIPESTATUS[0]}"};
    EXPECT_EQ(runProcess(r).out, "141\n");
}

TEST(Process, CancellationEndsTheChild)
{
    std::stop_source source;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        source.request_stop();
    });
    ProcessResult p = runProcess(sh("sleep 30"), source.get_token());
    canceller.join();
    EXPECT_EQ(p.end, ProcessResult::End::Cancelled);
}

TEST(Process, TimeLimitReachesGrandchildrenHoldingThePipe)
{
    ProcessRequest r = sh("sleep 30 & sleep 30");
    r.timeoutMs = 100;
    ProcessResult p = runProcess(r);
    EXPECT_EQ(p.end, ProcessResult::End::TimedOut);
}

TEST(Process, AsyncCompletesExactlyOnceFromManyThreads)
{
    std::atomic<int> calls{0};
    std::mutex m;
    std::condition_variable cv;
    const int n = 16;
    for (int i = 0; i < n; ++i) {
        ProcessRequest r = sh("echo " + std::to_string(i));
        runProcessAsync(r, [&, i](ProcessResult res) {
            EXPECT_EQ(res.out, std::to_string(i) + "\n");
            std::lock_guard g(m);
            ++calls;
            cv.notify_all();
        });
    }
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return calls.load() == n; }));
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(calls.load(), n);
}

TEST(Process, SpawnedChildKeepsItsPipesForAConversation)
{
    SpawnOptions o;
    o.program = "/bin/cat";
    SpawnedProcess p = spawnProcess(o);
    ASSERT_GT(p.pid, 0);
    ASSERT_EQ(::write(p.stdinFd, "ping", 4), 4);
    char buf[8] = {};
    ASSERT_EQ(::read(p.stdoutFd, buf, 4), 4);
    EXPECT_STREQ(buf, "ping");
    ::close(p.stdinFd);
    EXPECT_EQ(waitProcess(p.pid, 5000), 0);
    ::close(p.stdoutFd);
    ::close(p.stderrFd);
}

// A long-lived child ends with the application, yet not with the worker thread that asked for it:
// the parent-death signal follows the thread that made the child.
TEST(Process, AChildOutlivesTheThreadThatStartedIt)
{
    SpawnedProcess child;
    int thread = 0;
    std::thread([&] {
        thread = int(::gettid());
        SpawnOptions o;
        o.program = "/bin/cat";
        child = spawnProcess(o);
    }).join();
    ASSERT_GT(child.pid, 0);
    // Gone from the task list: its exit, and any signal it sends on the way, is over.
    const std::string task = "/proc/self/task/" + std::to_string(thread);
    for (int i = 0; i < 1000 && ::access(task.c_str(), F_OK) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(::access(task.c_str(), F_OK), 0);
    ASSERT_EQ(::write(child.stdinFd, "ping", 4), 4);
    char buf[8] = {};
    EXPECT_EQ(::read(child.stdoutFd, buf, 4), 4);
    EXPECT_STREQ(buf, "ping");
    ::close(child.stdinFd);
    EXPECT_EQ(waitProcess(child.pid, 5000), 0);
    ::close(child.stdoutFd);
    ::close(child.stderrFd);
}

// A run that ended without its quit left children written down: the next start ends those whose
// start time still matches, and nothing of a run that goes on or of a process that reused an id.
TEST(Process, AStartEndsWhatADeadRunLeftAndNothingElse)
{
    QTemporaryDir folder;
    auto sleeper = [] {
        SpawnOptions o;
        o.program = "/bin/sleep";
        o.arguments = {"120"};
        return spawnProcess(o);
    };
    const SpawnedProcess left = sleeper(), reused = sleeper(), ofALiveRun = sleeper();
    // A run that has ended: its id and start time, taken while it ran.
    SpawnOptions o;
    o.program = "/bin/cat";
    const SpawnedProcess run = spawnProcess(o);
    const std::optional<uint64_t> runStart = processStartTime(run.pid);
    ASSERT_TRUE(runStart.has_value());
    ::close(run.stdinFd);
    ASSERT_TRUE(waitProcess(run.pid, 10000).has_value());
    auto line = [](int pid, uint64_t time) { return QByteArray::number(pid) + ' ' + QByteArray::number(qulonglong(time)) + '\n'; };
    auto write = [&](int owner, const QByteArray& text) {
        QFile file(folder.filePath(QStringLiteral("kolvenmark-children-%1").arg(owner)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    };
    write(run.pid, "run " + line(run.pid, *runStart) + line(left.pid, *processStartTime(left.pid)) +
                       line(reused.pid, *processStartTime(reused.pid) + 1));
    write(::getpid(), "run " + line(::getpid(), *processStartTime(::getpid())) +
                          line(ofALiveRun.pid, *processStartTime(ofALiveRun.pid)));

    EXPECT_EQ(ChildRecord::endLeftovers(folder.path()), 1);
    EXPECT_EQ(waitProcess(left.pid, 10000), 128 + SIGTERM);
    EXPECT_FALSE(waitProcess(reused.pid, 0).has_value());
    EXPECT_FALSE(waitProcess(ofALiveRun.pid, 0).has_value());
    EXPECT_FALSE(QFile::exists(folder.filePath(QStringLiteral("kolvenmark-children-%1").arg(run.pid))));
    EXPECT_TRUE(QFile::exists(folder.filePath(QStringLiteral("kolvenmark-children-%1").arg(::getpid()))));
    for (const SpawnedProcess& p : {left, reused, ofALiveRun, run}) {
        for (int fd : {p.stdinFd, p.stdoutFd, p.stderrFd})
            ::close(fd);
    }
    terminateProcess(reused.pid, 1000);
    terminateProcess(ofALiveRun.pid, 1000);

    // This run writes down each child it starts, with its start time.
    QTemporaryDir own;
    ChildRecord::keepIn(own.path());
    const SpawnedProcess child = sleeper();
    QFile file(own.filePath(QStringLiteral("kolvenmark-children-%1").arg(::getpid())));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.startsWith("run " + line(::getpid(), *processStartTime(::getpid()))));
    EXPECT_TRUE(text.contains("\n" + line(child.pid, *processStartTime(child.pid)))) << text.toStdString();
    terminateProcess(child.pid, 1000);
    for (int fd : {child.stdinFd, child.stdoutFd, child.stderrFd})
        ::close(fd);
}

// A child meant to outlive us gets the null device for its standard descriptors and nothing else
// of ours, not even a descriptor we left inheritable, and a session of its own.
TEST(Process, AChildWithoutPipesHoldsNothingOfOurs)
{
    char folder[] = "/tmp/kol-process-XXXXXX";
    ASSERT_TRUE(::mkdtemp(folder));
    const std::string out = std::string(folder) + "/fds";
    const int leaked = ::open("/dev/zero", O_RDONLY);  // inheritable on purpose
    ASSERT_GE(leaked, 3);
    SpawnOptions options;
    options.program = "/bin/sh";
    // find, a child of the shell, writes the shell's own descriptors with what they lead to.
    options.arguments = {"-c", "find /proc/$$/fd -mindepth 1 -fprintf \"$1\" '%f %l\\n'", "sh", out};
    options.newSession = true;
    options.nullStdio = true;
    const SpawnedProcess child = spawnProcess(options);
    EXPECT_EQ(::getsid(child.pid), child.pid) << "not a session of its own";
    EXPECT_EQ(child.stdinFd, -1);
    EXPECT_EQ(child.stdoutFd, -1);
    EXPECT_EQ(child.stderrFd, -1);
    ASSERT_EQ(waitProcess(child.pid, 30'000), std::optional<int>(0));
    ::close(leaked);
    std::string text;
    if (FILE* file = ::fopen(out.c_str(), "r")) {
        char buffer[4096];
        text.assign(buffer, ::fread(buffer, 1, sizeof buffer, file));
        ::fclose(file);
    }
    std::vector<std::string> lines;
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"0 /dev/null", "1 /dev/null", "2 /dev/null"})) << text;
    ::unlink(out.c_str());
    ::rmdir(folder);
}

// A descriptor named for the child (a pipe it is told to write to by number) is the only one of
// ours above its standard streams that it gets, under the same number, even when close-on-exec
// here; the others beside it, inheritable or not, stay ours.
TEST(Process, AChildKeepsOnlyTheDescriptorsItIsGiven)
{
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const int before = ::open("/dev/zero", O_RDONLY); // inheritable on purpose, both sides of it
    const int after = ::open("/dev/zero", O_RDONLY);
    ASSERT_GE(before, 3);
    SpawnOptions options;
    options.program = "/bin/sh";
    options.arguments = {"-c", "echo written >&" + std::to_string(ends[1]) + "; ls /proc/$$/fd"};
    options.keepDescriptors = {ends[1]};
    const SpawnedProcess child = spawnProcess(options);
    ::close(ends[1]);
    ::close(child.stdinFd);
    std::string listing;
    char buffer[512];
    for (ssize_t n; (n = ::read(child.stdoutFd, buffer, sizeof buffer)) > 0;)
        listing.append(buffer, size_t(n));
    char written[16] = {};
    EXPECT_EQ(::read(ends[0], written, sizeof written - 1), 8);
    EXPECT_STREQ(written, "written\n");
    EXPECT_EQ(waitProcess(child.pid, 30'000), std::optional<int>(0));
    std::vector<int> open;
    for (size_t at = 0; at < listing.size();) {
        const size_t end = listing.find('\n', at);
        open.push_back(std::atoi(listing.substr(at, end - at).c_str()));
        at = end == std::string::npos ? listing.size() : end + 1;
    }
    std::sort(open.begin(), open.end());
    // 0–2, the kept pipe, and the one ls itself opened to read the folder.
    EXPECT_TRUE(std::find(open.begin(), open.end(), ends[1]) != open.end()) << listing;
    EXPECT_TRUE(std::find(open.begin(), open.end(), before) == open.end()) << listing;
    EXPECT_TRUE(std::find(open.begin(), open.end(), after) == open.end()) << listing;
    for (int fd : {ends[0], before, after, child.stdoutFd, child.stderrFd})
        ::close(fd);
}

// When the shell folder follower reads, on a clock moved by hand: spacing of reads, a long
// program, unknown answers and the pause, and the cases where it must not read at all.
#include "files/SFTPError.h"
#include "files/ShellDirectoryFollower.h"

#include <QTest>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>

using namespace kol;

namespace {

// One sshd (400) with the SFTP server (500) and the terminal's shell (600) under it.
class ScriptedProc final : public ProcReader {
public:
    std::atomic<int> requests{0};
    std::atomic<bool> linux{true}, fails{false}, busy{false}, readable{true};

    std::optional<QString> procText(const QString& path, std::stop_token) override
    {
        ++requests;
        if (fails)
            throw SFTPError::closed(QStringLiteral("coupé"));
        if (path == QLatin1String("/proc/self/stat"))
            return linux ? std::optional(stat(500, 400, 500, 0, -1)) : std::nullopt;
        if (path == QLatin1String("/proc/400/task/400/children"))
            return QStringLiteral("500 600");
        if (path == QLatin1String("/proc/600/stat"))
            return stat(600, 400, 600, 34816, busy ? 610 : 600);
        return std::nullopt;
    }
    std::optional<QString> procLink(const QString& path, std::stop_token) override
    {
        ++requests;
        if (!readable)
            return std::nullopt;
        if (path == QLatin1String("/proc/610/cwd"))
            return QStringLiteral("/var/log");
        return QStringLiteral("/home/u");
    }
    std::optional<QStringList> procNames(const QString&, std::stop_token) override { return std::nullopt; }

private:
    static QString stat(int pid, int ppid, int pgrp, int tty, int tpgid)
    {
        return QStringLiteral("%1 (p) S %2 %3 %1 %4 %5 0 0 0 0 0 0 0 0 0 0 0 0 0 77 0").arg(pid).arg(ppid).arg(pgrp).arg(tty).arg(tpgid);
    }
};

struct Rig {
    ManualClock clock;
    std::shared_ptr<ScriptedProc> proc = std::make_shared<ScriptedProc>();
    bool enabled = true, announced = false, connected = true;
    std::vector<std::pair<QString, bool>> found;
    int notLinux = 0;
    ShellDirectoryFollower follower{
        {[this]() -> std::shared_ptr<ProcReader> { return connected ? proc : nullptr; }, [this] { return enabled; },
         [this] { return announced; }, {}, [this](const QString& d, bool p) { found.emplace_back(d, p); },
         [this] { ++notLinux; }},
        &clock};

    // Fires the scheduled read and waits for its answer.
    void fire()
    {
        follower.firePending();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !follower.reading(); }, 5000));
    }
};

} // namespace

TEST(ShellDirectoryFollowerTest, EnterTwiceReadsOnceAndReadsAreSpaced)
{
    Rig rig;
    rig.follower.wake(300);
    rig.clock.advance(100);
    rig.follower.wake(300);
    EXPECT_EQ(rig.follower.pendingDelay(), 300);
    rig.clock.advance(300);
    rig.fire();
    EXPECT_EQ(rig.follower.readCount(), 1);
    EXPECT_EQ(rig.found, (std::vector<std::pair<QString, bool>>{{"/home/u", true}}));
    EXPECT_FALSE(rig.follower.pendingDelay()); // at the prompt: nothing more until the next wake
    // A wake 0.1 s after that read's start waits for the rest of the 0.5 s.
    rig.clock.advance(100);
    rig.follower.wake(0);
    rig.fire();
    EXPECT_EQ(rig.follower.readCount(), 1);
    EXPECT_EQ(rig.follower.pendingDelay(), 400);
    rig.clock.advance(400);
    rig.fire();
    EXPECT_EQ(rig.follower.readCount(), 2);
}

TEST(ShellDirectoryFollowerTest, ALongProgramIsReadOftenThenLessOften)
{
    Rig rig;
    rig.proc->busy = true;
    rig.follower.wake(0);
    std::vector<int> delays;
    for (int i = 0; i < 22; ++i) {
        rig.fire();
        ASSERT_TRUE(rig.follower.pendingDelay());
        delays.push_back(*rig.follower.pendingDelay());
        rig.clock.advance(*rig.follower.pendingDelay());
    }
    EXPECT_EQ(std::count(delays.begin(), delays.end(), 500), 20);
    EXPECT_EQ(delays[20], 2000);
    EXPECT_EQ(delays[21], 2000);
    EXPECT_EQ(rig.found.back(), (std::pair<QString, bool>{"/var/log", false}));
    // A new command line starts the count again; the prompt back ends the reading.
    rig.follower.wake(300);
    rig.clock.advance(300);
    rig.fire();
    EXPECT_EQ(rig.follower.pendingDelay(), 500);
    rig.proc->busy = false;
    rig.clock.advance(500);
    rig.fire();
    EXPECT_FALSE(rig.follower.pendingDelay());
    EXPECT_EQ(rig.found.back(), (std::pair<QString, bool>{"/home/u", true}));
}

TEST(ShellDirectoryFollowerTest, ThreeUnknownAnswersPauseAMinute)
{
    Rig rig;
    rig.proc->readable = false;
    rig.follower.wake(0);
    for (int i = 0; i < 3; ++i) {
        rig.fire();
        if (i < 2) {
            EXPECT_EQ(rig.follower.pendingDelay(), 1000);
            rig.clock.advance(1000);
        }
    }
    EXPECT_EQ(rig.follower.readCount(), 3);
    EXPECT_FALSE(rig.follower.pendingDelay());
    EXPECT_EQ(rig.follower.lastResult()->detail, QStringLiteral("dossier du shell illisible"));
    // Enter during the pause reads nothing.
    rig.clock.advance(30000);
    rig.follower.wake(300);
    rig.fire();
    EXPECT_EQ(rig.follower.readCount(), 3);
    rig.clock.advance(30000);
    rig.proc->readable = true;
    rig.follower.wake(300);
    rig.fire();
    EXPECT_EQ(rig.follower.readCount(), 4);
    EXPECT_EQ(rig.found.back(), (std::pair<QString, bool>{"/home/u", true}));
}

TEST(ShellDirectoryFollowerTest, NoReadWhenItMustNot)
{
    struct Case {
        const char* name;
        std::function<void(Rig&)> setup;
    };
    const std::vector<Case> cases{
        {"following off", [](Rig& r) { r.enabled = false; }},
        {"the terminal reports its folder", [](Rig& r) { r.announced = true; }},
        {"no connection", [](Rig& r) { r.connected = false; }},
    };
    for (const Case& c : cases) {
        Rig rig;
        c.setup(rig);
        rig.follower.wake(300);
        rig.fire();
        EXPECT_EQ(rig.follower.readCount(), 0) << c.name;
        EXPECT_EQ(rig.proc->requests, 0) << c.name;
    }
}

TEST(ShellDirectoryFollowerTest, FailuresAndServersWithoutProc)
{
    Rig rig;
    rig.proc->fails = true;
    rig.follower.wake(0);
    rig.fire();
    EXPECT_EQ(rig.follower.readCount(), 1);
    EXPECT_TRUE(rig.found.empty());
    EXPECT_FALSE(rig.follower.pendingDelay()); // not retried before the next wake

    Rig other;
    other.proc->linux = false;
    for (int i = 0; i < 2; ++i) {
        other.clock.advance(1000);
        other.follower.wake(0);
        other.fire();
    }
    EXPECT_EQ(other.notLinux, 2);
    EXPECT_EQ(other.proc->requests, 1); // the second answer needs no request
    EXPECT_FALSE(other.follower.pendingDelay());
}

TEST(ShellDirectoryFollowerTest, ASupersededAnswerIsDropped)
{
    Rig rig;
    rig.follower.wake(0);
    rig.follower.firePending();
    // A new wake while the read talks to the server: its answer is not handed on.
    rig.follower.wake(5000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.follower.reading(); }, 5000));
    EXPECT_TRUE(rig.found.empty());
    EXPECT_EQ(rig.follower.pendingDelay(), 5000);
}

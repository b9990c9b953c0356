// The X servers the window tests start for themselves (support/Xvfb.h): tests started at the same
// moment each get a server of their own, and a server handed over already answers.
#include "support/Xvfb.h"

#include <QProcess>
#include <QStandardPaths>

#include <barrier>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using kol::test::Xvfb;

namespace {

struct Started {
    bool started = false;
    qint64 pid = 0;
    std::string display;
    bool answered = false;
};

bool answers(const QString& display)
{
    QProcess info;
    info.start(QStringLiteral("/usr/bin/xdpyinfo"), {QStringLiteral("-display"), display});
    return info.waitForFinished(20000) && info.exitStatus() == QProcess::NormalExit && info.exitCode() == 0;
}

} // namespace

TEST(TestXvfb, ServersStartedTogetherAreEachTheirOwnAndAnswerAtOnce)
{
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("xdpyinfo")).isEmpty())
        GTEST_SKIP() << "Xvfb and xdpyinfo are needed";
    constexpr int together = 6;
    for (int round = 0; round < 2; ++round) {
        std::vector<Started> seen(together);
        // Every server is held until all were looked at, so none leaves its number free for another.
        std::barrier go(together), looked(together);
        std::vector<std::thread> threads;
        for (int t = 0; t < together; ++t)
            threads.emplace_back([&, t] {
                Xvfb x;
                go.arrive_and_wait();
                Started& mine = seen[std::size_t(t)];
                mine.started = x.start();
                mine.pid = x.process.processId();
                mine.display = x.display.toStdString();
                mine.answered = mine.started && answers(x.display);
                looked.arrive_and_wait();
            });
        for (std::thread& thread : threads)
            thread.join();
        std::set<std::string> displays;
        std::set<qint64> pids;
        for (const Started& one : seen) {
            EXPECT_TRUE(one.started) << "round " << round;
            EXPECT_GT(one.pid, 0) << "round " << round << ", display " << one.display;
            EXPECT_TRUE(one.answered) << "round " << round << ", display " << one.display;
            displays.insert(one.display);
            pids.insert(one.pid);
        }
        EXPECT_EQ(displays.size(), std::size_t(together)) << "round " << round;
        EXPECT_EQ(pids.size(), std::size_t(together)) << "round " << round;
    }
}

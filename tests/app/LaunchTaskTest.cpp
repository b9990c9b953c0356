// The launch task runs its steps one after the other, each waiting for the one before to end,
// however it ends, and only once.
#include "app/LaunchTask.h"

#include "support/Wait.h"

#include <QCoreApplication>
#include <QPromise>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

using namespace kol;
using kol::test::waitUntil;

TEST(LaunchTaskTest, EachStepWaitsForTheOneBeforeHoweverItEnds)
{
    LaunchTask task;
    QPromise<void> slow;
    QPromise<void> failing;
    int runs = 0;
    task.append("slow", [&] {
        ++runs;
        slow.start();
        return slow.future();
    });
    task.append("failing", [&] {
        failing.start();
        return failing.future();
    });
    task.append("last", [] { return QtFuture::makeReadyFuture(); });

    task.start();
    task.start();
    EXPECT_EQ(task.started(), QStringList{"slow"});
    QCoreApplication::processEvents();
    EXPECT_EQ(task.started(), QStringList{"slow"});  // still waiting for the slow step

    slow.finish();
    ASSERT_TRUE(waitUntil([&] { return task.started().size() == 2; }, 10'000));
    failing.setException(std::make_exception_ptr(std::runtime_error("refused")));
    failing.finish();
    ASSERT_TRUE(waitUntil([&] { return task.isFinished(); }, 10'000));
    EXPECT_EQ(task.started(), (QStringList{"slow", "failing", "last"}));
    EXPECT_EQ(runs, 1);
}

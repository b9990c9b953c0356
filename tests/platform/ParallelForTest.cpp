// Pieces of one job side by side on the pool: each done once, the caller waiting for all of them,
// an exception reaching the caller, and a job started from a pool thread with every pool thread
// busy still finishing (the caller does it alone).
#include "platform/ParallelFor.h"

#include <QThreadPool>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace kol;

TEST(ParallelFor, EveryPieceOnceAndAllDoneOnReturn)
{
    for (const size_t count : {size_t(0), size_t(1), size_t(3), size_t(1000)}) {
        std::vector<std::atomic<int>> runs(count);
        parallelFor(count, [&](size_t i) {
            std::this_thread::yield();
            runs[i].fetch_add(1);
        });
        for (size_t i = 0; i < count; ++i)
            ASSERT_EQ(runs[i].load(), 1) << "piece " << i << " of " << count;
    }
}

TEST(ParallelFor, FirstFailureReachesTheCallerAfterTheOthersAreDone)
{
    std::atomic<int> finished{0};
    EXPECT_THROW(parallelFor(200,
                             [&](size_t i) {
                                 if (i == 17)
                                     throw std::runtime_error("pièce 17");
                                 finished.fetch_add(1);
                             }),
                 std::runtime_error);
    EXPECT_EQ(finished.load(), 199);
}

TEST(ParallelFor, RunsFromAPoolThreadWhenNoOtherIsFree)
{
    QThreadPool* pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    // Every pool thread runs a job of its own, each needing the pool's help it cannot get.
    std::atomic<int> totals{0};
    for (int t = 0; t < threads; ++t)
        pool->start([&totals] {
            std::atomic<int> sum{0};
            parallelFor(100, [&sum](size_t i) { sum.fetch_add(int(i)); });
            totals.fetch_add(sum.load());
        });
    ASSERT_TRUE(pool->waitForDone(60000));
    EXPECT_EQ(totals.load(), threads * 4950);
}

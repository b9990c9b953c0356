// How one download hands out its ranges.
#include "files/DownloadState.h"

#include <gtest/gtest.h>

using namespace kol;
using Range = DownloadState::Range;

TEST(DownloadStateTest, BlocksThenRetriesLastInFirstOut)
{
    DownloadState state(250, 100);
    EXPECT_EQ(state.workersForPass(128), 3);
    EXPECT_EQ(state.workersForPass(2), 2);
    EXPECT_EQ(state.nextRange(), (Range{0, 100}));
    state.addRetry({40, 60});
    state.addRetry({170, 30});
    EXPECT_EQ(state.workersForPass(128), 5);
    EXPECT_EQ(state.nextRange(), (Range{170, 30}));
    EXPECT_EQ(state.nextRange(), (Range{40, 60}));
    EXPECT_EQ(state.nextRange(), (Range{100, 100}));
    EXPECT_EQ(state.nextRange(), (Range{200, 50}));
    EXPECT_EQ(state.nextRange(), std::nullopt);
}

TEST(DownloadStateTest, NothingToReadGivesNoWorker)
{
    EXPECT_EQ(DownloadState(0, 100).workersForPass(128), 0);
    EXPECT_EQ(DownloadState(0, 100).nextRange(), std::nullopt);
    EXPECT_EQ(DownloadState(10, 0).workersForPass(128), 0);
}

TEST(DownloadStateTest, TheFileEndsAtTheFirstEndMet)
{
    DownloadState state(1000, 100);
    EXPECT_EQ(state.completeLength(), 1000u);
    state.endedAt(700);
    state.endedAt(400);
    state.endedAt(900);
    EXPECT_EQ(state.completeLength(), 400u);
}

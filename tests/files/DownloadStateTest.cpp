// How one download hands out its ranges.
#include "files/DownloadState.h"

#include <gtest/gtest.h>

using namespace kol;
using Range = DownloadState::Range;

TEST(DownloadStateTest, BlocksThenRetriesLastInFirstOut)
{
    DownloadState state(250, 100);
    EXPECT_EQ(state.nextRange(), (Range{0, 100}));
    state.addRetry({40, 60});
    state.addRetry({170, 30});
    EXPECT_EQ(state.nextRange(), (Range{170, 30}));
    EXPECT_EQ(state.nextRange(), (Range{40, 60}));
    EXPECT_EQ(state.nextRange(), (Range{100, 100}));
    EXPECT_EQ(state.nextRange(), (Range{200, 50}));
    EXPECT_EQ(state.nextRange(), std::nullopt);
}

TEST(DownloadStateTest, NothingToRead)
{
    EXPECT_EQ(DownloadState(0, 100).nextRange(), std::nullopt);
    EXPECT_EQ(DownloadState(10, 0).nextRange(), std::nullopt);
}

TEST(DownloadStateTest, NothingIsAskedForPastAKnownEnd)
{
    // A server announcing an enormous size for a short file: once it has said where the file
    // ends, no range at or past that point is handed out, retries included.
    DownloadState state(uint64_t(1) << 50, 100);
    EXPECT_EQ(state.nextRange(), (Range{0, 100}));
    EXPECT_EQ(state.nextRange(), (Range{100, 100}));
    EXPECT_EQ(state.nextRange(), (Range{200, 100}));
    state.addRetry({60, 40});   // before the end: still read, cut at the end
    state.addRetry({250, 50});  // past it: dropped
    state.endedAt(80);
    EXPECT_EQ(state.nextRange(), (Range{60, 20}));
    EXPECT_EQ(state.nextRange(), std::nullopt);
    EXPECT_EQ(state.completeLength(), 80u);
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

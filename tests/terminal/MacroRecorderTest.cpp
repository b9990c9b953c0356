// Typing turned into macro steps: pauses rounded to 100 ms and capped, text merged.
#include "terminal/macros/MacroRecorder.h"

#include <gtest/gtest.h>

using namespace kol;

namespace {
// Event times are this fixed instant plus an offset, so the expected pauses do not depend on the
// real clock.
const QDateTime t0 = QDateTime::fromMSecsSinceEpoch(1767225600000, Qt::UTC);
}

TEST(MacroRecorder, RoundsPausesHalfUpAndCapsThem)
{
    // Halves round up: 649 gives 600 and 650 gives 700, while 9950 reaches the cap of 10000. The
    // largest qint64 guards the order of the arithmetic: adding 50 to it before capping would
    // overflow.
    const struct {
        qint64 elapsed;
        qint64 pause;
    } cases[] = {{600, 600}, {649, 600}, {650, 700}, {1234, 1200}, {1250, 1300}, {9949, 9900},
                 {9950, 10000}, {12000, 10000}, {std::numeric_limits<qint64>::max(), 10000}};
    for (const auto& c : cases)
        EXPECT_EQ(MacroRecorder::roundedPause(c.elapsed), c.pause) << c.elapsed;
}

TEST(MacroRecorder, TypingAndPausesBecomeAlternatingSteps)
{
    MacroRecorder r;
    r.record("l", t0);
    r.record("s", t0.addMSecs(100));
    // The 100 ms between "l" and "s" is too short for a pause, so they merge into "ls". Return
    // comes 1234 ms after "s", which makes a 1200 ms step between the two texts.
    r.record("\r", t0.addMSecs(100 + 1234));
    ASSERT_EQ(r.steps.size(), 3);
    EXPECT_EQ(r.steps[0].kind, MacroStep::Kind::text);
    EXPECT_EQ(r.steps[0].text, QStringLiteral("ls"));
    EXPECT_EQ(r.steps[1].kind, MacroStep::Kind::sleep);
    EXPECT_EQ(r.steps[1].milliseconds, 1200);
    EXPECT_TRUE(r.steps[1].text.isEmpty());
    EXPECT_EQ(r.steps[2].text, QStringLiteral("\r"));
    EXPECT_EQ(r.steps[2].milliseconds, 0);
}

TEST(MacroRecorder, ShortPausesAndEmptyChunksLeaveNoTrace)
{
    MacroRecorder r;
    r.record("a", t0);
    // 599 ms would round to 600, yet it leaves no step: the threshold is applied to the raw time,
    // before rounding.
    r.record("b", t0.addMSecs(599));
    ASSERT_EQ(r.steps.size(), 1);
    // An empty chunk does not move the time reference: the next pause counts from "b".
    r.record("", t0.addMSecs(5000));
    // 700 ms after "b". Counted from the empty chunk, the elapsed time would be negative: 1299 -
    // 5000.
    r.record("c", t0.addMSecs(599 + 700));
    ASSERT_EQ(r.steps.size(), 3);
    EXPECT_EQ(r.steps[1].milliseconds, 700);
    EXPECT_EQ(*r.lastEvent, t0.addMSecs(599 + 700));
}

TEST(MacroRecorder, InvalidUtf8IsRepairedNotDropped)
{
    MacroRecorder r;
    // The length is passed explicitly, four bytes: the valid pair C3 A9, a "t", and a lone FF that
    // cannot occur in UTF-8 and becomes U+FFFD.
    r.record(QByteArray("\xC3\xA9t\xFF", 4), t0);
    ASSERT_EQ(r.steps.size(), 1);
    EXPECT_EQ(r.steps[0].text, QStringLiteral("\u00e9t\uFFFD"));
}

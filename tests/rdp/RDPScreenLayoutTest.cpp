/*
 * Checks which sets of screen rectangles give a layout, and that the layout places its monitors
 * relative to the first screen.
 */
#include "rdp/RDPScreenLayout.h"

#include <gtest/gtest.h>

using namespace kol;

TEST(RDPScreenLayout, CountsAndSizesThatGiveNoLayout)
{
    const QRectF hd(0, 0, 1920, 1080);
    EXPECT_FALSE(RDPScreenLayout::make({hd}, {}));
    QList<QRectF> nine;
    // Nine screens are refused, while the first eight of the same row pass.
    for (int i = 0; i < 9; ++i)
        nine.append(QRectF(i * 800, 0, 800, 600));
    EXPECT_FALSE(RDPScreenLayout::make(nine, {}));
    EXPECT_TRUE(RDPScreenLayout::make(nine.mid(0, 8), {}));
    // Two such screens span 7680 and pass; a third makes 11520 and is refused.
    EXPECT_TRUE(RDPScreenLayout::make({QRectF(0, 0, 3840, 2160), QRectF(3840, 0, 3840, 2160)}, {}));
    EXPECT_FALSE(RDPScreenLayout::make({QRectF(0, 0, 3840, 2160), QRectF(3840, 0, 3840, 2160), QRectF(7680, 0, 3840, 2160)}, {}));
    EXPECT_FALSE(RDPScreenLayout::make({hd, QRectF(1920, 0, 1024, 150)}, {}));
}

TEST(RDPScreenLayout, PositionsRelativeToThePrimaryAndMonitors)
{
    // The primary is not at the origin of the window system's space.
    const auto layout = RDPScreenLayout::make(
        {QRectF(100, 50, 1512, 982), QRectF(-1820, 50, 1920, 1080), QRectF(100, 1032, 1280, 1024), QRectF(100, -1030, 1600, 1080)},
        {QSizeF(597.7, 336.2), QSizeF(0, 0)});
    ASSERT_TRUE(layout);
    // Subtracting the primary's origin (100, 50) moves -1820 to -1920 and -1030 to -1080. The
    // right edge is 1600 and the bottom 982 + 1024 = 2006, hence 3520 by 3086.
    EXPECT_EQ(layout->bounds(), QRectF(-1920, -1080, 3520, 3086));
    const std::vector<KolvenmarkRDPMonitor> monitors = layout->nativeMonitors();
    ASSERT_EQ(monitors.size(), 4u);
    struct Expected {
        int x, y, w, h, primary;
        uint32_t mmW, mmH;
    };
    // Physical sizes lose their fraction, and screens beyond the given list get 0.
    const Expected expected[] = {
        {0, 0, 1512, 982, 1, 597, 336}, {-1920, 0, 1920, 1080, 0, 0, 0}, {0, 982, 1280, 1024, 0, 0, 0},
        {0, -1080, 1600, 1080, 0, 0, 0},
    };
    for (size_t i = 0; i < 4; ++i) {
        const KolvenmarkRDPMonitor& m = monitors[i];
        const Expected& e = expected[i];
        EXPECT_EQ((std::vector<int64_t>{m.x, m.y, m.width, m.height, m.primary, m.physical_width, m.physical_height}),
                  (std::vector<int64_t>{e.x, e.y, e.w, e.h, e.primary, e.mmW, e.mmH}))
            << i;
    }
}

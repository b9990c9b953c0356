// The build facts, the plural rule and the logo's geometry.
#include "ui/main/AppInfo.h"
#include "ui/brand/KolvenmarkMark.h"
#include "support/Screenshot.h"

#include <QPalette>
#include <gtest/gtest.h>
#include <cmath>

using namespace kol;

TEST(AppInfo, PluralSuffixTable)
{
    struct Case {
        QStringList localizations;
        qint64 count;
        const char* suffix;
    };
    // French takes the plural from two upwards, so 0, 1 and -3 have no suffix. English takes it
    // for anything but exactly one, so 0 and -3 get an "s". With no language listed, zero is
    // treated as in French.
    const Case cases[] = {
        {{"fr"}, 0, ""}, {{"fr"}, 1, ""}, {{"fr"}, 2, "s"}, {{"fr-FR"}, -3, ""},
        {{"en"}, 0, "s"}, {{"en"}, 1, ""}, {{"en"}, 2, "s"}, {{"en"}, -3, "s"},
        {{}, 0, ""}, {{}, 5, "s"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AppInfo::pluralS(c.count, c.localizations), QString::fromUtf8(c.suffix))
            << c.localizations.join(',').toStdString() << " " << c.count;
    EXPECT_EQ(AppInfo::pluralS(2), "s");
    EXPECT_EQ(AppInfo::stage(), QString::fromUtf8("bêta"));
}

TEST(LogoGeometry, NothingAtZero)
{
    const LogoGeometry g = LogoGeometry::compute(100, 100, 0);
    EXPECT_EQ(g.cardFill, 0);
    EXPECT_EQ(g.outlineFraction, 0);
    // Equal ends mean a title line of no length.
    EXPECT_EQ(g.titleTo, g.titleFrom);
    for (const auto& b : g.buttons)
        EXPECT_EQ(b.diameter, 0);
    EXPECT_EQ(g.branchFraction, 0);
    EXPECT_TRUE(g.leaves.isEmpty());
    // NaN is neither below nor above a bound, so an ordinary clamp can let it through; here it has
    // to give no leaves, as zero does.
    EXPECT_TRUE(LogoGeometry::compute(100, 100, std::nan("")).leaves.isEmpty());
}

TEST(LogoGeometry, AtThreeTenthsTheCardIsDoneAndTheButtonsGrow)
{
    const LogoGeometry g = LogoGeometry::compute(200, 200, 0.3);
    EXPECT_DOUBLE_EQ(g.outlineFraction, 1);
    EXPECT_NEAR(g.cardFill, 0.06, 1e-12);
    EXPECT_NEAR(g.titleTo.x(), g.card.right(), 1e-9);
    ASSERT_EQ(g.buttons.size(), 3);
    // The full diameter is 0.025 * 200 = 5, so the buttons measure about 3.33, 1.67 and 0: each
    // one runs a third behind the one before.
    const double full = 0.025 * 200;
    EXPECT_NEAR(g.buttons[0].diameter, full * 2 / 3, 1e-9);
    EXPECT_NEAR(g.buttons[1].diameter, full / 3, 1e-9);
    EXPECT_EQ(g.buttons[2].diameter, 0);
    EXPECT_EQ(g.branchFraction, 0);
    EXPECT_TRUE(g.leaves.isEmpty());
    // As fractions of the 200-unit side, the card starts at 0.17 and 0.2 and measures 0.66 by 0.6.
    EXPECT_EQ(g.card, QRectF(34, 40, 132, 120));
}

TEST(LogoGeometry, AtOneTheLastLeavesStillOvershoot)
{
    // On a canvas of side 1, coordinates can be read directly as fractions.
    const LogoGeometry g = LogoGeometry::compute(1, 1, 1);
    ASSERT_EQ(g.leaves.size(), 7);
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(g.leaves[i].growth, 1, 1e-12) << i;
    // A growth above 1 is the overshoot: the last two leaves are still larger than their final
    // size, while the first five have settled.
    EXPECT_NEAR(g.leaves[5].growth, 1.0143, 5e-5);
    EXPECT_NEAR(g.leaves[6].growth, 1.0994, 5e-5);
    // Where the leaves land, as fractions of the square.
    const QPointF expected[] = {{0.405, 0.613}, {0.519, 0.661}, {0.475, 0.526}, {0.574, 0.567},
                                {0.533, 0.452}, {0.615, 0.484}, {0.609, 0.405}};
    for (int i = 0; i < 7; ++i) {
        EXPECT_NEAR(g.leaves[i].center.x(), expected[i].x(), 0.0015) << i;
        EXPECT_NEAR(g.leaves[i].center.y(), expected[i].y(), 0.0015) << i;
    }
    EXPECT_EQ(g.leaves[0].darkTone, true);
    EXPECT_EQ(g.leaves[6].darkTone, false);
    // place() does not return its input as is: (0.5, 0.76) lands at (0.4258, 0.7176) even on a
    // unit square.
    EXPECT_NEAR(g.place(0.5, 0.76).x(), 0.4258, 1e-12);
    EXPECT_NEAR(g.place(0.5, 0.76).y(), 0.7176, 1e-12);
}

TEST(LogoGeometry, AWideCanvasUsesTheCentredSquare)
{
    // The side is the shorter dimension, 100, and the 200 left over is split evenly, so the square
    // starts at x = 100. The card's left edge is then 100 + 0.17 * 100 = 117.
    const LogoGeometry g = LogoGeometry::compute(300, 100, 1);
    EXPECT_EQ(g.side, 100);
    EXPECT_EQ(g.origin, QPointF(100, 0));
    EXPECT_NEAR(g.card.left(), 117, 1e-9);
}

TEST(LogoGeometry, TileScreenshot)
{
    KolvenmarkTile tile(128);
    tile.show();
    EXPECT_FALSE(test::saveScreenshot(&tile, "logo-tile").isEmpty());
}

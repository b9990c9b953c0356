#include "rdp/RDPViewGeometry.h"

#include <gtest/gtest.h>

using namespace kol;

TEST(RDPViewGeometry, LetterboxedPointsLandOnTheDesktop)
{
    const QSizeF view(960, 600);
    const QRect desktop(0, 0, 1920, 1080);
    EXPECT_EQ(RDPViewGeometry::imageRect(view, QSizeF(desktop.size())), QRectF(0, 30, 960, 540));
    const struct {
        QPointF in;
        QPoint out;
    } cases[] = {
        {{0, 30}, {0, 0}},
        {{480, 300}, {960, 540}},
        {{959.9, 569.9}, {1919, 1079}},
        {{480, 590}, {960, 1120}}, // in the lower bar: the controller clamps it to 1079
        {{480, 10}, {960, -40}},   // in the upper bar
        {{0.4, 30.4}, {0, 0}},     // fractions of a point stay on the same pixel
    };
    for (const auto& c : cases)
        EXPECT_EQ(RDPViewGeometry::remotePoint(c.in, view, desktop), c.out) << c.in.x() << "," << c.in.y();

    // Bars at the sides, and a region of the desktop (an all-screens view).
    EXPECT_EQ(RDPViewGeometry::remotePoint({100, 0}, {1000, 500}, QRect(0, 0, 1600, 1000)), QPoint(0, 0));
    EXPECT_EQ(RDPViewGeometry::remotePoint({0, 0}, {1920, 1080}, QRect(1920, 0, 1920, 1080)), QPoint(1920, 0));
    EXPECT_EQ(RDPViewGeometry::remotePoint({960, 540}, {960, 540}, QRect(1920, 0, 1920, 1080)), QPoint(3840, 1080));
    // Without a desktop size yet, or without a size of the view: (0, 0).
    EXPECT_EQ(RDPViewGeometry::remotePoint({50, 50}, view, QRect()), QPoint(0, 0));
    EXPECT_EQ(RDPViewGeometry::remotePoint({50, 50}, {0, 600}, desktop), QPoint(0, 0));
}

TEST(RDPViewGeometry, ButtonFlags)
{
    EXPECT_EQ(RDPViewGeometry::buttonFlags(Qt::LeftButton, true), 0x9000);
    EXPECT_EQ(RDPViewGeometry::buttonFlags(Qt::LeftButton, false), 0x1000);
    EXPECT_EQ(RDPViewGeometry::buttonFlags(Qt::RightButton, true), 0xA000);
    EXPECT_EQ(RDPViewGeometry::buttonFlags(Qt::RightButton, false), 0x2000);
    for (Qt::MouseButton other : {Qt::MiddleButton, Qt::BackButton, Qt::ForwardButton}) {
        EXPECT_EQ(RDPViewGeometry::buttonFlags(other, true), 0xC000);
        EXPECT_EQ(RDPViewGeometry::buttonFlags(other, false), 0x4000);
    }
}

TEST(RDPWheel, WholeStepsGoOutAndFractionsWait)
{
    using Flags = QList<uint16_t>;
    {
        RDPWheel touchpad; // 5 pixels: 5/12 of a step each time
        EXPECT_EQ(touchpad.turn({}, {0, 5}), Flags());
        EXPECT_EQ(touchpad.turn({}, {0, 5}), Flags());
        EXPECT_EQ(touchpad.turn({}, {0, 5}), Flags{0x0278});
        EXPECT_DOUBLE_EQ(touchpad.remainderY(), 0.25);
        EXPECT_EQ(touchpad.turn({}, {24, 0}), (Flags{0x0588, 0x0588}));
        EXPECT_EQ(touchpad.turn({}, {-13, -15}), (Flags{0x0388, 0x0478}));
        EXPECT_DOUBLE_EQ(touchpad.remainderY(), 0.0);
        EXPECT_NEAR(touchpad.remainderX(), -1.0 / 12, 1e-9);
    }
    {
        RDPWheel wheel; // three notches towards the user; then a high-resolution wheel in halves
        EXPECT_EQ(wheel.turn({0, -360}, {}), (Flags{0x0388, 0x0388, 0x0388}));
        EXPECT_EQ(wheel.turn({0, 60}, {}), Flags());
        EXPECT_EQ(wheel.turn({0, 60}, {}), Flags{0x0278});
        EXPECT_EQ(wheel.turn({-120, 0}, {}), Flags{0x0478}); // a turn to the right
        EXPECT_EQ(wheel.turn({120, 240}, {}), (Flags{0x0278, 0x0278, 0x0588}));
    }
}

TEST(RDPViewGeometry, AllScreensRegionsStartAtTheDesktopsCorner)
{
    using Rects = QList<QRect>;
    EXPECT_EQ(RDPViewGeometry::allScreensRegions({QRect(0, 0, 1920, 1080), QRect(1920, 0, 1920, 1080)}),
              (Rects{QRect(0, 0, 1920, 1080), QRect(1920, 0, 1920, 1080)}));
    EXPECT_EQ(RDPViewGeometry::allScreensRegions({QRect(0, 0, 1920, 1080), QRect(-1920, 0, 1920, 1080)}),
              (Rects{QRect(1920, 0, 1920, 1080), QRect(0, 0, 1920, 1080)}));
    // A smaller screen above and to the left of the main one.
    EXPECT_EQ(RDPViewGeometry::allScreensRegions({QRect(0, 0, 2560, 1440), QRect(-1280, -1024, 1280, 1024)}),
              (Rects{QRect(1280, 1024, 2560, 1440), QRect(0, 0, 1280, 1024)}));
    EXPECT_TRUE(RDPViewGeometry::allScreensRegions({}).isEmpty());
}

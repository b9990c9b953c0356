// The launch splash on a manual clock: when it ends, what a click does, what it draws on the way,
// and the springs and curves it is made of.
#include "platform/Clock.h"
#include "support/Screenshot.h"
#include "ui/onboarding/Motion.h"
#include "ui/onboarding/SplashView.h"

#include <QTest>
#include <gtest/gtest.h>

using namespace kol;

namespace {

// A splash over a window-sized parent, on its own clock, with the reduce-motion answer given.
struct SplashRig {
    explicit SplashRig(bool reduced, std::function<bool()> reduceMotion = {})
    {
        parent.resize(1280, 780);
        SplashOptions options;
        options.clock = &clock;
        options.reduceMotion = reduceMotion ? std::move(reduceMotion) : [reduced] { return reduced; };
        splash = new SplashView([this] { ++finished; }, &parent, options);
        parent.show();
    }
    // Moves the clock to `seconds` after the start, as the frame timer would see it.
    void at(double seconds)
    {
        clock.advance(std::llround(seconds * 1000) - clock.monotonicMs());
        splash->tick();
    }
    ManualClock clock;
    QWidget parent;
    SplashView* splash = nullptr;
    int finished = 0;
};

} // namespace

TEST(SplashView, EndsOnceAtTheEndOfItsTimeline)
{
    const struct {
        bool reduced;
        double finishAt;
    } cases[] = {{false, 3.3}, {true, 1.5}};
    for (const auto& c : cases) {
        SplashRig rig(c.reduced);
        ASSERT_TRUE(rig.splash->playing());
        rig.at(c.finishAt - 0.01);
        EXPECT_EQ(rig.finished, 0) << c.reduced;
        EXPECT_LT(rig.splash->frame().opacity, 0.05) << "fading by then";
        rig.at(c.finishAt);
        EXPECT_EQ(rig.finished, 1) << c.reduced;
        rig.at(c.finishAt + 5);
        EXPECT_EQ(rig.finished, 1) << c.reduced;
    }
}

// A part of the window under the splash that counts how often it is painted.
struct CountedContent : QWidget {
    using QWidget::QWidget;
    int paints = 0;
    void paintEvent(QPaintEvent*) override { ++paints; }
};

TEST(SplashView, FramesRepaintTheWindowUnderItOnlyOnceItFades)
{
    SplashRig rig(false);
    auto* content = new CountedContent(&rig.parent);
    content->setGeometry(rig.parent.rect());
    content->show();
    rig.splash->raise();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&rig.parent));
    // While it covers everything a frame paints the splash alone...
    rig.at(1.0);
    content->paints = 0;
    rig.splash->repaint();
    EXPECT_EQ(content->paints, 0);
    // ...and as it fades, the window shows through it again.
    rig.at(2.9);
    ASSERT_LT(rig.splash->frame().opacity, 1);
    rig.splash->repaint();
    EXPECT_GT(content->paints, 0);
}

// A window slow to show still shows the splash from its start: the timeline runs from the first
// frame painted, not from when the splash was shown.
TEST(SplashView, TimelineRunsFromTheFirstFramePainted)
{
    SplashRig rig(false);
    rig.clock.advance(400);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&rig.parent));
    rig.splash->repaint();
    EXPECT_EQ(rig.splash->frame().progress, 0);
    rig.clock.advance(3299);
    rig.splash->tick();
    EXPECT_EQ(rig.finished, 0) << "3.3 s after the first frame, not after the show";
    rig.clock.advance(1);
    rig.splash->tick();
    EXPECT_EQ(rig.finished, 1);
}

TEST(SplashView, ClickFadesAtOnceAndEndsOnce)
{
    SplashRig rig(false);
    rig.at(0.5);
    QTest::mouseClick(rig.splash, Qt::LeftButton, {}, QPoint(5, 5)); // a corner, far from the mark
    rig.at(0.6);
    EXPECT_LT(rig.splash->frame().opacity, 1.0) << "the fade started with the click";
    // A second click during the fade changes nothing.
    QTest::mouseClick(rig.splash, Qt::LeftButton, {}, rig.splash->rect().center());
    rig.at(1.09);
    EXPECT_EQ(rig.finished, 0);
    rig.at(1.1);
    EXPECT_EQ(rig.finished, 1);
    // The timeline's own end comes and goes without a second call.
    rig.at(3.3);
    rig.at(6);
    EXPECT_EQ(rig.finished, 1);
}

TEST(SplashView, ReduceMotionIsReadOnceWhenItComesOnScreen)
{
    bool reduced = false;
    int reads = 0;
    SplashRig rig(false, [&] {
        ++reads;
        return reduced;
    });
    reduced = true; // turned on while the splash plays
    rig.at(1.5);
    EXPECT_EQ(rig.finished, 0) << "still on the normal timeline";
    rig.at(3.3);
    EXPECT_EQ(rig.finished, 1);
    EXPECT_EQ(reads, 1);
}

TEST(SplashView, FramesAlongTheTimeline)
{
    SplashTimeline normal(false);
    const SplashTimeline::Frame start = normal.frame(0);
    EXPECT_EQ(start.progress, 0);
    EXPECT_DOUBLE_EQ(start.haloScale, 0.6);
    EXPECT_EQ(start.name, 0);
    EXPECT_EQ(start.letterSpacing, 14);
    EXPECT_EQ(start.badge, 0);
    EXPECT_EQ(start.opacity, 1);
    // Just before the name starts it is still hidden; the mark is well on its way.
    const SplashTimeline::Frame beforeName = normal.frame(1.14);
    EXPECT_EQ(beforeName.name, 0);
    EXPECT_GT(beforeName.progress, 0.5);
    // Just before the fade: everything in place.
    const SplashTimeline::Frame full = normal.frame(2.69);
    EXPECT_EQ(full.progress, 1);
    EXPECT_DOUBLE_EQ(full.haloScale, 1.1);
    EXPECT_EQ(full.name, 1);
    EXPECT_DOUBLE_EQ(full.letterSpacing, 5);
    EXPECT_NEAR(full.badgeScale, 1, 0.002);
    EXPECT_EQ(full.opacity, 1);

    // Reduced: the mark is drawn in 0.4 s, the name still takes 0.7 s from 0.2 s, the badge at 0.4 s.
    SplashTimeline reduced(true);
    EXPECT_EQ(reduced.frame(0.4).progress, 1);
    EXPECT_EQ(reduced.frame(0.2).name, 0);
    EXPECT_GT(reduced.frame(0.55).name, 0);
    EXPECT_LT(reduced.frame(0.85).name, 1);
    EXPECT_EQ(reduced.frame(0.9).name, 1);
    EXPECT_EQ(reduced.frame(0.4).badge, 0);
    EXPECT_GT(reduced.frame(0.5).badge, 0);

    // A click before the name came in: the name and the badge still come in behind the fade.
    SplashTimeline clicked(false);
    clicked.click(0.5);
    EXPECT_EQ(clicked.finishAt(), 1.1);
    EXPECT_GT(clicked.frame(1.9).name, 0.5);
    EXPECT_EQ(clicked.frame(1.1).opacity, 0);
}

TEST(Motion, SpringsSettleAndOvershootByTheirDamping)
{
    const struct {
        const char* name;
        Motion::SpringCurve curve;
        double response;
        double damping;
    } springs[] = {
        {"badge", Motion::badgeSpring(), 0.5, 0.7},
        {"stagger", Motion::staggerSpring(), 0.5, 0.85},
        {"pop-in", Motion::popInSpring(), 0.55, 0.55},
        {"flip", Motion::flipSpring(), 0.7, 0.7},
    };
    for (const auto& s : springs) {
        EXPECT_EQ(s.curve.spring.response, s.response) << s.name;
        EXPECT_EQ(s.curve.spring.damping, s.damping) << s.name;
        EXPECT_EQ(s.curve.valueAt(0), 0) << s.name;
        EXPECT_EQ(s.curve.valueAt(s.curve.durationMs / 1000.0), 1) << s.name;
        // The curve is the spring itself: its value halfway through is the spring's at that time.
        const double half = s.curve.durationMs / 2000.0;
        EXPECT_NEAR(s.curve.curve.valueForProgress(0.5), s.curve.spring.at(half), 1e-3) << s.name;
        // Under-damped: it passes its rest position once, within the first period.
        double highest = 0;
        for (int ms = 0; ms <= s.curve.durationMs; ms += 5)
            highest = std::max(highest, s.curve.valueAt(ms / 1000.0));
        EXPECT_GT(highest, 1.0) << s.name;
        EXPECT_LT(highest, 1.5) << s.name;
        // And stays within a thousandth once settled.
        EXPECT_NEAR(s.curve.spring.at(s.curve.spring.settleSeconds() + 0.3), 1, 1e-3) << s.name;
    }
}

TEST(SplashView, Screenshots)
{
    for (double t : {0.5, 2.5}) {
        SplashRig rig(false);
        rig.at(t);
        EXPECT_FALSE(test::saveScreenshot(&rig.parent, QStringLiteral("splash-%1ms").arg(int(t * 1000))).isEmpty());
    }
}

// The first-run welcome: moving through its pages, how it closes, what a first choice leaves
// behind, and the entrances of each page on a manual clock.
#include "app/AppState.h"
#include "app/FeedbackLinks.h"
#include "model/SessionStore.h"
#include "platform/Clock.h"
#include "support/Screenshot.h"
#include "support/StateSetup.h"
#include "support/Wait.h"
#include "ui/onboarding/Entrance.h"
#include "ui/onboarding/WelcomeView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace kol;

namespace {

// The welcome sheet over an app state kept in a temporary directory, driven by a clock that moves
// only when a test moves it. Links are collected in `opened` instead of reaching a browser. The
// two flags are separate ways of asking for still pages, so a test can set either one alone.
struct WelcomeRig {
    explicit WelcomeRig(bool reduced = false, bool animations = true)
        : state(setup())
    {
        WelcomeOptions options;
        options.clock = &clock;
        options.reduceMotion = [reduced] { return reduced; };
        options.animations = animations;
        options.openUrl = [this](const QUrl& url) { opened << url; };
        view = std::make_unique<WelcomeView>(state, nullptr, options);
        view->show();
    }
    // Called from the initialiser of `state`, before the constructor body runs, so it may use only
    // members declared above `state`. `dir` is the one it needs.
    AppStateSetup setup()
    {
        AppStateSetup s = test::setupIn(dir);
        s.launchContext = test::testLaunchContext;
        return s;
    }
    // The clock `seconds` later, as the frame timer would see it.
    void after(double seconds)
    {
        // Steps are relative and add up, unlike the absolute times of the splash rig. Rounding
        // gives the clock whole milliseconds: 0.016 becomes 16, and two steps of 0.125 make
        // exactly 250.
        clock.advance(std::llround(seconds * 1000));
        view->tick();
        // Layouts settle through posted events, as they would between two frames.
        QApplication::processEvents();
    }
    QPushButton* button(const char* name) const { return view->findChild<QPushButton*>(QString::fromLatin1(name)); }
    // Clicks the way a user would, so the button has to be visible. A failed assertion here
    // returns from this helper only: the failure is recorded and the calling test carries on.
    void click(const char* name)
    {
        QPushButton* b = button(name);
        ASSERT_TRUE(b && b->isVisible()) << name;
        QTest::mouseClick(b, Qt::LeftButton);
    }
    QString pageTitle() const
    {
        // The search starts at the current page, not at the whole view, so a title elsewhere in
        // the sheet is not taken for this one. With no page or no title the answer is an empty
        // string, which fails a comparison rather than crashing.
        auto* title = view->page() ? view->page()->findChild<QLabel*>(QStringLiteral("welcomeTitle")) : nullptr;
        return title ? title->text() : QString();
    }

    // The declaration order matters. `state` is built from `dir`, and `view` holds the clock's
    // address and is given `state`, so both must be built before the view and destroyed after it.
    QTemporaryDir dir;
    ManualClock clock;
    AppState state;
    std::unique_ptr<WelcomeView> view;
    QList<QUrl> opened;
};

} // namespace

// Step 0 is the thanks page, 1 to 3 are the feature pages and 4 is the choices page. `forward`
// keeps the direction of the last move that really happened: next then back goes 0, 1, 0 and
// leaves it false, while back on step 0 is refused and leaves it true.
TEST(WelcomeView, StepsOfTheNavigationRow)
{
    using C = WelcomeSteps::Control;
    const struct {
        const char* what;
        QList<C> controls;
        int step;
        bool forward;
    } cases[] = {
        {"opens on the thanks page", {}, 0, true},
        {"Passer from the thanks page", {C::skip}, 4, true},
        {"Passer from a feature page", {C::next, C::next, C::skip}, 4, true},
        {"Précédent from the first feature page", {C::next, C::back}, 0, false},
        {"no Précédent on the thanks page", {C::back}, 0, true},
        {"Continuer on the last feature page", {C::next, C::next, C::next, C::next}, 4, true},
        {"nothing moves on the choices page", {C::skip, C::next}, 4, true},
        {"nor back from the choices page", {C::skip, C::back}, 4, true},
    };
    for (const auto& c : cases) {
        // A new object for each case, since both the step and the direction carry over from one
        // control to the next.
        WelcomeSteps steps;
        for (C control : c.controls)
            steps.go(control);
        EXPECT_EQ(steps.step(), c.step) << c.what;
        EXPECT_EQ(steps.forward(), c.forward) << c.what;
    }
}

TEST(WelcomeView, PagesAndTheirNavigation)
{
    WelcomeRig rig;
    EXPECT_EQ(rig.view->size(), QSize(560, 680));
    const struct {
        QString title;
        bool back;
        QString forward;
    } pages[] = {
        {"Merci d'avoir téléchargé Kolvenmark", false, "Suivant"},
        {"Vos fichiers et votre terminal, côte à côte", true, "Suivant"},
        {"Vos serveurs sous contrôle", true, "Suivant"},
        {"Un terminal qui vous fait gagner du temps", true, "Continuer"},
    };
    // One sheet is walked through from start to end. The Return key at the bottom of the loop is
    // what brings up the page that the next round expects, so a key press that fails to move makes
    // the following rounds fail too.
    for (int step = 0; step < 4; ++step) {
        const auto& p = pages[step];
        // Far beyond the 0.25 s slide, so the checks and the screenshot see the page in its place.
        rig.after(3);
        EXPECT_EQ(rig.pageTitle(), p.title) << step;
        EXPECT_TRUE(rig.button("welcomeSkip")->isVisible()) << step;
        EXPECT_EQ(rig.button("welcomeBack")->isVisible(), p.back) << step;
        EXPECT_EQ(rig.button("welcomeForward")->text(), p.forward) << step;
        EXPECT_TRUE(rig.button("welcomeForward")->isDefault()) << step;
        EXPECT_EQ(rig.view->size(), QSize(560, 680)) << step;
        // The thanks page has no entry in the table of feature pages, hence the shift by one: step
        // 1 reads entry 0 and step 3 reads entry 2.
        if (step >= 1) {
            // Three rows of the page, in the table's order.
            const IntroPage& intro = WelcomeSteps::pages().at(step - 1);
            for (int i = 0; i < 3; ++i) {
                QWidget* row = rig.view->page()->findChild<QWidget*>(QStringLiteral("welcomeFeature%1").arg(i));
                ASSERT_TRUE(row) << step << i;
                QStringList texts;
                // All the labels of a row are gathered and the title is looked for among them, so
                // the test does not depend on which label comes first.
                for (QLabel* l : row->findChildren<QLabel*>())
                    texts << l->text();
                EXPECT_TRUE(texts.contains(intro.items.at(i).title)) << step << i;
            }
            // Rows are numbered from 0, so a missing number 3 means that there are no more than
            // three.
            EXPECT_FALSE(rig.view->page()->findChild<QWidget*>(QStringLiteral("welcomeFeature3")));
        }
        EXPECT_FALSE(test::saveScreenshot(rig.view.get(), QStringLiteral("welcome-page-%1").arg(step)).isEmpty());
        // Return goes forward, like the default button.
        QTest::keyClick(rig.view.get(), Qt::Key_Return);
    }
    rig.after(3);
    EXPECT_TRUE(rig.view->steps().onChoices());
    EXPECT_EQ(rig.pageTitle(), "Bienvenue dans Kolvenmark");
    // `isVisible` is also false when a parent is hidden, so this covers the buttons inside the row
    // as well.
    EXPECT_FALSE(rig.view->findChild<QWidget*>(QStringLiteral("welcomeNavigation"))->isVisible());
    EXPECT_FALSE(test::saveScreenshot(rig.view.get(), QStringLiteral("welcome-choices")).isEmpty());
    // Return on the choices page does nothing: no button there takes it.
    QTest::keyClick(rig.view.get(), Qt::Key_Return);
    EXPECT_TRUE(rig.view->isVisible());
    EXPECT_FALSE(rig.state.afterWelcome);
}

TEST(WelcomeView, PagesSlideByDirection)
{
    WelcomeRig rig;
    rig.after(1);
    rig.click("welcomeSkip");
    // Forward: the new page comes from the right, and is in place after 0.25 s.
    ASSERT_TRUE(rig.view->transitioning());
    // Read before the clock has moved since the click, so the offset is still the full 36 points.
    EXPECT_EQ(rig.view->enteringOffset(), QPointF(36, 0));
    // Half of the slide. Only a value strictly between the two ends is expected, which leaves the
    // shape of the curve free.
    rig.after(0.125);
    EXPECT_FALSE(test::saveScreenshot(rig.view.get(), QStringLiteral("welcome-sliding")).isEmpty());
    EXPECT_GT(rig.view->enteringOffset().x(), 0);
    EXPECT_LT(rig.view->enteringOffset().x(), 36);
    rig.after(0.125);
    EXPECT_FALSE(rig.view->transitioning());
    EXPECT_EQ(rig.view->enteringOffset(), QPointF(0, 0));

    WelcomeRig back;
    back.click("welcomeForward");
    // Lets the forward slide finish first, so that the offset read below belongs to the move back.
    // It is negative because the returning page comes in from the left.
    back.after(1);
    back.click("welcomeBack");
    EXPECT_EQ(back.view->steps().step(), 0);
    EXPECT_EQ(back.view->enteringOffset(), QPointF(-36, 0));
}

TEST(WelcomeView, EscapeClosesFromAnyPageAndStartsNothing)
{
    // Each step gets its own sheet, because Escape closes it for good. The forward clicks follow
    // one another without a tick, so for every step but 0 Escape arrives while a slide has only
    // just begun.
    for (int step = 0; step <= 4; ++step) {
        WelcomeRig rig;
        for (int i = 0; i < step; ++i)
            rig.click("welcomeForward");
        QTest::keyClick(rig.view.get(), Qt::Key_Escape);
        EXPECT_FALSE(rig.view->isVisible()) << step;
        EXPECT_EQ(rig.view->result(), QDialog::Rejected) << step;
        EXPECT_FALSE(rig.state.afterWelcome) << step;
    }
}

// The choice goes through three stages: the click closes the sheet and stores an action in
// `afterWelcome`, `runAfterWelcome` takes that action out, and the editor opens a little later.
// The checks between the stages hold them apart, so an editor opened too early fails the test.
TEST(WelcomeView, FirstChoiceRunsAfterTheSheetHasGone)
{
    WelcomeRig rig;
    rig.click("welcomeSkip");
    rig.after(2);
    auto* row = rig.view->findChild<QAbstractButton*>(QStringLiteral("choiceNewSession"));
    ASSERT_TRUE(row);
    // A click on the empty middle of the row counts, not only on its texts.
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() - 60, row->height() / 2));
    EXPECT_FALSE(rig.view->isVisible());
    ASSERT_TRUE(rig.state.afterWelcome);
    EXPECT_FALSE(rig.state.editor()) << "nothing opens while the sheet is up";

    rig.state.runAfterWelcome();
    EXPECT_FALSE(rig.state.afterWelcome);
    EXPECT_FALSE(rig.state.editor()) << "it waits for the sheet to go";
    // The manual clock plays no part in this delay, so the wait is in real time. The 5000 ms are
    // an upper limit; the wait ends as soon as the editor is there.
    ASSERT_TRUE(test::waitUntil([&] { return rig.state.editor().has_value(); }, 5000));
    EXPECT_TRUE(rig.state.editor()->isNew);
    EXPECT_EQ(rig.state.editor()->session.type, SessionType::ssh);
    EXPECT_EQ(rig.state.editor()->session.folder, QString());
    // Run once only.
    rig.state.setEditor(std::nullopt);
    rig.state.runAfterWelcome();
    // Real time again, so that an editor opened late by the second run has a chance to appear
    // before the check.
    QTest::qWait(450);
    EXPECT_FALSE(rig.state.editor());
}

TEST(WelcomeView, StartingEmptyAndTheLinks)
{
    WelcomeRig rig;
    rig.click("welcomeContribute");
    rig.click("welcomeAnnouncements");
    // Stops the test here if a link was not recorded, since `at` below must not be given an index
    // beyond the end of the list.
    ASSERT_EQ(rig.opened.size(), 2);
    EXPECT_EQ(rig.opened.at(0), FeedbackLinks::repository());
    EXPECT_EQ(rig.opened.at(1), FeedbackLinks::announcements());
    EXPECT_TRUE(rig.button("welcomeAnnouncements")->text().startsWith("Annonces sur "));
    // No developer named by this build: no credit row.
    EXPECT_FALSE(rig.view->findChild<QWidget*>(QStringLiteral("welcomeCredits")));

    rig.click("welcomeSkip");
    rig.after(2);
    rig.click("welcomeStartEmpty");
    EXPECT_FALSE(rig.view->isVisible());
    // Starting empty accepts the dialog, unlike Escape, yet it stores no action to run afterwards,
    // unlike the other choices.
    EXPECT_EQ(rig.view->result(), QDialog::Accepted);
    EXPECT_FALSE(rig.state.afterWelcome);
}

TEST(WelcomeView, ChoicesComeInStaggered)
{
    WelcomeRig rig;
    rig.click("welcomeSkip");
    // The index is the element's place in the stagger. A null entry is a place that takes its turn
    // in the delays but has no named widget checked here.
    const char* order[] = {nullptr, "choiceMobaXterm", "choiceTermius", "choiceNewSession", "choiceLocalTerminal",
                           nullptr, "welcomeStartEmpty"};
    // The delays start at 0.10 s and grow by 0.08 s for each place: place 4 gives 0.10 + 4 × 0.08
    // = 0.42. They are compared with a tolerance because such sums are not exact in floating
    // point.
    const double delays[] = {0.10, 0.18, 0.26, 0.34, 0.42, 0.50, 0.58};
    for (int i = 0; i < 7; ++i)
        EXPECT_NEAR(Entrance::staggerDelay(i), delays[i], 1e-9) << i;
    // Each row is held back (transparent, 14 points low) until its delay, then rises.
    for (int i = 1; i <= 6; ++i) {
        if (!order[i])
            continue;
        QWidget* w = rig.view->findChild<QWidget*>(QString::fromLatin1(order[i]));
        ASSERT_TRUE(w) << order[i];
        auto* effect = qobject_cast<EntranceEffect*>(w->graphicsEffect());
        ASSERT_TRUE(effect) << order[i];
        EXPECT_EQ(effect->opacity(), 0) << order[i];
        EXPECT_EQ(effect->offset(), QPointF(0, 14)) << order[i];
    }
    // The first row, at 0.18 s.
    QWidget* first = rig.view->findChild<QWidget*>(QStringLiteral("choiceMobaXterm"));
    // Use this pointer only while the entrance runs. The widget owns its effect and has none left
    // at the end, which is why the last check asks the widget again.
    auto* effect = qobject_cast<EntranceEffect*>(first->graphicsEffect());
    // Time counts from the click on skip, as the clock has not moved since. The steps reach 0.17
    // s, just short of the row's delay, then 0.20 s, just past it.
    rig.after(0.17);
    EXPECT_EQ(effect->opacity(), 0) << "0.18 s has not come yet";
    rig.after(0.03);
    EXPECT_GT(effect->opacity(), 0);
    EXPECT_LT(effect->offset().y(), 14);
    // Now at 0.33 s: the rows due at 0.18 s and 0.26 s have started and the one due at 0.34 s has
    // not, so the picture shows the stagger itself.
    rig.after(0.13);
    EXPECT_FALSE(test::saveScreenshot(rig.view.get(), QStringLiteral("welcome-choices-entering")).isEmpty());
    // Once everything has settled the widgets draw straight again.
    rig.after(2);
    EXPECT_TRUE(rig.view->entrance()->settled());
    EXPECT_FALSE(first->graphicsEffect());
}

// Painter warnings seen while the welcome paints, for the test below.
QStringList painterWarnings;

TEST(WelcomeView, EveryFrameOfAnEntrancePaintsWithoutPainterWarnings)
{
    // The logo keeps its shadow effect inside the entrance's effect: an element whose own entrance
    // ended before its neighbours' must not leave the two effects nested with nothing to draw.
    WelcomeRig rig;
    painterWarnings.clear();
    // Qt takes a plain function pointer here, so the lambda cannot capture anything and has to
    // write to a list outside the test. The handler serves the whole process, so the previous one
    // must be put back before the test ends.
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
        if (text.startsWith(QLatin1String("QPainter")))
            painterWarnings << text;
    });
    for (const char* control : {"welcomeForward", "welcomeSkip"}) {
        rig.click(control);
        // At 16 ms a frame, 150 frames make 2.4 s. The limit keeps an entrance that never settles
        // from looping forever; the check after the loop then reports it.
        for (int frame = 0; frame < 150 && !rig.view->entrance()->settled(); ++frame) {
            rig.after(0.016);
            // `repaint` draws at once, whereas `update` could merge several frames into one and
            // miss a warning that shows in a single frame.
            rig.view->repaint();
        }
        EXPECT_TRUE(rig.view->entrance()->settled()) << control;
    }
    qInstallMessageHandler(previous);
    EXPECT_TRUE(painterWarnings.isEmpty()) << painterWarnings.size() << " warnings, first: "
                                           << painterWarnings.value(0).toStdString();
}

TEST(WelcomeView, FeatureTilesMakeTheirMoveAndPlayAgainOnReturn)
{
    WelcomeRig rig;
    rig.click("welcomeForward");
    // Looked up afresh on each call, because changing page replaces the tile and a kept pointer
    // would refer to the old one.
    auto tile = [&] { return rig.view->page()->findChild<FeatureTile*>(); };
    ASSERT_TRUE(tile());
    EXPECT_EQ(tile()->effect(), IntroPage::Effect::bounce);
    // 0.64 s is just before the tile's move, due at 0.65 s, so the scale must be exactly 1. Once
    // the bounce is over it is compared with a tolerance, as a spring only comes close to its rest
    // value.
    rig.after(0.64);
    EXPECT_EQ(tile()->bounceScale(), 1);
    rig.after(0.1);
    EXPECT_LT(tile()->bounceScale(), 1) << "bouncing at 0.74 s";
    rig.after(2);
    EXPECT_NEAR(tile()->bounceScale(), 1, 1e-3);

    rig.click("welcomeForward");
    rig.click("welcomeForward");
    ASSERT_EQ(tile()->effect(), IntroPage::Effect::flip);
    rig.after(0.6);
    EXPECT_EQ(tile()->turn(), 0);
    rig.after(2);
    // The turn is in radians: a finished flip is half a turn.
    EXPECT_NEAR(tile()->turn(), M_PI, 1e-3);
    // Back and forth: a new page, its tile still again until its own 0.65 s have passed.
    rig.click("welcomeBack");
    rig.click("welcomeForward");
    EXPECT_EQ(tile()->turn(), 0);
    rig.after(3);
    EXPECT_NEAR(tile()->turn(), M_PI, 1e-3);
}

// Each case sets only one of the two switches, so either must be enough to still the pages.
TEST(WelcomeView, ReducedMotionOrNoAnimationsShowStillPages)
{
    const struct {
        const char* what;
        bool reduced;
        bool animations;
    } cases[] = {{"reduced motion", true, true}, {"animations off", false, false}};
    for (const auto& c : cases) {
        WelcomeRig rig(c.reduced, c.animations);
        for (int step = 0; step <= 4; ++step) {
            rig.after(0.3); // past the slide, before any entrance would be over
            EXPECT_TRUE(rig.view->entrance()->still()) << c.what << step;
            // Only entrance effects are ruled out. The cast gives null for an effect of another
            // kind, such as a shadow, which may stay.
            for (QWidget* w : rig.view->page()->findChildren<QWidget*>())
                EXPECT_FALSE(qobject_cast<EntranceEffect*>(w->graphicsEffect())) << c.what << step;
            // Not each page has a tile. Where there is one, two more seconds take it well past the
            // time its move would start.
            if (FeatureTile* tile = rig.view->page()->findChild<FeatureTile*>()) {
                rig.after(2);
                EXPECT_EQ(tile->turn(), 0) << c.what << step;
                EXPECT_EQ(tile->bounceScale(), 1) << c.what << step;
            }
            // The navigation row is hidden on the choices page, so a forward click there would
            // fail in the helper.
            if (step < 4)
                rig.click("welcomeForward");
        }
    }
}

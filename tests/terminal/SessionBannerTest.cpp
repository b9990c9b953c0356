// The banner's texts, tones, countdown and expiry, on a hand-moved clock.
#include "platform/Clock.h"
#include "terminal/SessionBanner.h"

#include <gtest/gtest.h>

using namespace kol;

namespace {

// Drives a banner on a clock that moves only when a test advances it, so countdowns and expiry are
// checked to the millisecond without waiting. A test puts up a message with a call such as `info`
// or `ended`, then reads it back with `state()` as stored or `current()` as worded for the present
// moment; `tick()` applies the passing of time. The clock is declared before the banner because
// the banner's function reads it, and members are destroyed in reverse order. Each test gets its
// own fixture, so no message carries over from one test to another.
struct BannerTest : ::testing::Test {
    ManualClock clock;
    SessionBanner banner{[this] { return clock.now(); }};
};

} // namespace

TEST_F(BannerTest, EndedTextDetailAndTone)
{
    struct Case {
        QString problem;
        bool problemIsError;
        std::optional<int> code;
        std::optional<QString> detail;
        bool error;
        QString text;
        QString expectedDetail;
        BannerTone tone;
    };
    // The tone turns to error by either of two routes: row five has it from `problemIsError`, the
    // last row from the `error` argument with no problem set. Row five also shows the joining, "X"
    // and "Y" giving "X Y". Code 0 is still printed, unlike an absent code, and a null detail
    // string adds nothing.
    const Case cases[] = {
        {{}, false, std::nullopt, std::nullopt, false, "Session terminée", {}, BannerTone::warning},
        {{}, false, 255, std::nullopt, false, "Session terminée (code 255)", {}, BannerTone::warning},
        {"Avis.", false, 1, std::nullopt, false, "Session terminée (code 1)", "Avis.", BannerTone::warning},
        {{}, false, std::nullopt, QStringLiteral("Reconnexion automatique annulée."), false, "Session terminée",
         "Reconnexion automatique annulée.", BannerTone::warning},
        {"X", true, -2, QStringLiteral("Y"), false, "Session terminée (code -2)", "X Y", BannerTone::error},
        {{}, false, 0, QString(), true, "Session terminée (code 0)", {}, BannerTone::error},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString() + " " + c.expectedDetail.toStdString());
        // One banner serves all the rows, so both problem fields are set again each time;
        // otherwise the "Avis." of row three would show in the rows after it.
        banner.problem = c.problem;
        banner.problemIsError = c.problemIsError;
        banner.ended(c.code, c.detail, c.error);
        ASSERT_TRUE(banner.state());
        EXPECT_EQ(banner.state()->kind, BannerKind::ended);
        EXPECT_EQ(banner.state()->text, c.text);
        EXPECT_EQ(banner.state()->detail, c.expectedDetail);
        EXPECT_EQ(banner.state()->tone, c.tone);
        // With neither time set, an ended message has nothing to count down to and nothing that
        // makes it go away.
        EXPECT_FALSE(banner.state()->retryAt || banner.state()->expiresAt);
    }
}

TEST_F(BannerTest, ErrorIsCarriedIntoTheCountdownAndTheEnd)
{
    banner.error(QStringLiteral("X"));
    EXPECT_EQ(banner.state()->tone, BannerTone::error);
    // The countdown takes the error's text as its detail but has its own warning tone. The error
    // is still remembered behind it: `ended` below gets `false` for its error argument and comes
    // out in the error tone all the same.
    banner.reconnecting(255, 1, 5, 3);
    EXPECT_EQ(banner.state()->detail, QStringLiteral("X"));
    EXPECT_EQ(banner.state()->tone, BannerTone::warning);
    banner.ended(255, std::nullopt, false);
    EXPECT_EQ(banner.state()->text, QStringLiteral("Session terminée (code 255)"));
    EXPECT_EQ(banner.state()->detail, QStringLiteral("X"));
    EXPECT_EQ(banner.state()->tone, BannerTone::error);
}

TEST_F(BannerTest, CountdownIsWordedFromTheTimeLeft)
{
    // Seconds are rounded up: 3.2 s left reads 4, then 2.2 s left after one second reads 3, and
    // exactly 0 left after 2.2 s more reads 0.
    banner.reconnecting(255, 2, 5, 3.2);
    EXPECT_EQ(banner.state()->text, QStringLiteral("Connexion perdue (code 255). Nouvelle tentative 2/5 dans 4 s."));
    // A copy, to compare with once `current()` has been read at several times.
    const BannerState stored = *banner.state();
    clock.advance(1000);
    EXPECT_EQ(banner.current()->text, QStringLiteral("Connexion perdue (code 255). Nouvelle tentative 2/5 dans 3 s."));
    clock.advance(2200);
    EXPECT_EQ(banner.current()->text, QStringLiteral("Connexion perdue (code 255). Nouvelle tentative 2/5 dans 0 s."));
    clock.advance(5000); // past the retry time: never a negative number
    EXPECT_EQ(banner.current()->text, QStringLiteral("Connexion perdue (code 255). Nouvelle tentative 2/5 dans 0 s."));
    EXPECT_EQ(*banner.state(), stored); // reading never changes the message
    EXPECT_EQ(banner.current()->retryAt, stored.retryAt);

    // A missing code is worded as "?", while a negative one is printed as it is.
    banner.reconnecting(std::nullopt, 1, 3, 0);
    EXPECT_EQ(banner.state()->text, QStringLiteral("Connexion perdue (code ?). Nouvelle tentative 1/3 dans 0 s."));
    banner.reconnecting(-1, 1, 3, 10);
    EXPECT_EQ(banner.code(), QStringLiteral("-1"));
    EXPECT_EQ(banner.state()->text, QStringLiteral("Connexion perdue (code -1). Nouvelle tentative 1/3 dans 10 s."));
}

TEST_F(BannerTest, TickExpiresInformationAndRedrawsCountdowns)
{
    int changes = 0;
    QObject::connect(&banner, &SessionBanner::changed, [&] { ++changes; });

    banner.info(QStringLiteral("Bonjour"));
    // Information lasts 12000 ms: it is still there at 11999, and the next millisecond removes it.
    // The tick after that has nothing left to expire and returns false.
    clock.advance(11999);
    EXPECT_FALSE(banner.tick());
    EXPECT_TRUE(banner.state());
    clock.advance(1);
    EXPECT_TRUE(banner.tick()); // exactly at the expiry
    EXPECT_FALSE(banner.state());
    EXPECT_FALSE(banner.tick());

    banner.reconnecting(255, 1, 5, 3);
    // Counted after `reconnecting`, so that only the signal sent by the tick is measured.
    const int before = changes;
    // True here means that the wording must be drawn again, not that the message went: the
    // countdown is still up afterwards.
    EXPECT_TRUE(banner.tick());
    EXPECT_EQ(changes, before + 1);
    EXPECT_TRUE(banner.state());

    banner.ended(1, std::nullopt, false);
    const BannerState ended = *banner.state();
    // Five times the life of an information message, to show that an ended one stays until
    // something replaces it.
    clock.advance(60000);
    EXPECT_FALSE(banner.tick());
    EXPECT_EQ(*banner.state(), ended);
}

TEST_F(BannerTest, DismissAndClearTouchOnlyTheirKind)
{
    // Puts up a message of the given kind through its public call; information is the default
    // branch.
    auto show = [&](BannerKind kind) {
        switch (kind) {
        case BannerKind::progress:
            banner.progress(QStringLiteral("Connexion à srv…"));
            break;
        case BannerKind::error:
            banner.error(QStringLiteral("E"));
            break;
        case BannerKind::reconnecting:
            banner.reconnecting(255, 1, 5, 3);
            break;
        case BannerKind::ended:
            banner.ended(1, std::nullopt, false);
            break;
        default:
            banner.info(QStringLiteral("I"));
        }
    };
    // Each message replaces the one before, so the four kinds that `dismiss` must leave alone can
    // be tried in a row on one banner.
    for (BannerKind kind : {BannerKind::progress, BannerKind::error, BannerKind::reconnecting, BannerKind::ended}) {
        show(kind);
        banner.dismiss();
        EXPECT_TRUE(banner.state());
    }
    show(BannerKind::info);
    banner.dismiss();
    EXPECT_FALSE(banner.state());

    show(BannerKind::error);
    // `clear` acts only when the kind it is given is the one showing, so a late end of progress
    // can't wipe out an error.
    banner.clear(BannerKind::progress);
    EXPECT_TRUE(banner.state());
    show(BannerKind::progress);
    EXPECT_EQ(banner.state()->tone, BannerTone::info);
    banner.clear(BannerKind::progress);
    EXPECT_FALSE(banner.state());
}

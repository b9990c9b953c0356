// What to offer, what to require and which floor is higher, on decoded feeds.
#include "updates/UpdateRules.h"

#include <gtest/gtest.h>

using namespace kol;

namespace {

// A fixed UTC instant stands in for the clock, so every offset below gives the same dates on each
// run.
const QDateTime today = QDateTime::fromString("2026-03-10T12:00:00Z", Qt::ISODate);

// By default the release was published a day before `today`. The page URL ends in the version
// exactly as written, so "1.4" and "1.4.0" get different URLs although they count as equal
// versions.
UpdateRelease release(const QString& version, int daysFromToday = -1, const QString& scheme = "https")
{
    UpdateRelease r;
    r.version = version;
    r.publishedAt = today.addDays(daysFromToday);
    r.url = scheme + "://example.invalid/releases/" + version;
    return r;
}

// Without a second argument the feed has no floor at all, which is a different case from a floor
// that cannot be read.
UpdateFeed feed(std::vector<UpdateRelease> releases, std::optional<QString> floor = std::nullopt)
{
    return UpdateFeed{std::move(releases), std::move(floor)};
}

// The offered version, or "" when up to date.
QString offered(const UpdateFeed& f, const QString& current, const QDateTime& now = today)
{
    // What comes back is the page URL rather than the version, which lets a row tell two equal
    // versions apart.
    const auto outcome = UpdateRules::outcome(f, current, now);
    return outcome.available ? outcome.available->url : QString();
}

} // namespace

TEST(UpdateRulesTest, OffersTheGreatestPublishedCandidate)
{
    // The later release is listed first: `releases[0]` is 1.3, due on 11 March at 12:00, and
    // `releases[1]` is 1.2, out since 9 March. At `today` only 1.2 counts; one day later 1.3 is
    // published to the second and wins.
    const UpdateFeed dated = feed({release("1.3", +1), release("1.2", -1)});
    const UpdateRelease firstOfEquals = release("1.4");
    const UpdateRelease secondOfEquals = release("1.4.0");
    const struct {
        const char* what;
        UpdateFeed feed;
        QString current;
        QDateTime now;
        QString expected;  // the offered release's page, "" for up to date
    } cases[] = {
        {"a future release waits for its date", dated, "1.0", today, dated.releases[1].url},
        {"and is offered from that day", dated, "1.0", today.addDays(1), dated.releases[0].url},
        {"published exactly now counts", feed({release("1.3", 0)}), "1.0", today, release("1.3", 0).url},
        {"an equal version is no candidate", feed({release("1.2.0")}), "1.2", today, ""},
        {"a release after its own prerelease", feed({release("1.2")}), "1.2-beta", today, release("1.2").url},
        {"an unreadable running version", feed({release("9.0")}), "dev", today, ""},
        {"an http page is never offered", feed({release("2.0", -1, "http")}), "1.0", today, ""},
        {"an unreadable release version", feed({release("2.x")}), "1.0", today, ""},
        {"equal versions keep feed order", feed({firstOfEquals, secondOfEquals}), "1.0", today, firstOfEquals.url},
        {"nothing published", feed({release("1.5", +3)}), "1.0", today, ""},
        {"empty feed", feed({}), "1.0", today, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(offered(c.feed, c.current, c.now), c.expected);
    }
}

TEST(UpdateRulesTest, RequiresAnUpdateAtOrBelowTheFloorWhenThereIsSomethingToInstall)
{
    // `requirement` is given no current time, so a release dated 30 days ahead can still be
    // required. With floor 1.2, the running versions 1.2 and 1.2-rc must update, while 1.2.1 need
    // not.
    const struct {
        const char* what;
        UpdateFeed feed;
        QString current;
        std::optional<QString> required;  // the version required
        // Rows that expect no requirement leave this out, as it is compared only when one is
        // returned.
        QString floor = {};               // its obsoleteUpTo
    } cases[] = {
        {"at the floor", feed({release("1.3")}, "1.2"), "1.2", "1.3", "1.2"},
        {"at the floor written longer", feed({release("1.3")}, "1.2.0"), "1.2", "1.3", "1.2.0"},
        {"above the floor", feed({release("1.3")}, "1.2"), "1.2.1", std::nullopt},
        {"a prerelease of the floor", feed({release("1.3")}, "1.2"), "1.2-rc", "1.3", "1.2"},
        {"no candidate", feed({release("1.3", -1, "http")}, "1.2"), "1.1", std::nullopt},
        {"spaces around the floor are kept", feed({release("1.3")}, " 1.2 "), "1.1", "1.3", " 1.2 "},
        {"an unreadable floor", feed({release("1.3")}, "latest"), "1.1", std::nullopt},
        {"no floor", feed({release("1.3")}), "1.1", std::nullopt},
        {"an unreadable running version", feed({release("1.3")}, "1.2"), "dev", std::nullopt},
        {"dates play no part", feed({release("1.3", +30)}, "1.2"), "1.0", "1.3", "1.2"},
        {"the greatest candidate", feed({release("1.3"), release("1.5"), release("1.4")}, "1.2"), "1.0", "1.5", "1.2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto required = UpdateRules::requirement(c.feed, c.current);
        // This has to be an ASSERT: it ends the test on a mismatch, so `*c.required` below is
        // never read from an empty optional.
        ASSERT_EQ(required.has_value(), c.required.has_value());
        if (required) {
            EXPECT_EQ(required->release.version, *c.required);
            // The floor comes back as the feed wrote it: "1.2.0" is not shortened and " 1.2 "
            // keeps its spaces.
            EXPECT_EQ(required->obsoleteUpTo, c.floor);
        }
    }
    // Among equal versions, the one listed first.
    UpdateRelease first = release("1.4"), second = release("1.4.0");
    // The whole release is compared, so returning `second` would fail on its version text and URL.
    EXPECT_EQ(UpdateRules::requirement(feed({first, second}, "1.2"), "1.0")->release, first);
}

TEST(UpdateRulesTest, TheHigherLimitIsTheStringGiven)
{
    using S = std::optional<QString>;
    // A limit that is absent or unreadable loses to a readable one, and two such limits give
    // nothing. On a tie the first argument is returned, so "1.5" against "1.5.0" gives "1.5".
    const struct {
        S first, second, expected;
    } cases[] = {
        {"1.5", "1.4", "1.5"},        {"1.4", "1.5", "1.5"},   {"1.5", "1.5.0", "1.5"},
        {std::nullopt, "1.0", "1.0"}, {"garbage", std::nullopt, std::nullopt},
        {"garbage", " 1.0 ", " 1.0 "}, {"2.0", "x", "2.0"},     {std::nullopt, std::nullopt, std::nullopt},
    };
    // The rows have no names, so a failure prints the pair itself, with "-" for an absent limit.
    for (const auto& c : cases)
        EXPECT_EQ(UpdateRules::higherLimit(c.first, c.second), c.expected)
            << c.first.value_or("-").toStdString() << " / " << c.second.value_or("-").toStdString();
}

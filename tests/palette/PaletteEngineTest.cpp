/*
 * Checks how the palette turns typed text and a catalogue into rows, at two levels. The rank calls
 * give one scored list, where the kind of match, last use, title and list order decide the place.
 * The sections calls go through the whole path: the text is read, each group is matched and cut to
 * its own limit, and the quick-connect and mosaic rows are added where the text and the sessions
 * allow them. The last test uses a list long enough to be split up and compares it with ranking
 * each item alone.
 */
#include "palette/PaletteEngine.h"

#include "PaletteTestHelpers.h"

#include <algorithm>

#include <gtest/gtest.h>

using namespace kol;
using namespace kol::test;

namespace {

// Keeps the order of the rows, so first() and last() of the result tell where a row was placed.
QStringList ids(const QList<PaletteRow>& rows)
{
    QStringList out;
    for (const PaletteRow& row : rows)
        out.append(row.item.id);
    return out;
}

QStringList titles(const QList<PaletteEngine::Ranked>& ranked)
{
    QStringList out;
    for (const auto& r : ranked)
        out.append(r.row.item.title);
    return out;
}

// Comparing the whole list of groups checks their order and also that no further section was
// added.
QList<PaletteGroup> groups(const QList<PaletteSection>& sections)
{
    QList<PaletteGroup> out;
    for (const PaletteSection& s : sections)
        out.append(s.group);
    return out;
}

} // namespace

TEST(PaletteEngineTest, RankingScoresTitleSubtitleAndKeywords)
{
    // The list order differs from the expected ranking on purpose: the best hit is third. "Base"
    // and "Nothing" hold the term nowhere and must drop out.
    const QList<PaletteItem> items = {
        sessionItem(QStringLiteral("Routeur"), QStringLiteral("ssh.lan"), false),
        sessionItem(QStringLiteral("Base"), QStringLiteral("db.lan"), false),
        sessionItem(QStringLiteral("ssh"), QStringLiteral("x.lan"), false),
        actionItem(QStringLiteral("k"), QStringLiteral("Tunnels"), {QStringLiteral("port ssh")}),
        sessionItem(QStringLiteral("Nothing"), QStringLiteral("n.lan"), false),
    };
    // A title hit scores 100 plus its fuzzy score, here 100 + 27. A hit in the subtitle is worth a
    // flat 20 and one in a keyword a flat 10; neither highlights anything, since highlights are
    // positions in the title.
    const QList<PaletteEngine::Ranked> ranked = PaletteEngine::rank(items, QStringLiteral("ssh"));
    ASSERT_EQ(ranked.size(), 3);
    EXPECT_EQ(ranked[0].row.item.title, QStringLiteral("ssh"));
    EXPECT_EQ(ranked[0].score, 127);
    EXPECT_EQ(ranked[0].row.highlight, (QList<int>{0, 1, 2}));
    EXPECT_EQ(ranked[1].row.item.title, QStringLiteral("Routeur"));
    EXPECT_EQ(ranked[1].score, 20);
    EXPECT_TRUE(ranked[1].row.highlight.isEmpty());
    EXPECT_EQ(ranked[2].row.item.title, QStringLiteral("Tunnels"));
    EXPECT_EQ(ranked[2].score, 10);
}

TEST(PaletteEngineTest, EqualScoresGoByLastUseThenTitleThenListOrder)
{
    // "web" starts each title and scores the same in all five, so the tie-breaks alone decide.
    // Dated items come first, newest leading. The undated ones go by title with numbers read as
    // numbers, which puts 9 before 10, and without regard to case, so "web 9" and "Web 9" tie and
    // keep their list order.
    const QList<PaletteItem> items = {
        sessionItem(QStringLiteral("web 10"), {}, true),
        sessionItem(QStringLiteral("web 9"), {}, true),
        sessionItem(QStringLiteral("Web 9"), {}, true),
        sessionItem(QStringLiteral("web 2"), {}, true, day(1)),
        sessionItem(QStringLiteral("web 3"), {}, true, day(2)),
    };
    EXPECT_EQ(titles(PaletteEngine::rank(items, QStringLiteral("web"))),
              (QStringList{"web 3", "web 2", "web 9", "Web 9", "web 10"}));
}

TEST(PaletteEngineTest, SectionsWithoutTerm)
{
    PaletteCatalog catalog;
    // More actions than either limit checked below, so the row counts show the limit and not the
    // size of the catalogue.
    catalog.actions = numberedActions(50);
    catalog.settings = paletteSettingsItems();
    // Never used sessions: only the actions.
    catalog.sessions = {sessionItem(QStringLiteral("a")), sessionItem(QStringLiteral("b"))};
    auto sections = PaletteEngine::sections(QString(), catalog);
    ASSERT_EQ(groups(sections), QList<PaletteGroup>{PaletteGroup::actions});
    EXPECT_EQ(sections[0].rows.size(), PaletteEngine::idleActions);

    // The days come out as 2, 3, 1, 2, 3, 1, 2 for s1 to s7. Newest first that is s2, s5, then s1,
    // s4, s7; s3 and s6, both of day 1, fall past the fifth and last recent row. The undated a and
    // b do not count as recent.
    for (int d = 1; d <= 7; ++d)
        catalog.sessions.append(sessionItem(QStringLiteral("s%1").arg(d), {}, true, day(d % 3 + 1)));
    sections = PaletteEngine::sections(QStringLiteral("  "), catalog);
    ASSERT_EQ(groups(sections), (QList<PaletteGroup>{PaletteGroup::sessions, PaletteGroup::actions}));
    QStringList recent;
    for (const PaletteRow& row : sections[0].rows)
        recent.append(row.item.title);
    // Newest first; equal dates keep catalogue order.
    EXPECT_EQ(recent, (QStringList{"s2", "s5", "s1", "s4", "s7"}));

    // The mark with no term lists actions alone, under a limit of its own, and leaves out the
    // recent sessions shown just before.
    sections = PaletteEngine::sections(QStringLiteral(" > "), catalog);
    ASSERT_EQ(groups(sections), QList<PaletteGroup>{PaletteGroup::actions});
    EXPECT_EQ(sections[0].rows.size(), PaletteEngine::allActions);
}

TEST(PaletteEngineTest, ActionsOnlyNeverOffersQuickConnectNorMosaic)
{
    PaletteCatalog catalog;
    catalog.sessions = {sessionItem(QStringLiteral("root web1")), sessionItem(QStringLiteral("root web2"))};
    catalog.actions = numberedActions(20);
    catalog.settings = paletteSettingsItems();
    // Without the mark this text would offer a quick connect. With it only actions are searched,
    // and when none matches there is no section at all, not an empty one.
    EXPECT_TRUE(PaletteEngine::sections(QStringLiteral(">root@10.0.0.5"), catalog).isEmpty());
    const auto sections = PaletteEngine::sections(QStringLiteral("> action"), catalog);
    ASSERT_EQ(groups(sections), QList<PaletteGroup>{PaletteGroup::actions});
    EXPECT_EQ(sections[0].rows.size(), PaletteEngine::actionsOnlyMatches);
}

TEST(PaletteEngineTest, QuickConnectRowGoesFirstOnlyWithAUser)
{
    PaletteCatalog catalog;
    catalog.sessions = {sessionItem(QStringLiteral("db.lan backup"), QStringLiteral("db.lan"))};
    // A bare host could also be a search, so the sessions it matches stay above the quick-connect
    // row. Naming a user makes the intent clear, and the row then goes first.
    auto sections = PaletteEngine::sections(QStringLiteral("db.lan"), catalog);
    ASSERT_FALSE(sections.isEmpty());
    EXPECT_EQ(ids(sections[0].rows).last(), QStringLiteral("quick"));
    EXPECT_EQ(sections[0].rows.last().item.title, QStringLiteral("ssh db.lan"));
    EXPECT_EQ(sections[0].rows.last().item.command, PaletteCommand::quickConnect(QStringLiteral("db.lan")));

    // The blanks around the text must not reach the command, which carries the trimmed address.
    sections = PaletteEngine::sections(QStringLiteral(" root@db.lan "), catalog);
    ASSERT_FALSE(sections.isEmpty());
    EXPECT_EQ(ids(sections[0].rows).first(), QStringLiteral("quick"));
    EXPECT_EQ(sections[0].rows.first().item.command.text, QStringLiteral("root@db.lan"));

    // A plain word that matches nothing does not become a host to connect to.
    EXPECT_TRUE(PaletteEngine::sections(QStringLiteral("zzz"), catalog).isEmpty());
}

TEST(PaletteEngineTest, MosaicRowCountsOnlyTerminalSessionsAndNeedsTwoCharacters)
{
    struct Case {
        int terminals;
        int others;
        const char* term;
        const char* title; // empty: no mosaic row
        int ids;
    };
    // Five terminal sessions exceed the four a mosaic opens, hence the title with "premières". In
    // the second case the four other sessions are not counted, which leaves 3. A single terminal
    // session is too few however many others match, and a term of one character gives no row even
    // with six.
    const Case cases[] = {
        {5, 0, "web", "Ouvrir les 4 premières sessions « web » en mosaïque", 4},
        {3, 4, "web", "Ouvrir les 3 sessions « web » en mosaïque", 3},
        {2, 0, " web ", "Ouvrir les 2 sessions « web » en mosaïque", 2},
        {1, 5, "web", "", 0},
        {6, 0, "w", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        PaletteCatalog catalog;
        // Non-terminal sessions rank above the terminal ones (shorter titles).
        for (int i = 0; i < c.others; ++i)
            catalog.sessions.append(sessionItem(QStringLiteral("web%1").arg(i), {}, false));
        for (int i = 0; i < c.terminals; ++i)
            catalog.sessions.append(sessionItem(QStringLiteral("web terminal %1").arg(i), {}, true));
        // An action titled "web" matches both terms, so the actions section exists even when no
        // mosaic row is expected, and there is a strong title match for the mosaic row to outrank.
        catalog.actions = {actionItem(QStringLiteral("w"), QStringLiteral("web"))};
        const auto sections = PaletteEngine::sections(QString::fromUtf8(c.term), catalog);
        // Points into sections, which stays alive and unchanged until the end of this round.
        const PaletteSection* actions = nullptr;
        for (const auto& s : sections)
            if (s.group == PaletteGroup::actions)
                actions = &s;
        ASSERT_TRUE(actions);
        const bool expected = *c.title != 0;
        const auto found = std::find_if(actions->rows.begin(), actions->rows.end(),
                                        [](const PaletteRow& r) { return r.item.id == QLatin1String("mosaic"); });
        ASSERT_EQ(found != actions->rows.end(), expected);
        // With no mosaic row, found is the end iterator and must not be dereferenced below.
        if (!expected)
            continue;
        EXPECT_EQ(found->item.title, QString::fromUtf8(c.title));
        EXPECT_EQ(found->item.command.ids.size(), c.ids);
        // Mosaic (1000) before an action matching at 100 + 27.
        EXPECT_EQ(actions->rows.first().item.id, QStringLiteral("mosaic"));
        // Every named session is a terminal one, even those not among the 8 session rows.
        for (const QUuid& id : found->item.command.ids) {
            // Traces each id of the command back to its catalogue entry, as the command itself
            // does not tell what kind of session it names.
            const auto session = std::find_if(catalog.sessions.begin(), catalog.sessions.end(),
                                              [&](const PaletteItem& i) { return i.command.id == id; });
            ASSERT_NE(session, catalog.sessions.end());
            EXPECT_TRUE(session->usesTerminal);
        }
    }
}

TEST(PaletteEngineTest, SectionLimitsWithATerm)
{
    PaletteCatalog catalog;
    // The sessions are not terminal ones, which keeps a mosaic row out of the actions, so the
    // counts below are those of matching entries alone. Each group holds 20 matches, more than its
    // limit.
    for (int i = 0; i < 20; ++i)
        catalog.sessions.append(sessionItem(QStringLiteral("node%1").arg(i), {}, false));
    for (int i = 0; i < 20; ++i)
        catalog.actions.append(actionItem(QStringLiteral("n%1").arg(i), QStringLiteral("node action %1").arg(i)));
    for (int i = 0; i < 20; ++i)
        catalog.settings.append(actionItem(QStringLiteral("s%1").arg(i), QStringLiteral("node page %1").arg(i)));
    const auto sections = PaletteEngine::sections(QStringLiteral("node"), catalog);
    ASSERT_EQ(sections.size(), 3);
    EXPECT_EQ(sections[0].rows.size(), PaletteEngine::sessionMatches);
    EXPECT_EQ(sections[1].rows.size(), PaletteEngine::actionMatches);
    EXPECT_EQ(sections[2].rows.size(), PaletteEngine::settingsMatches);
}

TEST(PaletteEngineTest, LowTitleScoresStillHighlightAndBeatSubtitles)
{
    // The x at index 23 of 37 characters scores -5, so the title hit is worth 100 - 5 = 95. Taken
    // without the 100 it would fall below the flat 20 of a subtitle.
    const QString far = QString(23, QLatin1Char('a')) + QLatin1Char('x') + QString(13, QLatin1Char('a'));
    // "box" has the term in its title and its subtitle but yields a single hit, the one for the
    // title.
    const QList<PaletteItem> items = {sessionItem(QStringLiteral("box"), QStringLiteral("x.lan"), false),
                                      sessionItem(far, {}, false),
                                      sessionItem(QStringLiteral("y"), QStringLiteral("x.lan"), false)};
    const auto ranked = PaletteEngine::rank(items, QStringLiteral("x"));
    ASSERT_EQ(ranked.size(), 3);
    EXPECT_EQ(ranked[1].row.item.title, far);
    EXPECT_EQ(ranked[1].score, 95);
    EXPECT_EQ(ranked[1].row.highlight, QList<int>{23});
    EXPECT_EQ(ranked[2].score, 20);
    EXPECT_TRUE(ranked[2].row.highlight.isEmpty());
}

// A list long enough to be searched in several parts side by side ranks exactly as each item
// searched on its own: no hit lost or doubled, the same scores, ties in list order.
TEST(PaletteEngineTest, LongListRanksLikeEachItemAlone)
{
    QList<PaletteItem> items;
    for (int i = 0; i < 40'000; ++i) {
        // Five digits with leading zeros make title order the same as list order, so the title
        // tie-break cannot disagree with the expected order built below.
        const QString title = QStringLiteral("node-%1").arg(i, 5, 10, QLatin1Char('0'));
        items.append(sessionItem(title, i % 7 == 0 ? QStringLiteral("e5.lan") : QStringLiteral("x.lan")));
    }
    const QString term = QStringLiteral("e5");
    const QList<PaletteEngine::Ranked> ranked = PaletteEngine::rank(items, term);
    QList<std::pair<int, int>> expected; // score, list index
    for (int i = 0; i < items.size(); ++i) {
        // A list of one item needs no splitting and no ordering, so its score serves as the
        // reference for that item.
        const QList<PaletteEngine::Ranked> alone = PaletteEngine::rank({items[i]}, term);
        if (!alone.isEmpty())
            expected.append({alone[0].score, i});
    }
    // Sorting by score alone is enough: the sessions have no date of last use, and the stable sort
    // keeps equal scores in list order.
    std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    // Guards against a comparison over too few hits. 13,756 of the numbers below 40,000 contain a
    // 5 and match by title; about a seventh of the others match by subtitle, which makes roughly
    // 17,500.
    ASSERT_GT(expected.size(), 15'000);
    // The sizes must agree before the loop uses the same index in both lists.
    ASSERT_EQ(ranked.size(), expected.size());
    for (qsizetype i = 0; i < ranked.size(); ++i) {
        ASSERT_EQ(ranked[i].row.item.id, items[expected[i].second].id) << i;
        ASSERT_EQ(ranked[i].score, expected[i].first) << i;
    }
}

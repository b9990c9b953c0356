/*
 * Pins the palette's text matching to exact numbers: which characters of a candidate a needle
 * lands on, what that scores, and which inputs are refused. Both sides are folded first, so case
 * and accents do not count, and the needle also loses its white space. Hand-worked examples fix
 * the scoring; random pairs then hold the quick forms to a plain table and a plain substring
 * search over the same folded texts. The last test covers the step before matching, where typed
 * text is split into an actions-only mark and a term.
 */
#include "palette/FuzzySearch.h"
#include "palette/PaletteEngine.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>

using namespace kol;

TEST(FuzzySearchTest, ScoresAndPositionsOfTheWorkedExamples)
{
    struct Case {
        const char* query;
        const char* text;
        int score;
        QList<int> positions;
    };
    // One x stands at index 23 and another at 36, in 37 characters. The expected position shows
    // that the earlier one wins here, and the expected -5 that a match can score below zero and
    // still be a match.
    const QString thirtySeven = QString(23, QLatin1Char('a')) + QLatin1Char('x') + QString(12, QLatin1Char('a'))
                                + QLatin1Char('x');
    ASSERT_EQ(thirtySeven.size(), 37);
    // The best placing wins, not the first found: "db" in "mydb db" takes 5 and 6, where a word
    // starts, over 2 and 3, while "ab" in "a_b ab" takes 0 and 2 over the unbroken pair at 4 and
    // 5. A run from the start of these short texts scores 13 for one letter, 20 for two and 27 for
    // three.
    const Case cases[] = {
        {"ssh", "ssh", 27, {0, 1, 2}},
        {"ssh", "SSH prod", 27, {0, 1, 2}},
        {"web", "serveur-web-01", 19, {8, 9, 10}},
        {"sw", "serveur-web-01", 18, {0, 8}},
        {"ab", "a_b ab", 21, {0, 2}},
        {"db", "mydb db", 13, {5, 6}},
        {"e", "Éditeur", 13, {0}},
        {"a b", "ab", 20, {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query + std::string(" in ") + c.text);
        const auto match = FuzzySearch::match(QString::fromUtf8(c.query), QString::fromUtf8(c.text));
        // Leaves the test on a missing match, before the empty optional would be dereferenced.
        ASSERT_TRUE(match);
        EXPECT_EQ(match->score, c.score);
        EXPECT_EQ(match->positions, c.positions);
    }
    const auto x = FuzzySearch::match(QStringLiteral("x"), thirtySeven);
    ASSERT_TRUE(x);
    EXPECT_EQ(x->score, -5);
    EXPECT_EQ(x->positions, QList<int>{23});
}

TEST(FuzzySearchTest, RefusesEmptyTooLongAndShorterCandidates)
{
    EXPECT_FALSE(FuzzySearch::match(QStringLiteral("abc"), QStringLiteral("ab")));
    EXPECT_FALSE(FuzzySearch::match(QString(), QStringLiteral("ab")));
    // Nothing is left of this needle once its white space is gone, so it counts as empty.
    EXPECT_FALSE(FuzzySearch::match(QStringLiteral(" \t "), QStringLiteral("ab")));
    // 64 characters is the longest needle accepted; one more is refused even against an identical
    // text.
    const QString long64 = QString(64, QLatin1Char('a'));
    EXPECT_TRUE(FuzzySearch::match(long64, long64));
    EXPECT_FALSE(FuzzySearch::match(long64 + QLatin1Char('a'), long64 + QLatin1Char('a')));
    // Only the first 200 characters are looked at; the length in the score stops at 200 too.
    const QString text = QString(200, QLatin1Char('a')) + QLatin1Char('z');
    EXPECT_FALSE(FuzzySearch::match(QStringLiteral("z"), text));
    EXPECT_EQ(FuzzySearch::match(QStringLiteral("a"), text)->score, 13 - 20);
}

TEST(FuzzySearchTest, PositionsCountUserPerceivedCharacters)
{
    // "e" + combining acute is one character; the flag is one character made of two code points.
    const QString text = QStringLiteral("e\u0301t\u00E9 \U0001F1EB\U0001F1F7 x");
    // Counted as the user sees them, the characters are é, t, é, space, flag, space, x: seven in
    // all, so e, e, x land on 0, 2 and 6. Counted in UTF-16 units the x would be at 10.
    const auto match = FuzzySearch::match(QStringLiteral("eex"), text);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->positions, (QList<int>{0, 2, 6}));
    EXPECT_EQ(FuzzySearch::fold(text).size(), 7u);
    EXPECT_TRUE(FuzzySearch::match(QStringLiteral("ETE"), QStringLiteral("été")));
    EXPECT_TRUE(FuzzySearch::match(QStringLiteral("strasse"), QStringLiteral("STRASSE")));
}

TEST(FuzzySearchTest, SubstringTestKeepsTheTextsWhiteSpace)
{
    EXPECT_FALSE(FuzzySearch::contains(QStringLiteral("mise jour"), QStringLiteral("mise à jour")));
    EXPECT_TRUE(FuzzySearch::contains(QStringLiteral("jour"), QStringLiteral("mise à jour")));
    // Folded, the text does begin with "mise a", but the needle has become "misea" and the text's
    // own space stands in the way.
    EXPECT_FALSE(FuzzySearch::contains(QStringLiteral("MISE A"), QStringLiteral("mise à jour")));
    EXPECT_FALSE(FuzzySearch::contains(QStringLiteral("sa"), QStringLiteral("mise à jour")));
    EXPECT_TRUE(FuzzySearch::contains(QStringLiteral("ÉCURI"), QStringLiteral("sécurité")));
    EXPECT_FALSE(FuzzySearch::contains(QStringLiteral("  "), QStringLiteral("  ")));
}

TEST(FuzzySearchTest, FastTableAgreesWithThePlainOne)
{
    // The fixed seed gives the same 4000 pairs on each run. Needles draw on the first three
    // characters of the alphabet, so they are never blank and often match; texts draw on all eight
    // and can be empty or shorter than the needle.
    QRandomGenerator random(40);
    const QString alphabet = QStringLiteral("ab-c d.e");
    for (int round = 0; round < 4000; ++round) {
        QString needle, haystack;
        const int m = 1 + int(random.bounded(6));
        const int n = int(random.bounded(60));
        for (int i = 0; i < m; ++i)
            needle += alphabet.at(random.bounded(3));
        for (int i = 0; i < n; ++i)
            haystack += alphabet.at(random.bounded(alphabet.size()));
        const auto folded = FuzzySearch::fold(haystack);
        const auto wanted = FuzzySearch::needle(needle);
        const auto reference = FuzzySearch::matchReference(wanted, folded);
        ASSERT_EQ(FuzzySearch::match(wanted, folded), reference) << needle.toStdString() << " in " << haystack.toStdString();
        // The score alone (its own short way for one character) and the substring test agree too.
        ASSERT_EQ(FuzzySearch::score(wanted, folded), reference ? std::optional<int>(reference->score) : std::nullopt)
            << needle.toStdString() << " in " << haystack.toStdString();
        ASSERT_EQ(FuzzySearch::matches(wanted, folded), reference.has_value())
            << needle.toStdString() << " in " << haystack.toStdString();
        ASSERT_EQ(FuzzySearch::contains(wanted, folded), folded.find(wanted) != FuzzySearch::Folded::npos)
            << needle.toStdString() << " in " << haystack.toStdString();
        // Runs from 0 to n + 1, so a search starting at the end of the text, or one place past it,
        // is compared too.
        const size_t from = random.bounded(n + 2);
        ASSERT_EQ(FuzzySearch::find(wanted, folded, from), folded.find(wanted, from))
            << needle.toStdString() << " in " << haystack.toStdString() << " from " << from;
    }
}

TEST(PaletteQueryTest, ReadsTheActionsOnlyMarkAndTheTerm)
{
    struct Case {
        const char* text;
        bool actionsOnly;
        const char* term;
    };
    // Spaces before the mark are skipped but a tab is not: with a tab in front, the > stays part
    // of the term. One mark is taken at most, so ">>x" looks for ">x" among the actions.
    const Case cases[] = {
        {"  > ssh ", true, "ssh"}, {">", true, ""},        {"a>b", false, "a>b"},
        {"\t>x", false, ">x"},     {" \t ", false, ""},    {">>x", true, ">x"},
        {"  web\t", false, "web"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const PaletteQuery query(QString::fromUtf8(c.text));
        EXPECT_EQ(query.actionsOnly, c.actionsOnly);
        EXPECT_EQ(query.term, QString::fromUtf8(c.term));
    }
}

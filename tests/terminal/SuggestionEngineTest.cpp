// Suggestions: the history score, path completion with shell escaping, built-in lines and ranking.
#include "terminal/autocomplete/SuggestionEngine.h"

#include <gtest/gtest.h>

using namespace kol;

namespace {

// Checks the engine's scoring, ranking, path completion and escaping with inputs passed in whole:
// history entries, folder candidates and the present time. Nothing depends on a real shell, folder
// or clock. `entry` and `context` build their times from this one fixed moment, so an age in days
// is exact, and `lines` reduces results to their text where source and score don't matter.
const QDateTime now = QDateTime(QDate(2026, 12, 16), QTime(12, 0), Qt::UTC);

// The age may be fractional, and a negative one puts the last use in the future: -3 gives `now`
// plus 259200000 ms.
HistoryEntry entry(const QString& command, qint64 count, double daysAgo)
{
    HistoryEntry e;
    e.command = command;
    e.count = count;
    e.lastUsed = now.addMSecs(-qint64(daysAgo * 86400000.0));
    return e;
}

// There is no previous command, and entries from `entry` name no host, so a score taken with both
// rests on count and age alone.
SuggestionContext context(QList<PathCandidate> candidates = {})
{
    return SuggestionContext{QStringLiteral("web01"), std::nullopt, now, std::move(candidates)};
}

QStringList lines(const QList<Suggestion>& suggestions)
{
    QStringList out;
    for (const Suggestion& s : suggestions)
        out << s.line;
    return out;
}

} // namespace

TEST(SuggestionEngine, HistoryScoresMatchTheWorkedValues)
{
    // The values fit log2(1 + count) + 2·exp(-days / 14): 7 uses 30 days ago give 3 + 0.2346. A
    // last use in the future counts as age zero, so -3 days scores 3, the same as today.
    const struct {
        qint64 count;
        double days;
        double score;
    } cases[] = {{1, 0, 3}, {3, 0, 4}, {1, 14, 1 + 2 / std::exp(1.0)}, {7, 30, 3.2346}, {1, -3, 3}};
    // The tolerance is this wide because 3.2346 is itself rounded to four places.
    for (const auto& c : cases)
        EXPECT_NEAR(SuggestionEngine::historyScore(entry(QStringLiteral("x"), c.count, c.days), context()), c.score, 1e-4)
            << c.count << " " << c.days;

    // The base is 3 for one use today; a use on the context's host and one after its previous
    // command add 5.5 together, making 8.5.
    HistoryEntry e = entry(QStringLiteral("x"), 1, 0);
    e.hosts.insert(QStringLiteral("web01"), 1);
    e.after.insert(QStringLiteral("cd /srv"), 1);
    SuggestionContext ctx = context();
    ctx.previousCommand = QStringLiteral("cd /srv");
    EXPECT_NEAR(SuggestionEngine::historyScore(e, ctx), 3 + 3 + 2.5, 1e-9);
}

TEST(SuggestionEngine, BuiltinsAndRanking)
{
    // The size and the entry at index 48 pin the list, so adding a built-in line means updating
    // the size, and the index too if it goes in before that entry.
    EXPECT_EQ(SuggestionEngine::builtins().size(), 74);
    EXPECT_EQ(SuggestionEngine::builtins().at(48), QStringLiteral("git commit -m \""));
    const QList<Suggestion> gitSt = SuggestionEngine::suggest(QStringLiteral("git st"), {}, context(), 6);
    ASSERT_EQ(gitSt.size(), 1);
    EXPECT_EQ(gitSt[0], (Suggestion{QStringLiteral("git status"), Suggestion::Source::builtin, 0.5}));
    EXPECT_EQ(lines(SuggestionEngine::suggest(QStringLiteral("ls -l"), {}, context(), 6)),
              (QStringList{QStringLiteral("ls -la"), QStringLiteral("ls -lah")}));
    EXPECT_TRUE(SuggestionEngine::suggest(QString(), {}, context(), 6).isEmpty());
    EXPECT_TRUE(SuggestionEngine::suggest(QStringLiteral("   "), {}, context(), 6).isEmpty());
    // A leading space stops suggestions even though the history holds a line that would continue
    // "ls".
    EXPECT_TRUE(SuggestionEngine::suggest(QStringLiteral(" ls"), {entry(QStringLiteral("ls -la"), 1, 0)}, context(), 6).isEmpty());
    EXPECT_TRUE(SuggestionEngine::suggest(QStringLiteral("git st"), {}, context(), 0).isEmpty());

    // A history line equal to the input is left out; a longer one beats the built-in lines.
    const QList<HistoryEntry> history = {entry(QStringLiteral("ls -l"), 5, 0), entry(QStringLiteral("ls -lah /srv"), 1, 0)};
    // "ls -l" with 5 uses would score about 4.58 and come first if it weren't equal to the input.
    // "ls -lah /srv" scores 3, against 0.5 for a built-in line.
    const QList<Suggestion> ranked = SuggestionEngine::suggest(QStringLiteral("ls -l"), history, context(), 6);
    EXPECT_EQ(lines(ranked), (QStringList{QStringLiteral("ls -lah /srv"), QStringLiteral("ls -la"), QStringLiteral("ls -lah")}));
    EXPECT_EQ(ranked[0].source, Suggestion::Source::history);
}

TEST(SuggestionEngine, AHistoryLineScoringFourStaysHistory)
{
    // Three uses today score log2(4) + 2 = 4. The folder's notes.txt completes to the same line,
    // so the two must merge into one suggestion, which keeps the history's source and score.
    const QList<HistoryEntry> history = {entry(QStringLiteral("cat notes.txt"), 3, 0)};
    const QList<Suggestion> s = SuggestionEngine::suggest(
        QStringLiteral("cat no"), history, context({{QStringLiteral("notes.txt"), false}}), 6);
    ASSERT_EQ(s.size(), 1);
    EXPECT_EQ(s[0].source, Suggestion::Source::history);
    EXPECT_DOUBLE_EQ(s[0].score, 4);
}

TEST(SuggestionEngine, PathCompletionTable)
{
    // The candidates are not in the order results are expected in: "cat D" must put Data.txt ahead
    // of the folders. The name with a line break must never be offered, and .bashrc only once the
    // dot is typed, which is why "cat b" finds nothing.
    const QList<PathCandidate> home = {{QStringLiteral("Desktop"), true},  {QStringLiteral("Documents"), true},
                                       {QStringLiteral("Data.txt"), false}, {QStringLiteral("notes.txt"), false},
                                       {QStringLiteral("run.sh"), false},   {QStringLiteral(".bashrc"), false},
                                       {QStringLiteral("my file (1).txt"), false},
                                       {QStringLiteral("bad\nname"), false}, {QStringLiteral("foo"), true}};
    // Whether a word is completed depends on the command before it: "cd" takes folders only, and
    // "echo" or a bare first word needs "./" in front. An open quote, an option, a path in another
    // folder or an empty word gives nothing. After "sudo" the next word may be a path or a command
    // with its own argument, but an option there ends completion.
    const struct {
        QString input;
        QStringList expected;
    } cases[] = {
        {QStringLiteral("cd "), {}},
        {QStringLiteral("cd D"), {QStringLiteral("cd Desktop/"), QStringLiteral("cd Documents/")}},
        {QStringLiteral("cat D"), {QStringLiteral("cat Data.txt"), QStringLiteral("cat Desktop/"), QStringLiteral("cat Documents/")}},
        {QStringLiteral("vim ./no"), {QStringLiteral("vim ./notes.txt")}},
        {QStringLiteral("./ru"), {QStringLiteral("./run.sh")}},
        {QStringLiteral("ru"), {}},
        {QStringLiteral("cat .b"), {QStringLiteral("cat .bashrc")}},
        {QStringLiteral("cat b"), {}},
        {QStringLiteral("cat my"), {QStringLiteral("cat my\\ file\\ \\(1\\).txt")}},
        {QStringLiteral("ls -"), {}},
        {QStringLiteral("cat 'my"), {}},
        {QStringLiteral("cat \"my"), {}},
        {QStringLiteral("vim /etc/ho"), {}},
        {QStringLiteral("sudo fo"), {QStringLiteral("sudo foo/")}},
        {QStringLiteral("sudo vim no"), {QStringLiteral("sudo vim notes.txt")}},
        {QStringLiteral("sudo -u admin fo"), {}},
        {QStringLiteral("echo no"), {}},
        {QStringLiteral("echo ./no"), {QStringLiteral("echo ./notes.txt")}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SuggestionEngine::pathSuggestions(c.input, home), c.expected) << c.input.toStdString();

    QList<PathCandidate> many;
    // Added from log19 down to log00, so getting log00 to log07 proves that sorting comes before
    // the cut to eight; cutting first would leave log12 to log19. The zero padding makes text
    // order equal number order.
    for (int i = 19; i >= 0; --i)
        many.append({QStringLiteral("log%1").arg(i, 2, 10, QLatin1Char('0')), false});
    const QStringList first8 = SuggestionEngine::pathSuggestions(QStringLiteral("cat log"), many);
    ASSERT_EQ(first8.size(), 8);
    EXPECT_EQ(first8.first(), QStringLiteral("cat log00"));
    EXPECT_EQ(first8.last(), QStringLiteral("cat log07"));
}

TEST(SuggestionEngine, EscapingAndPlainNames)
{
    // Every character before the final "a" gets one backslash, the space and the backslash
    // included.
    EXPECT_EQ(SuggestionEngine::escape(QStringLiteral(" !\"#$&'()*;<>?[\\]`{|}~a")),
              QStringLiteral("\\ \\!\\\"\\#\\$\\&\\'\\(\\)\\*\\;\\<\\>\\?\\[\\\\\\]\\`\\{\\|\\}\\~a"));
    EXPECT_TRUE(SuggestionEngine::isPlainName(QStringLiteral("été.txt")));
    EXPECT_FALSE(SuggestionEngine::isPlainName(QStringLiteral("a\tb")));
    // 0x85 and 0x7F are control characters above the usual range below 0x20, so a test for that
    // range alone would let them through; accented letters stay plain.
    EXPECT_FALSE(SuggestionEngine::isPlainName(QString(QChar(0x85))));
    EXPECT_FALSE(SuggestionEngine::isPlainName(QString(QChar(0x7F))));
}

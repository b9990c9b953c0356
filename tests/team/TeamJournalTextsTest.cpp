// The French texts of a shared folder's history: sentences with their bold runs, captions with the
// time and platform, ignored-entry lines, reading problems and the counts of what is shared.
#include "team/TeamJournalTexts.h"

#include <gtest/gtest.h>

using namespace kol;
using namespace kol::TeamJournalTexts;

namespace {

// Every argument has a default, so a case names only what it varies. Both names are filled unless
// a case clears them, which means payload("member-add") also carries "web-01" and its sentence
// must pick "Bruno" instead. Passing {} or std::nullopt clears a field. Time, seq and platform are
// left for the tests that need them.
TeamJournalPayload payload(const char* action, std::optional<QString> name = QStringLiteral("web-01"),
                           std::optional<QString> target = QStringLiteral("Bruno"),
                           std::optional<QString> role = std::nullopt)
{
    TeamJournalPayload p;
    p.action = QString::fromLatin1(action);
    p.name = std::move(name);
    p.targetName = std::move(target);
    p.role = std::move(role);
    return p;
}

// The author id is always "a0". Tests that look a writer up by id build their own entry.
TeamJournalEntry entry(const QString& authorName, TeamJournalPayload payload)
{
    return {QStringLiteral("a0"), authorName, std::move(payload)};
}

// The texts hold accents, hence UTF-8 here, while actions and issue details are plain ASCII keys
// read as Latin-1.
TextRun plain(const char* text) { return {QString::fromUtf8(text), false}; }
TextRun bold(const char* text) { return {QString::fromUtf8(text), true}; }

// The meaning of the detail depends on the code: for journalTruncated it is the writer's id, and
// for vanished it may be TeamIssue::putBack. Left empty, it gives the plain form of the sentence.
TeamIssue issue(TeamIssue::Code code, const char* detail = "")
{
    return {code, QStringLiteral("f.bin"), QString::fromLatin1(detail)};
}

} // namespace

TEST(TeamJournalTextsTest, SentencePerAction)
{
    const TextRun alice = plain("Alice");
    // Runs are compared one by one, so the split matters as much as the words: a role caption is
    // its own run after " : ", and joining the two would fail. The role "owner" reads as
    // "administrateur" with a sentence of its own, "admin" reads as "Membre", and a missing or
    // unknown role gives "?". A missing name or target becomes a bold "?". An action without a
    // sentence gives a single plain run, author included.
    const struct {
        TeamJournalPayload payload;
        QList<TextRun> runs;
    } cases[] = {
        {payload("folder-create"), {alice, plain(" a créé le dossier "), bold("web-01")}},
        {payload("connect"), {alice, plain(" s'est connecté à "), bold("web-01")}},
        {payload("reveal"), {alice, plain(" a révélé le mot de passe de "), bold("web-01")}},
        {payload("create"), {alice, plain(" a ajouté "), bold("web-01")}},
        {payload("update"), {alice, plain(" a modifié "), bold("web-01")}},
        {payload("delete"), {alice, plain(" a retiré "), bold("web-01")}},
        {payload("member-add"), {alice, plain(" a ajouté "), bold("Bruno"), plain(" au dossier")}},
        {payload("member-remove"), {alice, plain(" a retiré "), bold("Bruno"), plain(" du dossier")}},
        {payload("member-role", {}, QStringLiteral("Bruno"), QStringLiteral("owner")),
         {alice, plain(" a nommé "), bold("Bruno"), plain(" administrateur")}},
        {payload("member-role", {}, QStringLiteral("Bruno"), QStringLiteral("admin")),
         {alice, plain(" a changé le rôle de "), bold("Bruno"), plain(" : "), plain("Membre")}},
        {payload("member-role", {}, QStringLiteral("Bruno"), std::nullopt),
         {alice, plain(" a changé le rôle de "), bold("Bruno"), plain(" : "), plain("?")}},
        {payload("member-role", {}, QStringLiteral("Bruno"), QStringLiteral("chef")),
         {alice, plain(" a changé le rôle de "), bold("Bruno"), plain(" : "), plain("?")}},
        {payload("member-rights"), {alice, plain(" a changé les droits de "), bold("Bruno")}},
        {payload("rotate"), {alice, plain(" a changé la clé du dossier")}},
        {payload("leave"), {alice, plain(" a quitté le dossier")}},
        {payload("connect", std::nullopt), {alice, plain(" s'est connecté à "), bold("?")}},
        {payload("member-add", {}, std::nullopt), {alice, plain(" a ajouté "), bold("?"), plain(" au dossier")}},
        {payload("danse"), {plain("Alice · ?")}},
        {payload("unknown"), {plain("Alice · ?")}},
    };
    // The action is printed on failure because the cases share one assertion; the four member-role
    // rows print the same label.
    for (const auto& c : cases)
        EXPECT_EQ(sentence(entry(QStringLiteral("Alice"), c.payload)), c.runs) << c.payload.action.toStdString();
}

TEST(TeamJournalTextsTest, NamesAreNeverReadAsMarkup)
{
    // Asterisks and the stand-in characters inside names stay as they are, in their own runs.
    const QString item = QStringLiteral("**gras** \uE000\uE002");
    // The author gets such characters too, since that name travels in a plain run and the item's
    // in a bold one; neither may alter the other's formatting.
    const QString author = QStringLiteral("A**\uE001");
    EXPECT_EQ(sentence(entry(author, payload("update", item))),
              (QList<TextRun>{{author, false}, plain(" a modifié "), {item, true}}));
    // An empty author adds no empty run.
    EXPECT_EQ(sentence(entry(QString(), payload("leave"))), QList<TextRun>{plain(" a quitté le dossier")});
    // The plain form is the runs joined end to end, with no mark left where the bold was.
    EXPECT_EQ(plainText(sentence(entry(QStringLiteral("Alice"), payload("delete")))), QStringLiteral("Alice a retiré web-01"));
}

TEST(TeamJournalTextsTest, CaptionTimeAndPlatform)
{
    // The zone is passed in explicitly, so the expected times do not depend on the computer
    // running the test.
    const QTimeZone utc(QByteArrayLiteral("UTC"));
    // Only the time and the platform are set: the caption must need nothing else from the entry.
    const auto at = [](qint64 ms, std::optional<QString> platform) {
        TeamJournalPayload p;
        p.time = ms;
        p.platform = std::move(platform);
        return entry(QStringLiteral("Alice"), p);
    };
    // The 59 seconds show that the minute is cut, not rounded: 09:05:59 reads "09:05", never
    // "09:06".
    const qint64 morning = QDateTime(QDate(2026, 12, 17), QTime(9, 5, 59), Qt::UTC).toMSecsSinceEpoch();
    // Platform keys match by exact case, so "mac" gives "Mac" but "Mac" gives no platform, like
    // any unknown key. Times are held between 1970 and the end of 9999: -1 ms would be 31 December
    // 1969 at 23:59 and reads as 1 January 1970, while 10^16 ms, some 317,000 years on, reads as
    // the last minute of 9999. The two qint64 limits check that the clamping itself does not
    // overflow.
    const struct {
        qint64 ms;
        std::optional<QString> platform;
        const char* text;
    } cases[] = {
        {morning, std::nullopt, "17 déc. 2026 à 09:05"},
        {morning, QStringLiteral("mac"), "17 déc. 2026 à 09:05 · Mac"},
        {morning, QStringLiteral("windows"), "17 déc. 2026 à 09:05 · PC Windows"},
        {morning, QStringLiteral("linux"), "17 déc. 2026 à 09:05 · Linux"},
        {morning, QStringLiteral("Mac"), "17 déc. 2026 à 09:05"},
        {morning, QStringLiteral("amiga"), "17 déc. 2026 à 09:05"},
        {-1, std::nullopt, "1 janv. 1970 à 00:00"},
        {std::numeric_limits<qint64>::min(), std::nullopt, "1 janv. 1970 à 00:00"},
        {10'000'000'000'000'000, std::nullopt, "31 déc. 9999 à 23:59"},
        {std::numeric_limits<qint64>::max(), QStringLiteral("linux"), "31 déc. 9999 à 23:59 · Linux"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(caption(at(c.ms, c.platform), utc), QString::fromUtf8(c.text)) << c.ms;

    // The user's time zone: 22:30 UTC on 1 July is past midnight in Paris.
    const qint64 evening = QDateTime(QDate(2026, 7, 1), QTime(22, 30), Qt::UTC).toMSecsSinceEpoch();
    // Paris is at UTC+2 in summer, so 22:30 becomes 00:30 and the day must move to the 2nd along
    // with the hour.
    EXPECT_EQ(caption(at(evening, std::nullopt), QTimeZone(QByteArrayLiteral("Europe/Paris"))),
              QStringLiteral("2 juil. 2026 à 00:30"));
}

// Each input is "author#number" and stands for one ignored entry; the output has one line per
// author with the number of entries. The name "%2" would be replaced by the count if the sentence
// were filled by successive arg() calls, so it must come out untouched.
TEST(TeamJournalTextsTest, IgnoredAfterDeparture)
{
    const QString tail = QStringLiteral(" entrée(s) écrite(s) après son départ ignorée(s).");
    // The count is of entries, not taken from the numbers: Bruno#3 and Bruno#7 make 2. Lines
    // follow the order in which authors first appear, so Bruno stays ahead of Chloé although his
    // second entry comes last.
    EXPECT_EQ(ignoredAfterDepartureLines({QStringLiteral("Bruno#3"), QStringLiteral("Chloé#1"), QStringLiteral("Bruno#7")}),
              (QStringList{QStringLiteral("Journal de Bruno : 2") + tail, QStringLiteral("Journal de Chloé : 1") + tail}));
    // Only what follows the last "#" is cut; a text without "#" is a name.
    EXPECT_EQ(ignoredAfterDepartureLines({QStringLiteral("Jean#Paul#4"), QStringLiteral("sans dièse"),
                                          QStringLiteral("%2#1")}),
              (QStringList{QStringLiteral("Journal de Jean#Paul : 1") + tail,
                           QStringLiteral("Journal de sans dièse : 1") + tail, QStringLiteral("Journal de %2 : 1") + tail}));
    EXPECT_TRUE(ignoredAfterDepartureLines({}).isEmpty());
}

TEST(TeamJournalTextsTest, IgnoredAfterDepartureNamesTheMemberNotTheID)
{
    const QString tail = QStringLiteral(" entrée(s) écrite(s) après son départ ignorée(s).");
    // One person is a current member and the other a removed one, so the lookup has to go through
    // both lists. Grouping is still by id: the two entries of Bruno's id make a single line.
    TeamMembersBody head;
    TeamMember chloe;
    chloe.id = QStringLiteral("c0");
    chloe.name = QStringLiteral("Chloé");
    head.members = {chloe};
    TeamRemovedMember bruno;
    bruno.id = QStringLiteral("b247dc2dc0cf61581d520a0289a12efa");
    bruno.name = QStringLiteral("Bruno");
    head.removed = {bruno};
    // The reader gives the author's id; the line gives the name the folder knows them by, and an id
    // the folder does not know stays as it is.
    EXPECT_EQ(ignoredAfterDepartureLines({bruno.id + "#5", bruno.id + "#6", QStringLiteral("c0#2"),
                                          QStringLiteral("ffff#1")},
                                         head),
              (QStringList{QStringLiteral("Journal de Bruno : 2") + tail, QStringLiteral("Journal de Chloé : 1") + tail,
                           QStringLiteral("Journal de ffff : 1") + tail}));
}

TEST(TeamJournalTextsTest, ReadingProblems)
{
    TeamFolderState folder;
    TeamMember bruno;
    bruno.id = QStringLiteral("b0");
    bruno.name = QStringLiteral("Bruno");
    folder.head.members = {bruno};

    EXPECT_EQ(describe(issue(TeamIssue::Code::newerFormat), folder),
              QStringLiteral("Fichier d'une version plus récente de Kolvenmark : mettez l'application à jour."));
    EXPECT_EQ(describe(issue(TeamIssue::Code::journalTruncated, "b0"), folder),
              QStringLiteral("Journal de Bruno incomplet : des entrées ont disparu."));
    // An id found nowhere in the folder becomes "?" here, whereas the ignored-entry lines show the
    // id itself.
    EXPECT_EQ(describe(issue(TeamIssue::Code::journalTruncated, "gone"), folder),
              QStringLiteral("Journal de ? incomplet : des entrées ont disparu."));
    // Every code has its own sentence.
    QSet<QString> texts;
    // The loop relies on the codes running without gaps from 0 to leftBox as the last one. A code
    // added after leftBox would escape it, so move the bound with the enum.
    for (int code = 0; code <= int(TeamIssue::Code::leftBox); ++code)
        texts.insert(describe(issue(TeamIssue::Code(code)), folder));
    // The set drops duplicates, so two codes sharing a sentence would lower the count. A new code
    // needs this number raised.
    EXPECT_EQ(texts.size(), 16);
    EXPECT_TRUE(describe(issue(TeamIssue::Code::fork), folder).startsWith(QStringLiteral("Deux versions de la liste des membres")));
    EXPECT_FALSE(texts.contains(QString()));

    // Six problems is the most that is listed in full, with no closing line.
    folder.issues = QList<TeamIssue>(6, issue(TeamIssue::Code::vanished));
    EXPECT_EQ(issueLines(folder).size(), 6);
    folder.issues.append(issue(TeamIssue::Code::journalTruncated, "b0"));
    const QStringList lines = issueLines(folder);
    // An assertion that stops the test, because the indexes 5 and 6 below would be out of range on
    // a shorter list.
    ASSERT_EQ(lines.size(), 7);
    EXPECT_EQ(lines[5], QStringLiteral("Un fichier a disparu."));
    // The seventh line replaces the seventh problem: six are described in order and the rest is
    // only counted, so the truncated journal just appended is not named.
    EXPECT_EQ(lines[6], QStringLiteral("… et 1 autre"));
    folder.issues.append(issue(TeamIssue::Code::vanished));
    // With eight problems there are still seven lines, and the count of the hidden ones takes the
    // plural. value() yields an empty string if the line is absent, where an index would abort.
    EXPECT_EQ(issueLines(folder).value(6), QStringLiteral("… et 2 autres"));
}

TEST(TeamJournalTextsTest, CountsText)
{
    // A count of zero or below drops its part, and the separator appears only when both parts
    // remain. With nothing to show the result is std::nullopt, not an empty text. Singular and
    // plural are chosen for each count on its own, as in "3 sessions · 1 identifiant".
    const struct {
        int sessions, credentials;
        std::optional<QString> text;
    } cases[] = {
        {0, 0, std::nullopt},
        {1, 0, QStringLiteral("1 session")},
        {0, 2, QStringLiteral("2 identifiants")},
        {3, 1, QStringLiteral("3 sessions · 1 identifiant")},
        {-1, -5, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(countsText(c.sessions, c.credentials), c.text) << c.sessions << "/" << c.credentials;
}

TEST(TeamJournalTextsTest, SixtyNewestEntriesNewestFirst)
{
    QList<TeamJournalEntry> journal;
    // The journal is built oldest first, with one entry more than is shown: seq 1 is the one that
    // must fall out, leaving 61 down to 2.
    for (int seq = 1; seq <= 61; ++seq) {
        TeamJournalPayload p = payload("connect");
        p.seq = seq;
        journal.append(entry(QStringLiteral("Alice"), p));
    }
    const QList<TeamJournalEntry> shown = shownJournal(journal);
    ASSERT_EQ(shown.size(), 60);
    EXPECT_EQ(shown.first().payload.seq, 61);
    EXPECT_EQ(shown.last().payload.seq, 2);
    // Below the limit nothing is dropped, but the order is still reversed: 1, 2 becomes 2, 1.
    const QList<TeamJournalEntry> two = shownJournal(journal.first(2));
    ASSERT_EQ(two.size(), 2);
    EXPECT_EQ(two.first().payload.seq, 2);
    EXPECT_TRUE(shownJournal({}).isEmpty());
}

// A truncated journal is named after its writer, whoever they are now: a current member, one who
// left (as the member list keeps them), or one the folder knows only from their entries.
TEST(TeamJournalTextsTest, ATruncatedJournalNamesItsWriterEvenAfterTheyLeft)
{
    TeamFolderState folder;
    TeamMember chloe;
    chloe.id = QStringLiteral("c0");
    chloe.name = QStringLiteral("Chloé");
    folder.head.members = {chloe};
    TeamRemovedMember bruno;
    bruno.id = QStringLiteral("b0");
    bruno.name = QStringLiteral("Bruno");
    folder.head.removed = {bruno};
    // Denis is in neither member list; the name can come only from the author name stored in this
    // entry.
    TeamJournalEntry denis{QStringLiteral("d0"), QStringLiteral("Denis"), payload("connect")};
    folder.journal = {denis};
    // Each id is known from a single source, so every row exercises one lookup; "e0" is in none
    // and ends as "?".
    const struct {
        const char* writer;
        const char* name;
    } cases[] = {{"c0", "Chloé"}, {"b0", "Bruno"}, {"d0", "Denis"}, {"e0", "?"}};
    for (const auto& c : cases)
        EXPECT_EQ(describe(issue(TeamIssue::Code::journalTruncated, c.writer), folder),
                  QStringLiteral("Journal de %1 incomplet : des entrées ont disparu.").arg(QString::fromUtf8(c.name)))
            << c.writer;
}

// The banner over a folder's problems says what happened: files put back from this computer's
// copy are not ignored ones, and the administrator is not told to warn an administrator.
TEST(TeamJournalTextsTest, TheProblemsBannerSaysWhatHappenedToWhoReadsIt)
{
    const QString putBack = QStringLiteral("Un fichier effacé du relais a été remis en place depuis la copie de cet "
                                           "ordinateur.");
    const QString warn = QStringLiteral("prévenez un administrateur");
    TeamFolderState folder;
    // The reader's own role decides the closing advice, so it is set before the issues and changed
    // at the end with the same issues in place.
    folder.me.role = TeamRole::owner;
    // The third field, TeamIssue::putBack, is what separates a restored file from one that is
    // simply gone; the code is vanished in both cases.
    folder.issues = {TeamIssue{TeamIssue::Code::vanished, QStringLiteral("a.kolteam"), TeamIssue::putBack},
                     TeamIssue{TeamIssue::Code::vanished, QStringLiteral("b.kolteam"), TeamIssue::putBack}};
    EXPECT_EQ(issueLines(folder), (QStringList{putBack, putBack}));
    EXPECT_EQ(issuesTitle(folder), QStringLiteral("Kolvenmark a remis en place des fichiers de ce dossier :"));
    EXPECT_FALSE(issuesClosing(folder).contains(warn));
    // The stem "ignor" catches the word in any of its endings.
    EXPECT_FALSE(issuesClosing(folder).contains(QStringLiteral("ignor")));

    // One file not put back is enough to change the title and closing for the whole folder, even
    // with two restored ones beside it. Each line keeps its own wording.
    folder.issues.append(issue(TeamIssue::Code::vanished));
    EXPECT_EQ(issueLines(folder).last(), QStringLiteral("Un fichier a disparu."));
    EXPECT_EQ(issuesTitle(folder), QStringLiteral("Kolvenmark a ignoré des fichiers de ce dossier :"));
    EXPECT_TRUE(issuesClosing(folder).startsWith(QStringLiteral("Ils ne sont ni appliqués ni effacés.")));
    EXPECT_FALSE(issuesClosing(folder).contains(warn));
    // Only the role changes here, so the added advice to warn an administrator can come from
    // nothing else.
    folder.me.role = TeamRole::member;
    EXPECT_EQ(issuesClosing(folder), QStringLiteral("Ils ne sont ni appliqués ni effacés. Si vous ne reconnaissez pas "
                                                    "ce changement, prévenez un administrateur."));
}

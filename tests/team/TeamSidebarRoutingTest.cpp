// What the sidebar does with a team row's tag, which local team holds a folder, the remembered
// open rows and the "Déplacer vers" destinations of a shared session.
#include "team/TeamSidebarRouting.h"

#include <gtest/gtest.h>

using namespace kol;
using namespace kol::TeamSidebarRouting;

namespace {

// Written in lower case here while the tags carry it in upper case. Both texts parse to the same
// QUuid, so the comparisons below do not depend on case.
const QUuid kSession = QUuid::fromString(QStringLiteral("0a1b2c3d-0000-4000-8000-00000000000a"));

} // namespace

TEST(TeamSidebarRoutingTest, TagsWrittenParseBack)
{
    EXPECT_EQ(folderTag(QStringLiteral("ab12")), QStringLiteral("team:f:ab12"));
    EXPECT_EQ(sessionTag(QStringLiteral("ab12"), kSession),
              QStringLiteral("team:s:ab12:0A1B2C3D-0000-4000-8000-00000000000A"));
    // A path is taken whole, colons included.
    const QString sub = subfolderTag(QStringLiteral("ab12"), QStringLiteral("Prod:1/Web"));
    // The folder id ends at its colon and the rest is the path, so the colon in "Prod:1" does not
    // cut it. Splitting the tag at each colon would lose "1/Web".
    EXPECT_EQ(TeamTag::parse(sub), TeamTag::Kind(TeamTag::Subfolder{QStringLiteral("ab12"), QStringLiteral("Prod:1/Web")}));
    EXPECT_EQ(TeamTag::parse(sessionTag(QStringLiteral("ab12"), kSession)),
              TeamTag::Kind(TeamTag::SharedSession{QStringLiteral("ab12"), kSession}));
    EXPECT_EQ(folderOf(*TeamTag::parse(sub)), QStringLiteral("ab12"));
}

TEST(TeamSidebarRoutingTest, SelectAndActivate)
{
    using K = SelectChoice::Kind;
    // A tag with its id in lower case must still activate, even though sessionTag writes upper
    // case.
    const QString lower = QStringLiteral("team:s:ab:0a1b2c3d-0000-4000-8000-00000000000a");
    // A default SelectChoice means that selecting does nothing. A session row is quiet on select
    // and connects on activate; folder and subfolder rows are the reverse. A bad id, a prefix in
    // another case and a bare id without a prefix do neither.
    const struct {
        QString tag;
        SelectChoice select;
        bool connects;
    } cases[] = {
        {QStringLiteral("team:f:ab"), {K::refreshAndOpen, QStringLiteral("ab")}, false},
        // The empty folder id parses: it asks for the refresh and then matches no team.
        {QStringLiteral("team:f:"), {K::refreshAndOpen, QString()}, false},
        {QStringLiteral("team:d:ab:x/y"), {K::refresh, {}}, false},
        {lower, {}, true},
        {QStringLiteral("team:s:ab:nope"), {}, false},
        {QStringLiteral("Team:f:ab"), {}, false},
        {QStringLiteral("0A1B2C3D-0000-4000-8000-00000000000A"), {}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(select(c.tag), c.select) << c.tag.toStdString();
        EXPECT_EQ(activate(c.tag).has_value(), c.connects) << c.tag.toStdString();
    }
    EXPECT_EQ(activate(lower)->id, kSession);
    EXPECT_EQ(activate(lower)->folder, QStringLiteral("ab"));
}

TEST(TeamSidebarRoutingTest, FirstTeamHoldingAFolderWins)
{
    const QUuid one = QUuid::createUuid(), two = QUuid::createUuid();
    // "b2" is held by both teams, so the answer depends on the order of the list and must be the
    // first one.
    const QList<TeamFolders> teams = {{one, {QStringLiteral("a1"), QStringLiteral("b2")}},
                                      {two, {QStringLiteral("b2"), QStringLiteral("c3")}}};
    EXPECT_EQ(teamHolding(QStringLiteral("b2"), teams), one);
    EXPECT_EQ(teamHolding(QStringLiteral("c3"), teams), two);
    // An empty folder id finds no team, which is what makes the empty tag "team:f:" harmless after
    // its refresh.
    EXPECT_EQ(teamHolding(QString(), teams), std::nullopt);
    EXPECT_EQ(teamHolding(QStringLiteral("a1"), {}), std::nullopt);
}

TEST(TeamSidebarRoutingTest, OpenRowsText)
{
    // The open rows are one text with a key per line. It starts empty, and closing the last open
    // row must bring it back to exactly that.
    QString raw;
    raw = withExpanded(raw, QStringLiteral("b"), true);
    raw = withExpanded(raw, QStringLiteral("a"), true);
    // "b" was opened first, yet "a" comes first: the text is sorted on writing, so the same set
    // gives the same text.
    EXPECT_EQ(raw, QStringLiteral("a\nb"));
    EXPECT_TRUE(isExpanded(raw, QStringLiteral("a")));
    EXPECT_FALSE(isExpanded(raw, QStringLiteral("c")));
    // Opening twice keeps one line.
    EXPECT_EQ(withExpanded(raw, QStringLiteral("a"), true), QStringLiteral("a\nb"));
    raw = withExpanded(raw, QStringLiteral("a"), false);
    raw = withExpanded(raw, QStringLiteral("b"), false);
    EXPECT_EQ(raw, QString());

    // Empty lines read as nothing; a hand-edited text is written back sorted.
    EXPECT_EQ(expandedSet(QStringLiteral("\n\nz\n\na\n")), (QSet<QString>{QStringLiteral("z"), QStringLiteral("a")}));
    EXPECT_EQ(withExpanded(QStringLiteral("\nz\n\na\n"), QStringLiteral("m"), true), QStringLiteral("a\nm\nz"));
    EXPECT_TRUE(expandedSet(QString()).isEmpty());

    // Ascending by scalar value, not by UTF-16 unit: U+1F600 comes after U+FF21.
    const QString emoji = QStringLiteral("teamsub:f:\U0001F600");
    const QString wide = QStringLiteral("teamsub:f:\uFF21");
    // In UTF-16 the emoji starts with the unit D83D, which is below FF21, so a plain QString
    // comparison would put it before the wide letter. The set is given in the reverse of the
    // expected order.
    EXPECT_EQ(expandedText({emoji, wide, QStringLiteral("f")}), QStringLiteral("f\n") + wide + QLatin1Char('\n') + emoji);
}

TEST(TeamSidebarRoutingTest, MoveDestinationsDisableTheCurrentPlace)
{
    const QStringList paths = {QStringLiteral("Prod"), QStringLiteral("Prod/Web")};
    // The first destination is the shared folder itself: it carries the folder's title and an
    // empty path. The session is at the root here, so that entry is the disabled one.
    EXPECT_EQ(moveDestinations(QStringLiteral("Équipe IT"), paths, QString()),
              (QList<MoveDestination>{{QStringLiteral("Équipe IT"), QString(), false},
                                      {QStringLiteral("Prod"), QStringLiteral("Prod"), true},
                                      {QStringLiteral("Prod/Web"), QStringLiteral("Prod/Web"), true}}));
    // Only the exact path is disabled. "Prod" is the parent of "Prod/Web" and stays a valid
    // target, so a prefix comparison would be wrong.
    const auto inWeb = moveDestinations(QStringLiteral("Équipe IT"), paths, QStringLiteral("Prod/Web"));
    EXPECT_TRUE(inWeb[0].enabled);
    EXPECT_TRUE(inWeb[1].enabled);
    EXPECT_FALSE(inWeb[2].enabled);
}

// The sidebar's folder operations without prompts: expansion ids, the way a user leaves a folder,
// and texts dropped on a shared folder sorted into moves and shares, then taken or refused.
#include "team/TeamFolderActionRules.h"

#include "model/Json.h"

#include "TeamMemberFixtures.h"

#include <gtest/gtest.h>

using namespace kol;
using namespace kol::TeamFolderActionRules;

namespace {

const QUuid kShared = QUuid::fromString(QStringLiteral("11111111-0000-4000-8000-000000000001"));
const QUuid kOther = QUuid::fromString(QStringLiteral("22222222-0000-4000-8000-000000000002"));

Session personal(const char* id, const char* name)
{
    Session s;
    s.id = QUuid::fromString(QString::fromLatin1(id));
    s.name = QString::fromLatin1(name);
    return s;
}

TeamMember as(TeamRole role, std::optional<QStringList> rights = std::nullopt, const char* id = "me")
{
    return test::teamMember(QString::fromLatin1(id), QString(), role, std::move(rights));
}

QString kolteam(const char* folder, const QUuid& id)
{
    return QStringLiteral("kolteam:") + QString::fromLatin1(folder) + QLatin1Char(':') + json::uuidText(id);
}

} // namespace

TEST(TeamFolderActionRulesTest, OpeningIDs)
{
    EXPECT_EQ(openingID(QStringLiteral("f1"), QString()), QStringLiteral("f1"));
    EXPECT_EQ(openingID(QStringLiteral("f1"), QStringLiteral("Prod/Web")), QStringLiteral("teamsub:f1:Prod/Web"));
    // The same path in two folders opens independently.
    EXPECT_NE(openingID(QStringLiteral("f1"), QStringLiteral("Prod")), openingID(QStringLiteral("f2"), QStringLiteral("Prod")));
}

TEST(TeamFolderActionRulesTest, LeaveRoute)
{
    const TeamMember me = as(TeamRole::owner);
    const TeamMember other = as(TeamRole::member, QStringList{}, "b");
    const TeamMember secondOwner = as(TeamRole::owner, std::nullopt, "c");
    const auto route = [](const TeamMember& me, const QList<TeamMember>& members) {
        TeamFolderState folder;
        folder.me = me;
        folder.head.members = members;
        return leaveRoute(folder);
    };
    EXPECT_EQ(route(me, {me, other}), LeaveRoute::chooseHeir);
    EXPECT_EQ(route(me, {me}), LeaveRoute::deleteShared);
    // Two owners: the plain confirmation, whatever the other members.
    EXPECT_EQ(route(me, {me, secondOwner, other}), LeaveRoute::confirm);
    EXPECT_EQ(route(as(TeamRole::admin), {secondOwner, as(TeamRole::admin)}), LeaveRoute::confirm);
    EXPECT_EQ(route(as(TeamRole::connectHidden), {secondOwner, as(TeamRole::connectHidden)}), LeaveRoute::confirm);
}

TEST(TeamFolderActionRulesTest, DroppedTextsAreSorted)
{
    const QList<Session> store = {personal("aaaaaaaa-0000-4000-8000-00000000000a", "web"),
                                  personal("bbbbbbbb-0000-4000-8000-00000000000b", "db"),
                                  personal("aaaaaaaa-0000-4000-8000-00000000000a", "web bis")};
    const QStringList lines = {
        kolteam("f1", kShared),
        kolteam("f2", kOther),  // a shared session of another folder
        kolteam("f1", kOther) + QStringLiteral(":x"),
        QStringLiteral("kolteam:f1:pas-un-uuid"),
        QStringLiteral("kolteam::"),
        QStringLiteral("bbbbbbbb-0000-4000-8000-00000000000b"),
        QStringLiteral("AAAAAAAA-0000-4000-8000-00000000000A"),
        QStringLiteral("cccccccc-0000-4000-8000-00000000000c"),  // not in the store
        QStringLiteral("{bbbbbbbb-0000-4000-8000-00000000000b}"),
        QStringLiteral("n'importe quoi"),
    };
    const Dropped dropped = sortDrop(lines, QStringLiteral("f1"), store);
    EXPECT_EQ(dropped.move, QList<QUuid>{kShared});
    ASSERT_EQ(dropped.share.size(), 2);
    EXPECT_EQ(dropped.share[0].name, QStringLiteral("db"));
    EXPECT_EQ(dropped.share[1].name, QStringLiteral("web"));  // the store's first session with that id

    EXPECT_EQ(sortDrop({kolteam("f2", kShared)}, QStringLiteral("f1"), store), Dropped{});
}

TEST(TeamFolderActionRulesTest, DropVerdictFollowsRights)
{
    const Dropped move{{kShared}, {}};
    const Dropped share{{}, {personal("aaaaaaaa-0000-4000-8000-00000000000a", "web")}};
    const Dropped both{move.move, share.share};
    using V = DropVerdict;
    const struct {
        const char* what;
        Dropped dropped;
        TeamMember me;
        V expected;
    } cases[] = {
        {"nothing usable", {}, as(TeamRole::owner), V::refused},
        {"move with edit", move, as(TeamRole::member, QStringList{"edit"}), V::accepted},
        {"move without edit", move, as(TeamRole::member, QStringList{"create", "delete"}), V::readOnly},
        {"share with create", share, as(TeamRole::member, QStringList{"create"}), V::accepted},
        {"share without create", share, as(TeamRole::member, QStringList{"edit"}), V::readOnly},
        {"both with both", both, as(TeamRole::admin), V::accepted},
        {"both without edit", both, as(TeamRole::member, QStringList{"create"}), V::readOnly},
        {"connect role", share, as(TeamRole::connect), V::readOnly},
    };
    for (const auto& c : cases)
        EXPECT_EQ(verdict(c.dropped, c.me), c.expected) << c.what;
}

TEST(TeamFolderActionRulesTest, ShareQuestion)
{
    EXPECT_EQ(shareQuestion(1, QString(), QStringLiteral("Équipe IT")), QStringLiteral("Partager dans « Équipe IT » ?"));
    EXPECT_EQ(shareQuestion(3, QStringLiteral("Prod/Web"), QStringLiteral("Équipe IT")),
              QStringLiteral("Partager 3 sessions dans « Web » ?"));
    // A place named like a placeholder is shown as it is.
    EXPECT_EQ(shareQuestion(2, QStringLiteral("%1%2"), QString()), QStringLiteral("Partager 2 sessions dans « %1%2 » ?"));
}

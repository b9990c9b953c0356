// The members of a shared folder: their one display order, the avatar colour of an id, and the
// actions each user may take on each member.
#include "team/TeamFolderMembers.h"

#include "TeamMemberFixtures.h"

#include <gtest/gtest.h>

using namespace kol;
using namespace kol::TeamFolderMembers;

namespace {

// Rights left out stay nullopt, which is not the same as an empty list: the first gives no
// explicit list at all, the second gives one that grants nothing.
TeamMember member(const char* id, const QString& name, TeamRole role, std::optional<QStringList> rights = std::nullopt)
{
    return test::teamMember(QString::fromLatin1(id), name, role, std::move(rights));
}

// Keeps only the ids, in order, for a short comparison. Members that share an id cannot be told
// apart in the result, so such a case needs a check on another field.
QStringList ids(const QList<TeamMember>& members)
{
    QStringList list;
    for (const TeamMember& m : members)
        list.append(m.id);
    return list;
}

} // namespace

TEST(TeamFolderMembersTest, DisplayOrder)
{
    const TeamMember bob = member("01", QStringLiteral("bob"), TeamRole::member);
    const TeamMember alice = member("02", QStringLiteral("Alice"), TeamRole::admin);
    const TeamMember carol = member("03", QStringLiteral("carol"), TeamRole::owner);
    // Carol leads because she is an owner, though her name comes last of the three; the others
    // follow by name.
    EXPECT_EQ(ids(sorted({bob, alice, carol})), (QStringList{"03", "02", "01"}));

    // Same name apart from case: by id, whatever the input order.
    const TeamMember upper = member("b2", QStringLiteral("Marc"), TeamRole::member);
    const TeamMember lower = member("a1", QStringLiteral("marc"), TeamRole::member);
    // Once case is ignored the names tie, and "a1" precedes "b2". Trying both input orders shows
    // that the id decides and not the position.
    EXPECT_EQ(ids(sorted({upper, lower})), (QStringList{"a1", "b2"}));
    EXPECT_EQ(ids(sorted({lower, upper})), (QStringList{"a1", "b2"}));

    // Scalar values, no locale: "é" comes after "z"; a decomposed "é" equals the composed one, so
    // the ids decide.
    const TeamMember emile = member("e2", QStringLiteral("\u00C9mile"), TeamRole::member);
    const TeamMember emileDecomposed = member("e1", QStringLiteral("e\u0301mile"), TeamRole::member);
    const TeamMember zoe = member("z1", QStringLiteral("zoé"), TeamRole::member);
    // É folds to é, U+00E9, which is above z at U+007A, so "zoé" comes first. The two spellings of
    // "émile" then tie, and "e1" precedes "e2".
    EXPECT_EQ(ids(sorted({emile, zoe, emileDecomposed})), (QStringList{"z1", "e1", "e2"}));

    // Two owners come first, each group by name; equal entries keep their order.
    const TeamMember owner2 = member("04", QStringLiteral("Abel"), TeamRole::owner);
    const TeamMember twin = member("01", QStringLiteral("bob"), TeamRole::connect);
    // Abel and carol form the owner group, then come Alice and the two entries that share both the
    // name "bob" and the id "01".
    EXPECT_EQ(ids(sorted({bob, carol, twin, alice, owner2})), (QStringList{"04", "03", "02", "01", "01"}));
    // Nothing but input order separates bob from his twin, so the sort has to be stable: bob, the
    // one with the member role, was given first and must sit at index 3.
    EXPECT_EQ(sorted({bob, carol, twin, alice, owner2})[3].role, TeamRole::member);
}

TEST(TeamFolderMembersTest, AvatarColourAndLetter)
{
    // These pairs pin the colour of an id. "Zoé" ends in the UTF-8 bytes C3 A9, that is 195 and
    // 169; read as signed char they would be -61 and -87 and could lead to another colour.
    // Changing the computation would recolour members already on display.
    const struct {
        QString id;
        AvatarColor colour;
    } cases[] = {
        {QStringLiteral("abc"), AvatarColor::pink},
        {QString(), AvatarColor::green},
        {QStringLiteral("a"), AvatarColor::indigo},
        {QStringLiteral("c"), AvatarColor::blue},
        // Bytes above 127 count as unsigned; a long id wraps modulo 65536.
        {QStringLiteral("Zoe"), AvatarColor::orange},
        {QStringLiteral("Zoé"), AvatarColor::pink},
        {QStringLiteral("0123456789abcdef0123456789abcdef"), AvatarColor::orange},
    };
    for (const auto& c : cases)
        EXPECT_EQ(avatarColor(c.id), c.colour) << c.id.toStdString();
    EXPECT_EQ(avatarLetter(QStringLiteral("émile")), QStringLiteral("É"));
    // The letter is two code units here, e and a combining accent. Taking only the first unit
    // would give a bare "E".
    EXPECT_EQ(avatarLetter(QStringLiteral("e\u0301mile")), QStringLiteral("E\u0301"));
    EXPECT_EQ(avatarLetter(QString()), QString());
}

TEST(TeamFolderMembersTest, ActionsPerRole)
{
    // Wraps the keys in an optional that is always set, so R({}) means an explicit empty list and
    // not nullopt.
    const auto R = [](std::initializer_list<const char*> keys) { return std::optional<QStringList>(test::rights(keys)); };
    const TeamMember owner = member("o1", QStringLiteral("Olga"), TeamRole::owner);
    const TeamMember owner2 = member("o2", QStringLiteral("Oscar"), TeamRole::owner);
    const TeamMember admin = member("a1", QStringLiteral("Ana"), TeamRole::admin);
    const TeamMember plain = member("m1", QStringLiteral("Max"), TeamRole::member, R({"connect", "edit"}));
    const TeamMember connect = member("c1", QStringLiteral("Cy"), TeamRole::connect);
    const TeamMember hidden = member("h1", QStringLiteral("Hugo"), TeamRole::connectHidden);
    const TeamMember rightsHolder = member("r1", QStringLiteral("Rita"), TeamRole::member, R({"rights"}));
    const TeamMember remover = member("r2", QStringLiteral("Rémi"), TeamRole::member, R({"remove", "create"}));
    const TeamMember departed = member("d1", QStringLiteral("Dan"), TeamRole::member, R({}));
    // The departed member is in neither list, and owner2 only in the second. Membership of the
    // target and the number of owners are thus read from the folder, not from the member passed
    // in.
    const QList<TeamMember> soleOwner = {owner, admin, plain, connect, hidden, rightsHolder, remover};
    const QList<TeamMember> twoOwners = soleOwner + QList<TeamMember>{owner2};

    using A = MemberActions;
    // An expected value of {} means no action at all. The last flag is true only for an owner
    // acting on himself while another owner remains; a sole owner gets nothing. The rights holder
    // and the remover each gain one action on a plain member, and neither gains any on an owner.
    const struct {
        const char* what;
        TeamMember me, target;
        QList<TeamMember> members;
        A expected;
    } cases[] = {
        {"owner on a member", owner, plain, soleOwner, {true, true, true, false}},
        {"owner on an admin", owner, admin, soleOwner, {true, true, true, false}},
        {"owner on another owner", owner, owner2, twoOwners, {false, false, true, false}},
        {"sole owner on self", owner, owner, soleOwner, {}},
        {"one of two owners on self", owner, owner, twoOwners, {false, false, false, true}},
        {"owner on someone who left", owner, departed, soleOwner, {true, true, false, false}},
        {"admin on a connect member", admin, connect, soleOwner, {false, false, true, false}},
        {"admin on a hidden-connect member", admin, hidden, soleOwner, {false, false, true, false}},
        {"admin on a member", admin, plain, soleOwner, {}},
        {"admin on self", admin, admin, soleOwner, {}},
        {"member with rights on a member", rightsHolder, plain, soleOwner, {false, true, false, false}},
        {"member with rights on an owner", rightsHolder, owner, soleOwner, {}},
        {"member with remove and create", remover, plain, soleOwner, {false, false, true, false}},
        {"member with remove and create on an owner", remover, owner, soleOwner, {}},
        {"member without rights", plain, connect, soleOwner, {}},
        {"connect role", connect, hidden, soleOwner, {}},
        {"hidden-connect role", hidden, connect, soleOwner, {}},
    };
    for (const auto& c : cases) {
        TeamFolderState folder;
        folder.me = c.me;
        folder.head.members = c.members;
        const A got = A::of(c.target, folder);
        EXPECT_EQ(got, c.expected) << c.what;
        // any() has to agree with a comparison against the default value, so an action added to
        // the struct must be counted in both.
        EXPECT_EQ(got.any(), c.expected != A{}) << c.what;
    }
}

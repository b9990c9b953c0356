// The team part of the sidebar without widgets: the members of a team across its folders, the
// header and menu texts, revoked and empty-team rows, join requests over time and the folder icon.
#include "team/TeamSidebarSectionRules.h"

#include "TeamMemberFixtures.h"

#include <gtest/gtest.h>

using namespace kol;
using namespace kol::TeamSidebarSectionRules;

namespace {

// Ids are plain ASCII, but names such as "Zoé" are UTF-8 in the source and need fromUtf8. Leaving
// out the rights leaves them unset, which is not the same as an empty list.
TeamMember member(const char* id, const char* name, TeamRole role, std::optional<QStringList> rights = std::nullopt)
{
    return test::teamMember(QString::fromLatin1(id), QString::fromUtf8(name), role, std::move(rights));
}

// Leaves the ids out of the text, so two entries for one person would show as an extra line in the
// comparison.
QStringList namesAndRoles(const QList<TeamMember>& members)
{
    QStringList list;
    for (const TeamMember& m : members)
        list.append(m.name + QLatin1Char('/') + toString(m.role));
    return list;
}

} // namespace

TEST(TeamSidebarSectionRulesTest, MembersOfATeamKeepTheHighestRole)
{
    TeamFolderState first, second;
    first.head.members = {member("02", "bob", TeamRole::member), member("01", "Zoé", TeamRole::owner),
                          member("03", "Alice", TeamRole::connect)};
    // People are matched by id, not by name. "02" rises from member to owner across the folders,
    // "04" rises from connectHidden to admin within a single one, and "03" has the same role in
    // both under two names, so which name stays depends on the folder read first.
    second.head.members = {member("02", "bob", TeamRole::owner), member("03", "Alice (2)", TeamRole::connect),
                           member("04", "carl", TeamRole::connectHidden), member("04", "carl", TeamRole::admin)};
    // Owners first (each group by name); on an equal role the first one seen stays.
    EXPECT_EQ(namesAndRoles(members({first, second})),
              (QStringList{"bob/owner", "Zoé/owner", "Alice/connect", "carl/admin"}));
    // Only Alice's name changes with the order of the folders. After the owners, names alone
    // decide: "Alice" with connect comes before "carl" with admin.
    EXPECT_EQ(namesAndRoles(members({second, first})),
              (QStringList{"bob/owner", "Zoé/owner", "Alice (2)/connect", "carl/admin"}));
    EXPECT_TRUE(members({}).isEmpty());
}

TEST(TeamSidebarSectionRulesTest, HeaderAndMenuTexts)
{
    EXPECT_EQ(memberCount(1), QStringLiteral("1 membre"));
    EXPECT_EQ(memberCount(3), QStringLiteral("3 membres"));
    // With no member known the help falls back to a general text instead of announcing a count of
    // zero.
    EXPECT_EQ(menuHelp(0), QStringLiteral("Options de l'équipe"));
    EXPECT_EQ(menuHelp(2), QStringLiteral("2 membres"));
    // The team's own name is preferred; the second argument stands in only when there is none.
    EXPECT_EQ(headerTitle(std::nullopt, QStringLiteral("Support")), QStringLiteral("Équipe · Support"));
    EXPECT_EQ(headerTitle(QStringLiteral("Mon équipe"), QStringLiteral("Support")), QStringLiteral("Équipe · Mon équipe"));

    const TeamMember admin = member("0a", "Ana", TeamRole::admin);
    // The role words are not the names of the enum: an admin reads "Membre" and an owner reads
    // "Administrateur". "(vous)" is added when the member's id equals the second argument.
    EXPECT_EQ(memberEntry(admin, QStringLiteral("0a")), QStringLiteral("Ana (vous) · Membre"));
    EXPECT_EQ(memberEntry(member("0b", "Bo", TeamRole::owner), QStringLiteral("0a")),
              QStringLiteral("Bo · Administrateur"));

    // Sets just the two things canInvite is tested on: whether the folder's owner is confirmed and
    // who is looking.
    const auto invites = [](bool ownerConfirmed, const TeamMember& me) {
        TeamFolderState folder;
        folder.ownerConfirmed = ownerConfirmed;
        folder.me = me;
        return canInvite(folder);
    };
    EXPECT_TRUE(invites(true, member("0a", "A", TeamRole::owner)));
    // An unconfirmed owner blocks invitations even for someone whose own role is owner.
    EXPECT_FALSE(invites(false, member("0a", "A", TeamRole::owner)));
    // The admin role's rights are the five content rights: no invitation.
    EXPECT_FALSE(invites(true, admin));
    // A plain member needs only "invite" in the stored list; the role itself does not matter.
    EXPECT_TRUE(invites(true, member("0a", "A", TeamRole::member, QStringList{"invite"})));
}

TEST(TeamSidebarSectionRulesTest, EmptyTeamAndRevokedRows)
{
    const QString reading = QStringLiteral("Lecture de l'équipe…");
    const QString none = QStringLiteral("Aucun dossier partagé pour vous pour l'instant.");
    // The text appears only when there is nothing else to show: shared folders, a revoked row or
    // an error each hide it. Otherwise the choice is between reading and none, and a retry under
    // way turns "none" back into "reading", since the last answer is not final.
    const struct {
        bool folders, revoked, error, refreshed, retrying;
        std::optional<QString> text;
    } cases[] = {
        {false, false, false, false, false, reading}, {false, false, false, true, false, none},
        {false, false, false, true, true, reading},   {false, false, true, true, false, std::nullopt},
        {true, false, false, true, false, std::nullopt}, {false, true, false, true, false, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(emptyTeamText(c.folders, c.revoked, c.error, c.refreshed, c.retrying), c.text);
    EXPECT_EQ(revokedText(QStringLiteral("Compta")), QStringLiteral("Compta : accès retiré"));
    // Without a remembered name the sentence must stand alone, so it starts with a capital and has
    // no colon.
    EXPECT_EQ(revokedText(std::nullopt), QStringLiteral("Accès retiré"));
}

TEST(TeamSidebarSectionRulesTest, JoinRequestRowOverTime)
{
    TeamPendingJoin join;
    join.created = QDateTime(QDate(2026, 12, 17), QTime(10, 0, 0), Qt::UTC);
    const auto at = [&](int h, int m, int s) { return QDateTime(QDate(2026, 12, 17), QTime(h, m, s), Qt::UTC); };

    // Created at 10:00:00, so this is 14 minutes 59 seconds later, the last second of waiting.
    const JoinRow waiting = joinRow(join, at(10, 14, 59));
    EXPECT_FALSE(waiting.failed);
    EXPECT_EQ(waiting.text, QStringLiteral("Connexion à l'équipe…"));
    // Exactly 15 minutes later the request has already expired: the limit itself belongs to the
    // failed side.
    const JoinRow expired = joinRow(join, at(10, 15, 0));
    EXPECT_TRUE(expired.failed);
    EXPECT_EQ(expired.text, TeamPendingJoin::stateText(false, true));
    EXPECT_EQ(expired.help, QStringLiteral("L'app de l'administrateur n'a pas répondu en 15 minutes."));

    join.refused = true;
    // A refusal shows at once, one second after the request, without waiting for the 15 minutes.
    const JoinRow refused = joinRow(join, at(10, 0, 1));
    EXPECT_TRUE(refused.failed);
    EXPECT_EQ(refused.text, QStringLiteral("Ce code a déjà servi ou a expiré. Demandez-en un nouveau à l'administrateur."));
    // An hour later the request is also too old, but the refusal still wins. The whole row is
    // compared, help included, so the text about 15 minutes must not slip in.
    EXPECT_EQ(joinRow(join, at(11, 0, 0)), refused);
}

TEST(TeamSidebarSectionRulesTest, FolderIconTrust)
{
    const QString restoredHelp = QStringLiteral(
        "Dossier restauré depuis une copie de cet ordinateur : lecture seule en attendant la mise à jour d'un "
        "administrateur.");
    // The role of the person looking is left at its default here, so these cases show the help
    // meant for someone other than the owner.
    const auto icon = [](bool ownerConfirmed, bool restored) {
        TeamFolderState folder;
        folder.ownerConfirmed = ownerConfirmed;
        folder.restoredFromCopy = restored;
        return folderIcon(folder);
    };
    // The first field is true only for a folder with a confirmed owner that was not restored from
    // a copy. Of the two ways to lose it, only the restored one brings a help text.
    EXPECT_EQ(icon(true, false), (FolderIcon{true, QString()}));
    EXPECT_EQ(icon(true, true), (FolderIcon{false, restoredHelp}));
    EXPECT_EQ(icon(false, false), (FolderIcon{false, QString()}));
    // The folder's administrator is not told to wait for an administrator.
    TeamFolderState own;
    own.ownerConfirmed = true;
    own.restoredFromCopy = true;
    own.me.role = TeamRole::owner;
    EXPECT_EQ(folderIcon(own), (FolderIcon{false, QStringLiteral("Dossier restauré depuis une copie de cet ordinateur : "
                                                                 "lecture seule jusqu'à ce que vous le confirmiez.")}));
}

TEST(TeamSidebarSectionRulesTest, TheRelayBadgeSaysWhenWhatIsShownMayBeOld)
{
    RelayFailure failure;
    failure.message = QStringLiteral("Le serveur ne répond pas.");
    // Starts with a space because it is appended to another sentence, the failure's or the
    // retry's.
    const QString old =
        QStringLiteral(" Les dossiers affichés sont ceux de la dernière lecture réussie : ils ne sont peut-être plus à jour.");
    const QString retry = QStringLiteral("Le relais n'a pas répondu. Nouvel essai dans quelques secondes.");
    // Two independent choices: the sentence, where a real failure wins over a retry, and the
    // ending about old folders, added only when folders are shown. With neither failure nor retry
    // there is no badge, even with folders on screen.
    const struct {
        const char* what;
        std::optional<RelayFailure> error;
        bool retrying, folders;
        std::optional<QString> text;
    } cases[] = {
        {"a read that went well", std::nullopt, false, true, std::nullopt},
        {"a first passing failure, folders shown", std::nullopt, true, true, retry + old},
        {"a first passing failure, nothing shown yet", std::nullopt, true, false, retry},
        {"a failure, folders shown", failure, false, true, failure.message + old},
        {"a failure, nothing shown", failure, false, false, failure.message},
        {"the failure wins over a retry", failure, true, true, failure.message + old},
    };
    for (const auto& c : cases)
        EXPECT_EQ(relayBadgeText(c.error, c.retrying, c.folders), c.text) << c.what;
}

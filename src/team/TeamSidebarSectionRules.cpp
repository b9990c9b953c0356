/*
 * Turns folder states, join requests and relay failures into the texts, flags and choices that the
 * team part of the sidebar shows. Each function works from its arguments and the translation
 * lookup alone; no clock is read here, so the caller passes `now` and has to ask again for a row
 * to age.
 */
#include "team/TeamSidebarSectionRules.h"

#include "team/TeamFolderMembers.h"
#include "team/TeamInviteProgress.h"

#include <QCoreApplication>
#include <QHash>

namespace kol::TeamSidebarSectionRules {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("TeamSidebarSections", text); }

} // namespace

QList<TeamMember> members(const QList<TeamFolderState>& folders)
{
    QList<TeamMember> kept;
    // Maps a member id to its index in `kept`. Entries are replaced in place and not removed
    // during the loop, so the indices stay valid.
    QHash<QString, qsizetype> at;
    for (const TeamFolderState& folder : folders) {
        for (const TeamMember& member : folder.head.members) {
            const auto found = at.constFind(member.id);
            if (found == at.cend()) {
                at.insert(member.id, kept.size());
                kept.append(member);
            } else if (int(member.role) < int(kept[*found].role)) {
                // TeamRole's enum order ranks the roles, smallest value highest, so reordering its
                // values would change which entry wins here.
                kept[*found] = member;
            }
        }
    }
    return TeamFolderMembers::sorted(std::move(kept));
}

QString memberCount(int count)
{
    return count == 1 ? tr("1 membre") : tr("%1 membres").arg(count);
}

QString memberEntry(const TeamMember& member, const QString& myID)
{
    // The id decides, not the name, so a namesake is not marked as the user.
    const QString separator = member.id == myID ? tr(" (vous) · ") : QStringLiteral(" · ");
    return member.name + separator + label(member.role);
}

bool canInvite(const TeamFolderState& folder)
{
    return folder.ownerConfirmed
           && TeamRights::effective(folder.me.role, folder.me.rights).contains(QStringLiteral("invite"));
}

QString displayName(const std::optional<QString>& alias, const QString& sharedName)
{
    return alias.value_or(sharedName);
}

QString headerTitle(const std::optional<QString>& alias, const QString& sharedName)
{
    return tr("Équipe · ") + displayName(alias, sharedName);
}

QString menuHelp(int memberCount)
{
    // The qualified name is needed because the parameter hides the function memberCount.
    return memberCount > 0 ? TeamSidebarSectionRules::memberCount(memberCount) : tr("Options de l'équipe");
}

std::optional<QString> emptyTeamText(bool hasFolders, bool hasRevoked, bool hasError, bool refreshed, bool retrying)
{
    if (hasFolders || hasRevoked || hasError)
        return std::nullopt;
    if (!refreshed || retrying)
        return tr("Lecture de l'équipe…");
    return tr("Aucun dossier partagé pour vous pour l'instant.");
}

std::optional<QString> relayBadgeText(const std::optional<RelayFailure>& error, bool retrying, bool showsFolders)
{
    if (!error && !retrying)
        return std::nullopt;
    // A known error keeps its own message even while a retry is running.
    QString text = error ? error->message : tr("Le relais n'a pas répondu. Nouvel essai dans quelques secondes.");
    if (showsFolders)
        text += QLatin1Char(' ')
                + tr("Les dossiers affichés sont ceux de la dernière lecture réussie : ils ne sont peut-être plus à "
                     "jour.");
    return text;
}

QString revokedText(const std::optional<QString>& name)
{
    return name ? *name + tr(" : accès retiré") : tr("Accès retiré");
}

QString revokedHelp()
{
    return tr("Un administrateur vous a retiré de ce dossier. Demandez-lui un nouveau code d'invitation si c'est une "
              "erreur.");
}

JoinRow joinRow(const TeamPendingJoin& join, const QDateTime& now)
{
    // The bound is inclusive: with a wait of 900 s, a request created at 12:00:00 has expired at
    // 12:15:00 sharp. A refused one is not also marked expired.
    const bool expired = !join.refused && now >= join.created.addMSecs(TeamJoinProgress::waitMs);
    // The text stored in setAside becomes the row's help in place of the standard one.
    if (join.refused && join.setAside)
        return {true, tr("Invitation ignorée sur cet ordinateur"), *join.setAside};
    return {join.refused || expired, TeamPendingJoin::stateText(join.refused, expired),
            TeamPendingJoin::stateHelp(join.refused, expired)};
}

FolderIcon folderIcon(const TeamFolderState& folder)
{
    // The icon follows ownerConfirmed only without a restore; a restored folder is shown
    // unconfirmed even when its owner is confirmed.
    if (!folder.restoredFromCopy)
        return {folder.ownerConfirmed, QString()};
    // Its administrator is the one who ends the wait: he is told so rather than to wait for himself.
    if (folder.me.role == TeamRole::owner)
        return {false, tr("Dossier restauré depuis une copie de cet ordinateur : lecture seule jusqu'à ce que vous le "
                          "confirmiez.")};
    return {false, tr("Dossier restauré depuis une copie de cet ordinateur : lecture seule en attendant la mise à jour "
                      "d'un administrateur.")};
}

} // namespace kol::TeamSidebarSectionRules

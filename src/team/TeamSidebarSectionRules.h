#pragma once
// The texts and choices of the team part of the sessions sidebar that do not need a widget: the
// members of a team, the team header and menu texts, the rows of revoked folders, of an empty team
// and of join requests, and the trust shown by a shared folder's icon.

#include "relay/RelayFailure.h"
#include "relay/SyncIssue.h"
#include "team/TeamFolderState.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

namespace kol::TeamSidebarSectionRules {

// The members of a team from the member lists of its folders, in folder order: one per id, the one
// with the highest role kept (the first seen on a tie), in the page's member order.
QList<TeamMember> members(const QList<TeamFolderState>& folders);
// "1 membre", else "<n> membres".
QString memberCount(int count);
// An entry of the members submenu: name + " (vous) · " + role label for the user (`me` of the
// team's first folder), else name + " · " + role label.
QString memberEntry(const TeamMember& member, const QString& myID);
// A folder is offered in "Ajouter un membre…" when its owner is confirmed and the user may invite.
bool canInvite(const TeamFolderState& folder);

// The team's name on this computer: the local alias when there is one, else the shared name.
QString displayName(const std::optional<QString>& alias, const QString& sharedName);
// "Équipe · " + that name (the view shows it in capitals).
QString headerTitle(const std::optional<QString>& alias, const QString& sharedName);
// The menu's help: the member count, or "Options de l'équipe" for a team with nobody listed yet.
QString menuHelp(int memberCount);

// A team with no folder, no revoked folder and no read error shows one row: "Lecture de
// l'équipe…" until its first read ends or while a read is retried, then "Aucun dossier partagé pour
// vous pour l'instant.". Nothing when the row is not shown.
std::optional<QString> emptyTeamText(bool hasFolders, bool hasRevoked, bool hasError, bool refreshed, bool retrying);
// The warning of the team header: the failure of the last read, or, while a read that failed once
// is tried again, that the relay did not answer; either way, when folders are shown, that they are
// as last read and may no longer be current. Nothing when the last read went well.
std::optional<QString> relayBadgeText(const std::optional<RelayFailure>& error, bool retrying, bool showsFolders);
// A folder this computer was removed from: name + " : accès retiré", or "Accès retiré".
QString revokedText(const std::optional<QString>& name);
QString revokedHelp();

// A join request's row at `now`: waiting (spinner and "Annuler") until 900 s after it was sent,
// then failed (red mark and a close button); a refused one has failed whatever its age.
struct JoinRow {
    bool failed = false;
    QString text;
    QString help;
    bool operator==(const JoinRow&) const = default;
};
JoinRow joinRow(const TeamPendingJoin& join, const QDateTime& now);
// How often the rows of join requests are drawn again.
inline constexpr int joinRowRedrawMs = 10'000;

// A shared folder's icon: trusted (the yellow folder) when its owner is confirmed and it was not
// put back from this computer's copy, else the orange shield; the help explains a restored folder.
struct FolderIcon {
    bool confirmed = false;
    QString help;
    bool operator==(const FolderIcon&) const = default;
};
FolderIcon folderIcon(const TeamFolderState& folder);

} // namespace kol::TeamSidebarSectionRules

#pragma once
// The decisions of the team sheets that need no widget: when the main button of the new-folder,
// setup and rights sheets may act, which rights check boxes the user may switch and what saving
// writes, the setup sheet's failure line, and the invite sheet's buttons for each state.

#include "team/TeamControllerRecords.h"
#include "team/TeamFolderState.h"
#include "team/TeamInviteProgress.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

namespace kol::TeamSheetRules {

// "Créer" of the new shared folder sheet: the name cleans as a public name (1 to 48 UTF-8 bytes
// once trimmed, no control character); the typed text is what is sent.
bool canCreateFolder(const QString& name);

// The setup sheet's main button: creating needs a team name that cleans; joining a code that is
// more than spaces and tabs and a member name that cleans.
bool canCreateTeam(const QString& teamName);
bool canJoin(const QString& code, const QString& memberName);
// The red line of the setup sheet: the last error, else the refusal or the timeout of the request
// sent from the sheet, else nothing. `join` is that request when it is still listed: one whose
// acceptance was set aside on this computer says why, not that the code was used.
std::optional<QString> setupFailure(const std::optional<QString>& error, TeamJoinProgress::Kind progress,
                                    const TeamPendingJoin* join = nullptr);

// One check box of the rights sheet, in the order of the eight rights.
struct RightBox {
    QString key;
    QString label;
    bool enabled = false;
    bool operator==(const RightBox&) const = default;
};
// Every box is disabled while the folder's state is not loaded; otherwise the vault decides key by key.
QList<RightBox> rightBoxes(const TeamMember& member, const TeamFolderState* folder);
// The boxes start on the member's effective rights, not on the stored list.
QSet<QString> initialRights(const TeamMember& member);
// "Enregistrer" acts once the ticked set differs from the starting one and no save is running.
bool canSaveRights(const QSet<QString>& checked, const TeamMember& member, bool working);
// What saving writes: the ticked keys among the eight, in their fixed order.
QStringList savedRights(const QSet<QString>& checked);

// The code the invite sheet shows again when it opens: the newest of the folder's waiting codes
// that still has at least `inviteReuseLeftS` seconds to live, so that the person it goes to has the
// time to type it; none, and a new code is made.
inline constexpr qint64 inviteReuseLeftS = 120;
std::optional<QUuid> reusableInvitation(const QList<TeamInvitation>& active, const QDateTime& now);

// The invite sheet's last row: only "Terminé" with no code shown; "Nouveau code" then "Terminé"
// (the default) while waiting or once joined; "Terminé" (Escape) then "Nouveau code" (the
// default) once expired. The code is drawn dimmed and the copy buttons hidden unless waiting.
enum class InviteButtons { doneOnly, newCodeThenDone, doneThenNewCode };
InviteButtons inviteButtons(const std::optional<TeamInviteProgress>& progress);
bool inviteCodeLive(const std::optional<TeamInviteProgress>& progress);
// The invite sheet's explanation: "ce lien ou ce code" when a link is shown under the code, "ce
// code" when no invitation site is set and the code stands alone.
QString inviteExplanation(const QString& folderName, bool linkShown);

} // namespace kol::TeamSheetRules

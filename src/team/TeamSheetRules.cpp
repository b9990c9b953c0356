/*
 * Answers the team sheets' questions as functions of their arguments, keeping no state between
 * calls. Name checks go through the same cleaning as public names, and the rights functions form a
 * round: effective rights set the starting ticks, a difference from them allows saving, and the
 * ticked set is then put in order. The invitation functions choose a code to show again and derive
 * the buttons from its progress.
 */
#include "team/TeamSheetRules.h"

#include "model/Text.h"
#include "relay/SyncIssue.h"
#include "team/TeamIdentity.h"
#include "team/TeamVault.h"

namespace kol::TeamSheetRules {

bool canCreateFolder(const QString& name) { return TeamPublicIdentity::cleanName(name).has_value(); }

bool canCreateTeam(const QString& teamName) { return TeamPublicIdentity::cleanName(teamName).has_value(); }

bool canJoin(const QString& code, const QString& memberName)
{
    return !Text::trimmedSpacesAndTabs(code).isEmpty() && TeamPublicIdentity::cleanName(memberName).has_value();
}

std::optional<QString> setupFailure(const std::optional<QString>& error, TeamJoinProgress::Kind progress,
                                    const TeamPendingJoin* join)
{
    // The order matters: an explicit error hides everything else, and a set-aside reason must be
    // tested before the general refusal, which would otherwise answer first.
    if (error)
        return error;
    if (progress == TeamJoinProgress::Kind::refused && join && join->setAside)
        return join->setAside;
    // The same sentences as the sidebar's row of the request.
    if (progress == TeamJoinProgress::Kind::refused)
        return TeamPendingJoin::stateText(true, false);
    if (progress == TeamJoinProgress::Kind::timedOut)
        return TeamPendingJoin::stateText(false, true);
    return std::nullopt;
}

QList<RightBox> rightBoxes(const TeamMember& member, const TeamFolderState* folder)
{
    QList<RightBox> boxes;
    // With a null folder the test stops before the vault is asked, so all the boxes are still
    // listed, but disabled.
    for (const QString& key : TeamRights::all())
        boxes.append({key, TeamRights::label(key), folder && TeamVault::canChangeRight(key, member, *folder)});
    return boxes;
}

QSet<QString> initialRights(const TeamMember& member) { return TeamRights::effective(member.role, member.rights); }

bool canSaveRights(const QSet<QString>& checked, const TeamMember& member, bool working)
{
    // Sets are compared, so ticking a box and unticking it again leaves nothing to save.
    return !working && checked != initialRights(member);
}

QStringList savedRights(const QSet<QString>& checked)
{
    QStringList keys;
    // A QSet has no dependable order, so the keys are collected by walking all().
    for (const QString& key : TeamRights::all()) {
        if (checked.contains(key))
            keys.append(key);
    }
    return keys;
}

std::optional<QUuid> reusableInvitation(const QList<TeamInvitation>& active, const QDateTime& now)
{
    // Searched from the end, which takes the list to run from oldest to newest; the first fit
    // wins.
    for (qsizetype i = active.size() - 1; i >= 0; --i) {
        // Negative once the expiry has passed, so an expired code fails the test below. With the
        // limit at 120 s, 120000 ms left is accepted and 119999 is not.
        const qint64 leftMs = now.msecsTo(active[i].created.addMSecs(TeamInviteProgress::validMs));
        if (!active[i].used && leftMs >= inviteReuseLeftS * 1000)
            return active[i].id;
    }
    return std::nullopt;
}

InviteButtons inviteButtons(const std::optional<TeamInviteProgress>& progress)
{
    if (!progress)
        return InviteButtons::doneOnly;
    // Only expiry puts the new code last; every other kind of progress shares the second layout.
    return progress->kind == TeamInviteProgress::Kind::expired ? InviteButtons::doneThenNewCode
                                                               : InviteButtons::newCodeThenDone;
}

bool inviteCodeLive(const std::optional<TeamInviteProgress>& progress)
{
    return progress && progress->kind == TeamInviteProgress::Kind::waiting;
}

QString inviteExplanation(const QString& folderName, bool linkShown)
{
    // The name is joined by concatenation, so a "%1" inside it stays as typed.
    return (linkShown ? QStringLiteral("Envoyez ce lien ou ce code à la personne. Elle rejoint « ")
                      : QStringLiteral("Envoyez ce code à la personne. Elle rejoint « "))
        + folderName + QStringLiteral(" » dès qu'elle l'a saisi dans Kolvenmark, si votre app reste ouverte.");
}

} // namespace kol::TeamSheetRules

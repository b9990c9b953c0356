/*
 * Answers questions about a shared folder from the values passed in, without changing the folder
 * or prompting. For a drop, sortDrop() splits the lines into two lists, verdict() weighs these
 * against the member's rights, and shareQuestion() words the confirmation. leaveRoute() and
 * openingID() stand apart from that path.
 */
#include "team/TeamFolderActionRules.h"

#include "model/Json.h"
#include "model/SessionTree.h"
#include "team/TeamVault.h"

#include <QCoreApplication>
#include <algorithm>

namespace kol::TeamFolderActionRules {

QString openingID(const QString& folder, const QString& path)
{
    return path.isEmpty() ? folder : QStringLiteral("teamsub:") + folder + QLatin1Char(':') + path;
}

LeaveRoute leaveRoute(const TeamFolderState& folder)
{
    if (folder.me.role != TeamRole::owner || folder.head.owners().size() != 1)
        return LeaveRoute::confirm;
    return TeamVault::successors(folder).isEmpty() ? LeaveRoute::deleteShared : LeaveRoute::chooseHeir;
}

Dropped sortDrop(const QStringList& lines, const QString& folder, const QList<Session>& personal)
{
    Dropped dropped;
    for (const QString& line : lines) {
        if (line.startsWith(QLatin1String("kolteam:"))) {
            // Exactly three pieces are needed, so a further colon drops the line. Every prefixed
            // line ends in a `continue` and is not tried again as a bare UUID.
            const QStringList pieces = line.split(QLatin1Char(':'));
            if (pieces.size() != 3 || pieces[1] != folder)
                continue;
            if (const auto id = json::parseUuid(pieces[2]))
                dropped.move.append(*id);
            continue;
        }
        const auto id = json::parseUuid(line);
        if (!id)
            continue;
        const auto found = std::find_if(personal.cbegin(), personal.cend(), [&](const Session& s) { return s.id == *id; });
        if (found != personal.cend())
            dropped.share.append(*found);
    }
    return dropped;
}

DropVerdict verdict(const Dropped& dropped, const TeamMember& me)
{
    if (dropped.move.isEmpty() && dropped.share.isEmpty())
        return DropVerdict::refused;
    // The decision uses effective rights, not the role alone. With one text to move, one to share
    // and only "create", the missing "edit" gives readOnly for both.
    const QSet<QString> rights = TeamRights::effective(me.role, me.rights);
    if ((!dropped.move.isEmpty() && !rights.contains(QStringLiteral("edit")))
        || (!dropped.share.isEmpty() && !rights.contains(QStringLiteral("create"))))
        return DropVerdict::readOnly;
    return DropVerdict::accepted;
}

QString shareQuestion(int count, const QString& path, const QString& folderName)
{
    const QString place = path.isEmpty() ? folderName : SessionTree::name(path);
    if (count == 1)
        return QCoreApplication::translate("TeamFolderActions", "Partager dans « %1 » ?").arg(place);
    // Both values go into a single arg() call, so a "%1" inside a folder name is not taken for a
    // placeholder.
    return QCoreApplication::translate("TeamFolderActions", "Partager %1 sessions dans « %2 » ?")
        .arg(QString::number(count), place);
}

} // namespace kol::TeamFolderActionRules

#include "team/TeamSharedTreeRows.h"

#include "model/Json.h"

namespace kol::TeamSharedTreeRows {

std::vector<SessionNode> nodes(const TeamFolderState& folder)
{
    QList<Session> placed;
    placed.reserve(folder.sessions.size());
    for (const TeamSessionItem& item : folder.sessions) {
        Session session = item.session;
        session.folder = item.path;
        placed.append(std::move(session));
    }
    const QStringList paths = folder.folderPaths();
    return SessionTree::tree(placed, QSet<QString>(paths.cbegin(), paths.cend()), QString());
}

QString dragPayload(const QString& folder, const QUuid& session)
{
    return QStringLiteral("kolteam:") + folder + QLatin1Char(':') + json::uuidText(session);
}

bool canDrag(const TeamMember& me)
{
    return TeamRights::effective(me.role, me.rights).contains(QStringLiteral("edit"));
}

} // namespace kol::TeamSharedTreeRows

#include "team/TeamSharedTreeRows.h"

#include "model/Json.h"

namespace kol::TeamSharedTreeRows {

std::vector<SessionNode> nodes(const QList<Session>& placed, const QStringList& folderPaths)
{
    return SessionTree::tree(placed, QSet<QString>(folderPaths.cbegin(), folderPaths.cend()), QString());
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

#include "team/TeamSharedTreeRows.h"

#include "model/Json.h"

namespace kol::TeamSharedTreeRows {

std::vector<SessionNode> nodes(const TeamFolderState& folder)
{
    // The sessions are read in place: the tree builder copies each once, into its node.
    std::vector<SessionTree::PlacedSession> placed;
    placed.reserve(folder.sessions.size());
    for (const TeamSessionItem& item : folder.sessions)
        placed.push_back({&item.session, &item.path});
    // The folder paths are those of folderPaths(): the builder adds the sessions' own paths and
    // every parent, so only the declared paths and the credentials' are handed over.
    QSet<QString> paths(folder.subfolders.cbegin(), folder.subfolders.cend());
    for (const TeamCredentialItem& item : folder.credentials)
        paths.insert(item.path);
    paths.remove(QString());
    return SessionTree::tree(placed, paths);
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

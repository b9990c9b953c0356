#pragma once
// The content of a shared folder's row in the sidebar: its subfolders and shared sessions as a tree
// of the same shape, and built by the same builder, as the personal session tree; and what a
// shared session row carries when it is dragged.

#include "model/SessionTree.h"
#include "team/TeamRights.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <vector>

namespace kol::TeamSharedTreeRows {

// The root level for sessions already placed at their path inside the shared folder (`folder`
// holds the item's path) and the folder's subfolder paths: subfolders first, then sessions, at
// every level, in the personal tree's order ("Serveur 2" before "Serveur 10"; equal names keep
// the input order). A path that holds only credentials is still a folder, with 0 sessions.
std::vector<SessionNode> nodes(const QList<Session>& placed, const QStringList& folderPaths);

// The same from the folder's session items (anything with `session` and `path`): each session is
// placed at its item's path, whatever folder the session record names.
template <class SessionItems>
std::vector<SessionNode> nodes(const SessionItems& items, const QStringList& folderPaths)
{
    QList<Session> placed;
    placed.reserve(items.size());
    for (const auto& item : items) {
        Session session = item.session;
        session.folder = item.path;
        placed.append(std::move(session));
    }
    return nodes(placed, folderPaths);
}

// "kolteam:" + folder id + ":" + the session's upper-case UUID text.
QString dragPayload(const QString& folder, const QUuid& session);
// Only a member who may edit the folder drags its sessions.
bool canDrag(const TeamMember& me);

} // namespace kol::TeamSharedTreeRows

#pragma once
// The content of a shared folder's row in the sidebar: its subfolders and shared sessions as a tree
// of the same shape, and built by the same builder, as the personal session tree; and what a
// shared session row carries when it is dragged.

#include "model/SessionTree.h"
#include "team/TeamFolderState.h"
#include "team/TeamRights.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <vector>

namespace kol::TeamSharedTreeRows {

// The root level of a shared folder's tree: every shared session placed at its item's path
// (whatever folder the session record names) among the folder's subfolder paths, built as the
// personal tree is: subfolders first, then sessions, at every level ("Serveur 2" before "Serveur
// 10"; equal names keep the folder's order). A path that holds only credentials is still a folder,
// with 0 sessions.
std::vector<SessionNode> nodes(const TeamFolderState& folder);

// "kolteam:" + folder id + ":" + the session's upper-case UUID text.
QString dragPayload(const QString& folder, const QUuid& session);
// Only a member who may edit the folder drags its sessions.
bool canDrag(const TeamMember& me);

} // namespace kol::TeamSharedTreeRows

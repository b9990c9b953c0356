#pragma once
// The decisions of the sidebar's folder operations that need no prompt: the expansion id of a
// place, how leaving goes, and how texts dropped on a shared folder or subfolder are sorted into
// shared sessions to move and personal sessions to share, and whether the drop is taken.

#include "model/Session.h"
#include "team/TeamFolderState.h"
#include "team/TeamRights.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

namespace kol::TeamFolderActionRules {

// The id that marks a place open: the bare folder id for the root, else "teamsub:" + folder id +
// ":" + path.
QString openingID(const QString& folder, const QString& path);

// How the user leaves a folder: a sole owner names an heir among the other members (the vault's
// successors), or, alone, deletes the folder; everybody else confirms.
enum class LeaveRoute { confirm, chooseHeir, deleteShared };
LeaveRoute leaveRoute(const TeamFolderState& folder);

struct Dropped {
    QList<QUuid> move;     // shared sessions of this folder, "kolteam:<folder>:<id>"
    QList<Session> share;  // personal sessions, dropped as their bare UUID text
    bool operator==(const Dropped&) const = default;
};
// The dropped lines (each dropped text split at line feeds, empty lines dropped), in order: a
// shared session of another folder, a malformed line and an id no personal session has are left
// out. `personal` is the personal store's list; the first session with an id is the one shared.
Dropped sortDrop(const QStringList& lines, const QString& folder, const QList<Session>& personal);

// Nothing usable: refused quietly. Moving needs "edit", sharing "create", both when both: a missing
// right refuses the whole drop with the read-only alert. Otherwise the drop is taken at once.
enum class DropVerdict { refused, readOnly, accepted };
DropVerdict verdict(const Dropped& dropped, const TeamMember& me);

// The question before sharing personal sessions at `path`: "Partager dans « place » ?" or
// "Partager <n> sessions dans « place » ?", the place being the path's last name or, at the root,
// the folder's name.
QString shareQuestion(int count, const QString& path, const QString& folderName);

} // namespace kol::TeamFolderActionRules

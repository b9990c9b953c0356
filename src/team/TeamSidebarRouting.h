#pragma once
// What the sessions sidebar does with a team row, decided from its tag alone (the grammar is
// TeamTag's): selecting a shared folder opens its page, activating a shared session connects it.
// Also the remembered open state of the team rows: the "expandedTeamFolders" text, the open ids
// sorted and joined by line feeds. The views carry the choices out.

#include "team/TeamTag.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

namespace kol::TeamSidebarRouting {

// The user-defaults key of the open team rows.
inline const QString expandedKey = QStringLiteral("expandedTeamFolders");

// "team:f:" + folder id; "team:d:" + folder id + ":" + path; "team:s:" + folder id + ":" + the
// session's upper-case UUID text.
QString folderTag(const QString& folder);
QString subfolderTag(const QString& folder, const QString& path);
QString sessionTag(const QString& folder, const QUuid& session);

// The folder id every kind of tag carries first.
QString folderOf(const TeamTag::Kind& kind);

// One local team and the folder ids of its last snapshot, in their order.
struct TeamFolders {
    QUuid team;
    QStringList folders;
};
// The first team, in stored order, whose snapshot lists the folder.
std::optional<QUuid> teamHolding(const QString& folder, const QList<TeamFolders>& teams);

// Selecting one team row: a shared folder asks for a refresh and then opens that folder's page
// (when a local team holds it); a subfolder only asks for the refresh; a shared session or a tag
// that does not parse does nothing.
struct SelectChoice {
    enum class Kind { nothing, refresh, refreshAndOpen };
    Kind kind = Kind::nothing;
    QString folder;  // refreshAndOpen
    bool operator==(const SelectChoice&) const = default;
};
SelectChoice select(const QString& tag);
// Activating one team row: only a shared session acts, by connecting.
std::optional<TeamTag::SharedSession> activate(const QString& tag);

// The ids of the text's lines, empty lines dropped.
QSet<QString> expandedSet(const QString& raw);
// The ids in ascending order (scalar values), joined by line feeds, no final one; "" for none.
QString expandedText(const QSet<QString>& ids);
bool isExpanded(const QString& raw, const QString& id);
// The text after opening (true) or closing (false) one id.
QString withExpanded(const QString& raw, const QString& id, bool open);

// The "Déplacer vers" submenu of a shared session: the folder's root titled with its name, then
// every subfolder path titled with the whole path; the session's own place is disabled.
struct MoveDestination {
    QString title;
    QString path;  // "" for the root
    bool enabled = true;
    bool operator==(const MoveDestination&) const = default;
};
QList<MoveDestination> moveDestinations(const QString& folderName, const QStringList& folderPaths,
                                        const QString& currentPath);

} // namespace kol::TeamSidebarRouting

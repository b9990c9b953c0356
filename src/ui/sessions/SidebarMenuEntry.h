#pragma once
// The closed vocabulary of the sessions sidebar's context menus, and which entries each kind of
// row gets. The personal rows' entries are drawn and carried out by the sessions panel; the team
// entries are chosen here by the member's rights but drawn and carried out by the team views.

#include "team/TeamRights.h"
#include "team/TeamTag.h"
#include "ui/sessions/SidebarTarget.h"

#include <QList>
#include <functional>
#include <optional>

namespace kol {

enum class SidebarMenuEntry {
    run,
    edit,
    duplicate,
    toggleFavorite,
    exportSession,
    deleteSession,
    newSessionHere,
    openSelection,
    moveSelection,
    favoriteSelection,
    exportSelection,
    deleteSelection,
    newSessionInFolder,
    exportFolder,
    newSubfolder,
    renameFolder,
    deleteFolder,
    newSession,
    newFolder,
    importMobaXterm,
    importTermius,
    importRDP,
    importArchive,
    separator,
    teamOpenFolder,
    teamNewSession,
    teamNewSubfolder,
    teamRenameShared,
    teamAddMember,
    teamDeleteShared,
    teamLeave,
    teamRenameSubfolder,
    teamDeleteSubfolder,
    teamConnect,
    teamMove,
    teamRemoveSession,
};

// What the verified state of a shared folder allows on one of its subfolders (by path).
struct TeamSubfolderRules {
    std::function<bool(const QString& path)> canReorganize;
    std::function<bool(const QString& path)> canDeleteSubfolder;
};

namespace SidebarMenu {

// Every entry, in declaration order (36).
const QList<SidebarMenuEntry>& allEntries();

// The entries of a personal row, separators included; team tags get the team entries for an
// unknown member.
QList<SidebarMenuEntry> entries(const SidebarTarget& target);
// The entries of a team row for the member `me` (absent when unknown) under the rules of the
// shared folder's verified state (absent when not loaded).
QList<SidebarMenuEntry> teamEntries(const TeamTag::Kind& kind, const std::optional<TeamMember>& me,
                                    const TeamSubfolderRules* folder);

// Fixed titles of the personal entries; entries whose title depends on state (favourites, the
// root's export, the counts) take it as arguments. Team entries and the separator give "".
QString title(SidebarMenuEntry entry, int count = 0, bool removeFavorite = false, bool root = false);
bool isDestructive(SidebarMenuEntry entry);

// The folders of the "Déplacer vers" submenu: in the localized name order, each with its title
// ("A › B" for "A/B").
struct MoveTarget {
    QString path;
    QString title;
    friend bool operator==(const MoveTarget&, const MoveTarget&) = default;
};
QList<MoveTarget> moveTargets(const QSet<QString>& folders);

// The favourites after "Ajouter aux favoris" (remove false: the selection's ids that are not in
// the list appended in their order) or "Retirer des favoris" (remove true: all of them removed).
QStringList favoritesAfter(const QStringList& favorites, const QList<QUuid>& selected, bool remove);
// "Retirer des favoris" is offered when every selected id is a favourite.
bool allFavorites(const QStringList& favorites, const QList<QUuid>& selected);

} // namespace SidebarMenu

} // namespace kol

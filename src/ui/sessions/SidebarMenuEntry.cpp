/*
 * Decides which entries a context menu offers and supplies the titles, the destructive mark, the
 * move targets and the favourites list that go with them. entries() branches on the type held by
 * the target and passes team tags on to teamEntries(), which works from the member's role and
 * rights or from the rules of the folder. The functions change nothing outside themselves: they
 * return new values or constant lists built on first use, and leave the action to the caller.
 */
#include "ui/sessions/SidebarMenuEntry.h"

#include "model/Json.h"
#include "model/SessionTree.h"

#include <QCoreApplication>

namespace kol::SidebarMenu {

using E = SidebarMenuEntry;

const QList<SidebarMenuEntry>& allEntries()
{
    static const QList<SidebarMenuEntry> list = [] {
        QList<SidebarMenuEntry> l;
        // Relies on the enumerators being numbered from 0 without gaps and on teamRemoveSession
        // being the last. An entry declared after it would be missing from the list unless this
        // bound is moved.
        for (int i = 0; i <= static_cast<int>(E::teamRemoveSession); ++i)
            l.append(static_cast<E>(i));
        return l;
    }();
    return list;
}

namespace {

// Shared by the menus of the top-level folder and of the empty area, so both offer the importers
// in the same order.
const QList<E>& importEntries()
{
    static const QList<E> list = {E::importMobaXterm, E::importTermius, E::importRDP, E::importArchive};
    return list;
}

} // namespace

// The branch is chosen at compile time for each alternative of the variant. The last one takes
// whatever type is not named before it, so a new kind of target would silently get the menu of the
// empty area.
QList<SidebarMenuEntry> entries(const SidebarTarget& target)
{
    return std::visit(
        [](const auto& t) -> QList<E> {
            using T = std::decay_t<decltype(t)>;
            if constexpr (std::is_same_v<T, SidebarTarget::SessionTarget>) {
                return {E::run,       E::edit,          E::duplicate, E::toggleFavorite, E::exportSession,
                        E::separator, E::deleteSession, E::separator, E::newSessionHere};
            } else if constexpr (std::is_same_v<T, SidebarTarget::Selection>) {
                return {E::openSelection,   E::moveSelection, E::favoriteSelection,
                        E::exportSelection, E::separator,     E::deleteSelection};
            } else if constexpr (std::is_same_v<T, SidebarTarget::Folder>) {
                // An empty path is the top level, which can be neither renamed nor deleted; it
                // falls through to the list with the importers.
                if (!t.path.isEmpty())
                    return {E::newSessionInFolder, E::exportFolder, E::newSubfolder,
                            E::renameFolder,       E::separator,    E::deleteFolder};
                return QList<E>{E::newSessionInFolder, E::exportFolder, E::newSubfolder, E::separator}
                       + importEntries();
            } else if constexpr (std::is_same_v<T, SidebarTarget::Team>) {
                // A tag that does not parse gives no menu entries. Without a member or rules, a
                // TeamTag::Folder still gets teamOpenFolder, a separator and teamLeave, while the
                // other kinds get an empty list.
                const auto kind = TeamTag::parse(t.tag);
                return kind ? teamEntries(*kind, std::nullopt, nullptr) : QList<E>{};
            } else {
                return QList<E>{E::newSession, E::newFolder, E::separator} + importEntries();
            }
        },
        target.value);
}

QList<SidebarMenuEntry> teamEntries(const TeamTag::Kind& kind, const std::optional<TeamMember>& me,
                                    const TeamSubfolderRules* folder)
{
    // An unknown member has no rights, so each has() below is false and the entries that need a
    // right drop out.
    const QSet<QString> rights = me ? TeamRights::effective(me->role, me->rights) : QSet<QString>();
    const auto has = [&](const char* right) { return rights.contains(QLatin1String(right)); };
    // Renaming and deleting a shared folder hang on the role itself, not on a right that could be
    // granted to someone else.
    const bool owner = me && me->role == TeamRole::owner;
    QList<E> list;
    if (std::holds_alternative<TeamTag::Folder>(kind)) {
        list.append(E::teamOpenFolder);
        if (has("create"))
            list << E::teamNewSession << E::teamNewSubfolder;
        if (owner)
            list.append(E::teamRenameShared);
        if (has("invite"))
            list.append(E::teamAddMember);
        // Needs no condition: teamOpenFolder always stands before it and teamLeave always after
        // it.
        list.append(E::separator);
        if (owner)
            list.append(E::teamDeleteShared);
        list.append(E::teamLeave);
    } else if (const auto* sub = std::get_if<TeamTag::Subfolder>(&kind)) {
        if (has("create"))
            list << E::teamNewSession << E::teamNewSubfolder;
        if (folder) {
            // Loaded rules replace the rights check and are asked for this very path. An unset
            // function counts as a refusal; calling it would throw.
            const bool rename = folder->canReorganize && folder->canReorganize(sub->path);
            if (rename)
                list.append(E::teamRenameSubfolder);
            if (folder->canDeleteSubfolder && folder->canDeleteSubfolder(sub->path)) {
                // The separator comes with the rename entry, so a refused rename leaves no
                // separator before the deletion.
                if (rename)
                    list.append(E::separator);
                list.append(E::teamDeleteSubfolder);
            }
        } else if (me && (has("edit") || (has("create") && has("delete")))) {
            // With no rules loaded the rights decide, and both entries come together or not at
            // all: "edit" is enough alone, "create" and "delete" are needed together, and "create"
            // alone gives neither.
            list << E::teamRenameSubfolder << E::separator << E::teamDeleteSubfolder;
        }
    } else if (me) {
        // For the remaining kind of tag each right adds its own entry, independently of the
        // others.
        if (has("connect"))
            list.append(E::teamConnect);
        if (has("edit"))
            list.append(E::teamMove);
        if (has("delete"))
            list << E::separator << E::teamRemoveSession;
    }
    return list;
}

// Each argument matters to a few entries: count to the selection titles (openSelection with 3
// gives "Ouvrir les 3 sessions"), removeFavorite to the two favourite entries, root to
// exportFolder. The rest ignore them.
QString title(SidebarMenuEntry entry, int count, bool removeFavorite, bool root)
{
    // These are free functions without a tr() of their own, so the context is named here;
    // translations have to be filed under "SidebarMenu" to be found.
    const auto tr = [](const char* text) { return QCoreApplication::translate("SidebarMenu", text); };
    switch (entry) {
    case E::run: return tr("Exécuter");
    case E::edit: return tr("Modifier la session…");
    case E::duplicate: return tr("Dupliquer");
    case E::toggleFavorite:
    case E::favoriteSelection: return removeFavorite ? tr("Retirer des favoris") : tr("Ajouter aux favoris");
    case E::exportSession: return tr("Exporter…");
    case E::deleteSession: return tr("Supprimer…");
    case E::newSessionHere: return tr("Nouvelle session ici…");
    case E::openSelection: return tr("Ouvrir les %1 sessions").arg(count);
    case E::moveSelection: return tr("Déplacer vers");
    case E::exportSelection: return tr("Exporter les %1 sessions…").arg(count);
    case E::deleteSelection: return tr("Supprimer les %1 sessions…").arg(count);
    case E::newSessionInFolder: return tr("Nouvelle session dans ce dossier…");
    case E::exportFolder: return root ? tr("Exporter toutes les sessions…") : tr("Exporter ce dossier…");
    case E::newSubfolder: return tr("Nouveau sous-dossier…");
    case E::renameFolder: return tr("Renommer…");
    case E::deleteFolder: return tr("Supprimer le dossier");
    case E::newSession: return tr("Nouvelle session…");
    case E::newFolder: return tr("Nouveau dossier…");
    case E::importMobaXterm: return tr("Importer mes sessions de MobaXterm…");
    case E::importTermius: return tr("Importer mes sessions de Termius…");
    case E::importRDP: return tr("Importer des sessions RDP (.rdp, dossier ou .zip)…");
    case E::importArchive: return tr("Importer un fichier .kolvenmark…");
    // Because of this default the compiler does not point out a missing case: a new personal entry
    // shows an empty title until it is added above.
    default: return QString();
    }
}

// Leaving a shared folder counts as destructive along with the deletions. An entry not listed
// counts as harmless, so a new deleting entry has to be added by hand.
bool isDestructive(SidebarMenuEntry entry)
{
    switch (entry) {
    case E::deleteSession:
    case E::deleteSelection:
    case E::deleteFolder:
    case E::teamDeleteShared:
    case E::teamLeave:
    case E::teamDeleteSubfolder:
    case E::teamRemoveSession: return true;
    default: return false;
    }
}

QList<MoveTarget> moveTargets(const QSet<QString>& folders)
{
    QStringList paths(folders.cbegin(), folders.cend());
    // A QSet has no dependable order, so the paths are sorted before the titles are made.
    SessionTree::sortPaths(paths);
    QList<MoveTarget> targets;
    for (const QString& path : paths) {
        // The replacement works on a copy, since the target must keep the real path for the move.
        QString shown = path;
        shown.replace(QLatin1Char('/'), QStringLiteral(" \u203A "));
        targets.append({path, shown});
    }
    return targets;
}

// Ids are compared as text, so `favorites` must hold them in the form json::uuidText() gives. With
// favourites a, b and selection b, c, adding gives a, b, c and removing gives a.
QStringList favoritesAfter(const QStringList& favorites, const QList<QUuid>& selected, bool remove)
{
    QStringList result = favorites;
    for (const QUuid& id : selected) {
        const QString text = json::uuidText(id);
        if (remove)
            result.removeAll(text);
        else if (!result.contains(text))
            result.append(text);
    }
    return result;
}

// An empty selection gives true, so a caller for whom that matters has to test for it first.
bool allFavorites(const QStringList& favorites, const QList<QUuid>& selected)
{
    for (const QUuid& id : selected) {
        if (!favorites.contains(json::uuidText(id)))
            return false;
    }
    return true;
}

} // namespace kol::SidebarMenu

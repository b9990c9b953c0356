/*
 * Builds the text tags of shared rows in the sidebar, decides what selecting or activating a tag
 * does, and keeps the set of expanded rows as newline-separated text. Selection and activation
 * both start from TeamTag::parse, and a tag that does not parse leads to no action of its own.
 * Expansion changes go from text to set and back to sorted text, so the caller holds the only
 * state.
 */
#include "team/TeamSidebarRouting.h"

#include "model/Json.h"
#include "team/TeamTextOrder.h"

#include <algorithm>

namespace kol::TeamSidebarRouting {

QString folderTag(const QString& folder) { return QStringLiteral("team:f:") + folder; }

QString subfolderTag(const QString& folder, const QString& path)
{
    return QStringLiteral("team:d:") + folder + QLatin1Char(':') + path;
}

QString sessionTag(const QString& folder, const QUuid& session)
{
    return QStringLiteral("team:s:") + folder + QLatin1Char(':') + json::uuidText(session);
}

QString folderOf(const TeamTag::Kind& kind)
{
    // The generic lambda compiles only while every alternative of the variant has a `folder`
    // member of the same type.
    return std::visit([](const auto& k) { return k.folder; }, kind);
}

std::optional<QUuid> teamHolding(const QString& folder, const QList<TeamFolders>& teams)
{
    for (const TeamFolders& team : teams) {
        if (team.folders.contains(folder))
            return team.team;
    }
    return std::nullopt;
}

SelectChoice select(const QString& tag)
{
    const auto kind = TeamTag::parse(tag);
    if (!kind)
        return {};
    if (const auto* folder = std::get_if<TeamTag::Folder>(&*kind))
        return {SelectChoice::Kind::refreshAndOpen, folder->folder};
    if (std::holds_alternative<TeamTag::Subfolder>(*kind))
        return {SelectChoice::Kind::refresh, {}};
    return {};
}

std::optional<TeamTag::SharedSession> activate(const QString& tag)
{
    const auto kind = TeamTag::parse(tag);
    // The conditional avoids dereferencing an empty optional. The session is returned by value
    // because the pointer leads into the local `kind`.
    if (const auto* session = kind ? std::get_if<TeamTag::SharedSession>(&*kind) : nullptr)
        return *session;
    return std::nullopt;
}

QSet<QString> expandedSet(const QString& raw)
{
    // Skipping empty parts makes empty text an empty set, not a set holding one empty id.
    const QStringList ids = raw.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return QSet<QString>(ids.cbegin(), ids.cend());
}

QString expandedText(const QSet<QString>& ids)
{
    // QSet iteration order is not stable, so the ids are sorted before joining.
    QStringList sorted(ids.cbegin(), ids.cend());
    // Ties are canonically equivalent spellings: their UTF-16 order keeps the text the same on
    // every write.
    std::sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) {
        const int c = TeamTextOrder::compare(a, b);
        return c != 0 ? c < 0 : a < b;
    });
    return sorted.join(QLatin1Char('\n'));
}

bool isExpanded(const QString& raw, const QString& id) { return expandedSet(raw).contains(id); }

QString withExpanded(const QString& raw, const QString& id, bool open)
{
    // Rewriting also tidies the text: closing "b" in "a\n\nb\nb" leaves "a".
    QSet<QString> ids = expandedSet(raw);
    if (open)
        ids.insert(id);
    else
        ids.remove(id);
    return expandedText(ids);
}

QList<MoveDestination> moveDestinations(const QString& folderName, const QStringList& folderPaths,
                                        const QString& currentPath)
{
    // The folder's root comes first, with an empty path. The current place gets false: at "A", the
    // paths "A" and "A/B" give true for the root, then false, then true.
    QList<MoveDestination> list{{folderName, QString(), !currentPath.isEmpty()}};
    for (const QString& path : folderPaths)
        list.append({path, path, path != currentPath});
    return list;
}

} // namespace kol::TeamSidebarRouting

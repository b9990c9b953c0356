/*
 * Gives the folder picture its copy semantics, its path queries and the three ways a read can end.
 * Paths are plain texts with "/" between levels, and isAtOrUnder() is the single test of
 * containment that the counts rest on. An outcome is built through one of three factories, each
 * filling the fields its kind uses and leaving the others at their defaults.
 */
#include "team/TeamFolderState.h"

#include "team/TeamPath.h"

namespace kol {

TeamCredentialItem::TeamCredentialItem(Credential credential, SecretText password, qint64 modified, QString author,
                                       QString path)
    : credential(std::move(credential)), password(std::move(password)), modified(modified),
      author(std::move(author)), path(std::move(path))
{
}

// Written out because the password is duplicated through an explicit copy(). A field added to the
// struct must be added here and in the assignment below, or copies would silently lose it.
TeamCredentialItem::TeamCredentialItem(const TeamCredentialItem& other)
    : credential(other.credential), password(other.password.copy()), modified(other.modified),
      author(other.author), path(other.path)
{
}

TeamCredentialItem& TeamCredentialItem::operator=(const TeamCredentialItem& other)
{
    if (this != &other) {
        credential = other.credential;
        password = other.password.copy();
        modified = other.modified;
        author = other.author;
        path = other.path;
    }
    return *this;
}

bool isAtOrUnder(const QString& candidate, const QString& path)
{
    // The "/" after the prefix keeps siblings apart: "a/b" is under "a", "ab" is not. The size
    // test comes first so that at() never reads past the end.
    return candidate == path || (candidate.size() > path.size() && candidate.startsWith(path)
                                 && candidate.at(path.size()) == QLatin1Char('/'));
}

QStringList TeamFolderState::folderPaths() const
{
    QStringList itemPaths;
    for (const TeamSessionItem& item : sessions)
        itemPaths.append(item.path);
    for (const TeamCredentialItem& item : credentials)
        itemPaths.append(item.path);
    return TeamPath::allPaths(subfolders, itemPaths);
}

TeamFolderState::Count TeamFolderState::contentCount(const QString& path) const
{
    Count count;
    for (const TeamSessionItem& item : sessions)
        count.items += isAtOrUnder(item.path, path) ? 1 : 0;
    for (const TeamCredentialItem& item : credentials)
        count.items += isAtOrUnder(item.path, path) ? 1 : 0;
    // With items at "a", "a/b" and "ab" and no declared subfolder, counting "a" gives 2 items and
    // 1 folder: the path itself is left out, "ab" doesn't match.
    for (const QString& folder : folderPaths())
        count.folders += (folder != path && isAtOrUnder(folder, path)) ? 1 : 0;
    return count;
}

TeamFolderOutcome TeamFolderOutcome::opened(TeamFolderState state)
{
    TeamFolderOutcome outcome;
    outcome.kind = Kind::open;
    // The id must be read before the next line moves the state away.
    outcome.folderID = state.meta.id;
    outcome.state = std::move(state);
    return outcome;
}

TeamFolderOutcome TeamFolderOutcome::revoked(const QString& folderID, std::optional<QString> name, qint64 version)
{
    TeamFolderOutcome outcome;
    outcome.kind = Kind::revoked;
    outcome.folderID = folderID;
    outcome.name = std::move(name);
    outcome.version = version;
    return outcome;
}

TeamFolderOutcome TeamFolderOutcome::deleted(const QString& folderID, const QString& name, const QString& by, qint64 at)
{
    TeamFolderOutcome outcome;
    outcome.kind = Kind::deleted;
    outcome.folderID = folderID;
    outcome.name = name;
    outcome.by = by;
    outcome.at = at;
    return outcome;
}

} // namespace kol

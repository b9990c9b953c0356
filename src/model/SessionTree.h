#pragma once
// Folder paths of saved sessions and the tree of folders and sessions that the sidebar shows.
// Everything here is pure: the session store and the views call these functions with their lists.

#include "model/Session.h"

#include <QSet>
#include <variant>
#include <vector>

namespace kol {

struct SessionNode {
    struct Folder {
        QString path;
        friend bool operator==(const Folder&, const Folder&) = default;
    };
    using Kind = std::variant<Folder, Session>;

    QString id;    // "folder:" + path, or the session's UUID text
    QString name;  // the last name of the path, or the session's display name
    Kind kind;
    std::optional<std::vector<SessionNode>> children;  // folders only

    SessionNode(QString id, QString name, Kind kind, std::optional<std::vector<SessionNode>> children);
    SessionNode(const SessionNode&) = default;
    SessionNode(SessionNode&&) noexcept = default;
    SessionNode& operator=(const SessionNode&) = default;
    SessionNode& operator=(SessionNode&&) noexcept = default;
    // Comparing and destroying walk the tree without recursion: its depth comes from the data.
    ~SessionNode();
    friend bool operator==(const SessionNode& a, const SessionNode& b);

    bool isFolder() const { return std::holds_alternative<Folder>(kind); }
    const Session* session() const { return std::get_if<Session>(&kind); }
    // 1 for a session; for a folder the sessions of all its sub-folders.
    int sessionCount() const;
};
size_t qHash(const SessionNode::Folder& folder, size_t seed = 0);
// Covers the whole subtree, as equality does.
size_t qHash(const SessionNode& node, size_t seed = 0);

namespace SessionTree {

// No empty name, no "/" at either end, no white space around a name.
QString normalize(const QString& path);
// Joins without normalising.
QString join(const QString& parent, const QString& child);
// Text before the last "/", or "".
QString parent(const QString& path);
// Text after the last "/", or the whole path.
QString name(const QString& path);

// The folder set, the folders of the sessions and every ancestor, sorted by the folder order.
QStringList allFolderPaths(const QSet<QString>& folders, const QList<Session>& sessions);
// The paths and every ancestor of each (the root never added), once each, sorted by the folder order.
QStringList withAncestors(QSet<QString> paths);
// The top-level nodes; a non-empty filter keeps only the matching sessions and their folders.
std::vector<SessionNode> tree(const QList<Session>& sessions, const QSet<QString>& folders,
                              const QString& filter);
// A session shown in `folder` whatever folder its record names (shared folders place theirs at
// their item's path). Both point into lists that outlive the call.
struct PlacedSession {
    const Session* session;
    const QString* folder;
};
// The same tree, unfiltered, of sessions at their placed folders: each session node holds a copy
// of its session whose `folder` is the placed one.
std::vector<SessionNode> tree(const std::vector<PlacedSession>& sessions, const QSet<QString>& folders);

// Localized order of names: French, case-insensitive, digit runs by value ("Client 2" before
// "Client 10"); texts that it finds equal are then ordered by their UTF-16 units, so the order is
// fixed. Returns <0, 0 or >0.
int compareNames(const QString& a, const QString& b);
// Stable sorts by that order: folder paths, and sessions by display name.
void sortPaths(QStringList& paths);
void sortSessions(QList<Session>& sessions);

} // namespace SessionTree

} // namespace kol

#include "model/SessionTree.h"

#include "model/Hashing.h"
#include "model/Json.h"
#include "model/Text.h"

#include <QCollator>
#include <QHash>
#include <QLocale>
#include <algorithm>

namespace kol {

SessionNode::SessionNode(QString id, QString name, Kind kind, std::optional<std::vector<SessionNode>> children)
    : id(std::move(id)), name(std::move(name)), kind(std::move(kind)), children(std::move(children))
{
}

SessionNode::~SessionNode()
{
    if (!children || children->empty())
        return;
    // The descendants are taken out level by level, so that each one is destroyed childless.
    std::vector<SessionNode> pending = std::move(*children);
    children.reset();
    while (!pending.empty()) {
        SessionNode node = std::move(pending.back());
        pending.pop_back();
        if (node.children) {
            for (SessionNode& child : *node.children)
                pending.push_back(std::move(child));
            node.children.reset();
        }
    }
}

bool operator==(const SessionNode& a, const SessionNode& b)
{
    std::vector<std::pair<const SessionNode*, const SessionNode*>> pending{{&a, &b}};
    while (!pending.empty()) {
        const auto [x, y] = pending.back();
        pending.pop_back();
        if (x->id != y->id || x->name != y->name || x->kind != y->kind
            || x->children.has_value() != y->children.has_value())
            return false;
        if (!x->children)
            continue;
        if (x->children->size() != y->children->size())
            return false;
        for (std::size_t i = 0; i < x->children->size(); ++i)
            pending.emplace_back(&(*x->children)[i], &(*y->children)[i]);
    }
    return true;
}

int SessionNode::sessionCount() const
{
    int count = 0;
    std::vector<const SessionNode*> pending{this};
    while (!pending.empty()) {
        const SessionNode* node = pending.back();
        pending.pop_back();
        if (!node->children) {
            ++count;
            continue;
        }
        for (const SessionNode& child : *node->children)
            pending.push_back(&child);
    }
    return count;
}

size_t qHash(const SessionNode::Folder& folder, size_t seed) { return hashing::fields(seed, folder.path); }

size_t qHash(const SessionNode& node, size_t seed)
{
    // Every node of the subtree in a fixed order (depth first), with its number of children so that
    // different shapes hash apart.
    std::vector<const SessionNode*> pending{&node};
    while (!pending.empty()) {
        const SessionNode* n = pending.back();
        pending.pop_back();
        const size_t kind = std::visit([](const auto& k) { return hashing::value(k); }, n->kind);
        seed = hashing::fields(seed, n->id, n->name, n->kind.index(), kind,
                               n->children ? qsizetype(n->children->size()) : qsizetype(-1));
        if (n->children)
            for (auto it = n->children->crbegin(); it != n->children->crend(); ++it)
                pending.push_back(&*it);
    }
    return seed;
}

namespace SessionTree {

QString normalize(const QString& path)
{
    QStringList names;
    for (const QString& piece : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        const QString trimmed = Text::trimmedWhitespace(piece);
        if (!trimmed.isEmpty())
            names.append(trimmed);
    }
    return names.join(QLatin1Char('/'));
}

QString join(const QString& parent, const QString& child)
{
    if (parent.isEmpty())
        return child;
    if (child.isEmpty())
        return parent;
    return parent + QLatin1Char('/') + child;
}

QString parent(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

QString name(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

namespace {

// The primary order ignores letter case; ties are broken by the same collation with letter case,
// then by UTF-16 units, so that no two different texts compare equal.
struct NameOrder {
    QCollator caseless;
    QCollator cased;

    NameOrder() : caseless(QLocale(QLocale::French, QLocale::France)), cased(caseless.locale())
    {
        caseless.setCaseSensitivity(Qt::CaseInsensitive);
        caseless.setNumericMode(true);
        cased.setCaseSensitivity(Qt::CaseSensitive);
        cased.setNumericMode(true);
    }

    int compare(const QString& a, const QString& b) const
    {
        if (const int c = caseless.compare(a, b))
            return c;
        if (const int c = cased.compare(a, b))
            return c;
        return QString::compare(a, b, Qt::CaseSensitive);
    }
};

} // namespace

int compareNames(const QString& a, const QString& b)
{
    // Opening a collation is far dearer than one comparison, and callers sort with this: each
    // thread keeps its own pair (a collator is not to be shared between threads).
    thread_local const NameOrder order;
    return order.compare(a, b);
}

static void sortPaths(QStringList& paths, const NameOrder& order)
{
    std::stable_sort(paths.begin(), paths.end(),
                     [&](const QString& a, const QString& b) { return order.compare(a, b) < 0; });
}

// Each item's display name with its index, in name order. The names are computed once: they are
// compared many times, and the tree then shows them.
template <typename NameOf>
static std::vector<std::pair<QString, std::size_t>> byName(std::size_t count, NameOf nameOf, const NameOrder& order)
{
    std::vector<std::pair<QString, std::size_t>> keyed;
    keyed.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        keyed.emplace_back(nameOf(i), i);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [&](const auto& a, const auto& b) { return order.compare(a.first, b.first) < 0; });
    return keyed;
}

void sortPaths(QStringList& paths) { sortPaths(paths, NameOrder()); }

void sortSessions(QList<Session>& sessions)
{
    const auto keyed = byName(std::size_t(sessions.size()),
                              [&](std::size_t i) { return sessions[qsizetype(i)].displayName(); }, NameOrder());
    QList<Session> sorted;
    sorted.reserve(sessions.size());
    for (const auto& k : keyed)
        sorted.append(sessions[qsizetype(k.second)]);
    sessions = std::move(sorted);
}

QStringList allFolderPaths(const QSet<QString>& folders, const QList<Session>& sessions)
{
    QSet<QString> all = folders;
    for (const Session& s : sessions) {
        if (!s.folder.isEmpty())
            all.insert(s.folder);
    }
    return withAncestors(std::move(all));
}

QStringList withAncestors(QSet<QString> paths)
{
    const QSet<QString> listed = paths;
    QSet<QString> climbed;  // paths whose ancestors are in already
    for (const QString& path : listed) {
        for (QString p = path; !p.isEmpty() && !climbed.contains(p); p = parent(p)) {
            climbed.insert(p);
            paths.insert(p);
        }
    }
    QStringList sorted(paths.cbegin(), paths.cend());
    sortPaths(sorted);
    return sorted;
}

namespace {

// The folder paths below each path, and the sessions in each folder, gathered in one pass instead
// of scanning every session again at every level.
struct Levels {
    const std::vector<PlacedSession>& placed;
    QHash<QString, QStringList> folders;
    QHash<QString, std::vector<std::size_t>> sessions;  // indices into `placed`

    // `extra` must hold the ancestors of its paths; a session's folder is climbed here.
    Levels(const std::vector<PlacedSession>& placed, const QStringList& extra) : placed(placed)
    {
        QSet<QString> seen;
        auto add = [&](const QString& path) {
            if (path.isEmpty() || seen.contains(path))
                return false;
            seen.insert(path);
            folders[parent(path)].append(path);
            return true;
        };
        // A session's folder and every folder on its way up; a folder seen on an earlier way has
        // its ancestors in already.
        QSet<QString> climbed;
        for (std::size_t i = 0; i < placed.size(); ++i) {
            const QString& folder = *placed[i].folder;
            for (QString p = folder; !p.isEmpty() && !climbed.contains(p); p = parent(p)) {
                climbed.insert(p);
                add(p);
            }
            sessions[folder].push_back(i);
        }
        for (const QString& path : extra)
            add(path);
    }

    // Built bottom-up without recursion: folder paths can be as deep as the text they come in.
    std::vector<SessionNode> nodes() const
    {
        const NameOrder order;
        QHash<QString, QStringList> sortedFolders;
        QStringList preorder;
        QStringList pending{QString()};
        while (!pending.isEmpty()) {
            const QString path = pending.takeLast();
            QStringList children = folders.value(path);
            sortPaths(children, order);
            pending += children;
            preorder.append(path);
            sortedFolders.emplace(path, std::move(children));
        }
        QHash<QString, std::vector<SessionNode>> built;
        for (auto it = preorder.crbegin(); it != preorder.crend(); ++it) {
            std::vector<SessionNode> level;
            const QStringList& subfolders = sortedFolders[*it];
            const auto here = sessions.constFind(*it);
            level.reserve(subfolders.size() + (here == sessions.cend() ? 0 : here->size()));
            for (const QString& child : subfolders) {
                level.push_back(SessionNode{QStringLiteral("folder:") + child, name(child),
                                            SessionNode::Folder{child}, built.take(child)});
            }
            if (here != sessions.cend()) {
                const std::vector<std::size_t>& indices = *here;
                auto keyed = byName(
                    indices.size(), [&](std::size_t k) { return placed[indices[k]].session->displayName(); }, order);
                // The one copy of each session: the node holds it.
                for (auto& [shown, k] : keyed) {
                    const std::size_t i = indices[k];
                    Session s = *placed[i].session;
                    s.folder = *placed[i].folder;
                    QString id = json::uuidText(s.id);
                    level.push_back(SessionNode{std::move(id), std::move(shown), std::move(s), std::nullopt});
                }
            }
            built.emplace(*it, std::move(level));
        }
        return built.take(QString());
    }
};

} // namespace

std::vector<SessionNode> tree(const QList<Session>& sessions, const QSet<QString>& folders, const QString& filter)
{
    const QString q = Text::trimmedWhitespace(filter).toLower();
    std::vector<PlacedSession> placed;
    placed.reserve(sessions.size());
    for (const Session& s : sessions) {
        if (q.isEmpty() || s.displayName().toLower().contains(q) || s.host.toLower().contains(q)
            || s.username.toLower().contains(q) || s.folder.toLower().contains(q))
            placed.push_back({&s, &s.folder});
    }
    // A filter shows only the folders that lead to a match.
    return Levels(placed, q.isEmpty() ? withAncestors(folders) : QStringList()).nodes();
}

std::vector<SessionNode> tree(const std::vector<PlacedSession>& sessions, const QSet<QString>& folders)
{
    return Levels(sessions, withAncestors(folders)).nodes();
}

} // namespace SessionTree

} // namespace kol

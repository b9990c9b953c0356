#include "model/SessionTree.h"

#include "model/Json.h"
#include "model/Text.h"

#include <QCollator>
#include <QLocale>
#include <algorithm>

namespace kol {

int SessionNode::sessionCount() const
{
    if (!children)
        return 1;
    int count = 0;
    for (const SessionNode& child : *children)
        count += child.sessionCount();
    return count;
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

int compareNames(const QString& a, const QString& b) { return NameOrder().compare(a, b); }

void sortPaths(QStringList& paths)
{
    const NameOrder order;
    std::stable_sort(paths.begin(), paths.end(),
                     [&](const QString& a, const QString& b) { return order.compare(a, b) < 0; });
}

void sortSessions(QList<Session>& sessions)
{
    const NameOrder order;
    // Display names are computed once: they are compared many times.
    QList<std::pair<QString, qsizetype>> keyed;
    keyed.reserve(sessions.size());
    for (qsizetype i = 0; i < sessions.size(); ++i)
        keyed.append({sessions[i].displayName(), i});
    std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
        return order.compare(a.first, b.first) < 0;
    });
    QList<Session> sorted;
    sorted.reserve(sessions.size());
    for (const auto& k : keyed)
        sorted.append(sessions[k.second]);
    sessions = std::move(sorted);
}

QStringList allFolderPaths(const QSet<QString>& folders, const QList<Session>& sessions)
{
    QSet<QString> all = folders;
    for (const Session& s : sessions) {
        if (!s.folder.isEmpty())
            all.insert(s.folder);
    }
    const QSet<QString> listed = all;
    for (const QString& path : listed) {
        for (QString p = parent(path); !p.isEmpty(); p = parent(p))
            all.insert(p);
    }
    QStringList paths(all.cbegin(), all.cend());
    sortPaths(paths);
    return paths;
}

namespace {

std::vector<SessionNode> level(const QString& parentPath, const QList<Session>& kept, const QStringList& extra)
{
    QStringList childPaths;
    QSet<QString> seen;
    auto add = [&](const QString& path) {
        if (!seen.contains(path)) {
            seen.insert(path);
            childPaths.append(path);
        }
    };
    for (const Session& s : kept) {
        if (!s.folder.isEmpty() && parent(s.folder) == parentPath)
            add(s.folder);
    }
    for (const QString& path : extra) {
        if (!path.isEmpty() && parent(path) == parentPath)
            add(path);
    }
    // Sessions deeper down bring the folder on their way at this level.
    for (const Session& s : kept) {
        for (QString p = s.folder; !p.isEmpty(); p = parent(p)) {
            if (parent(p) == parentPath) {
                add(p);
                break;
            }
        }
    }
    sortPaths(childPaths);

    std::vector<SessionNode> nodes;
    for (const QString& path : childPaths) {
        nodes.push_back(SessionNode{QStringLiteral("folder:") + path, name(path), SessionNode::Folder{path},
                                    level(path, kept, extra)});
    }
    QList<Session> here;
    for (const Session& s : kept) {
        if (s.folder == parentPath)
            here.append(s);
    }
    sortSessions(here);
    for (const Session& s : here)
        nodes.push_back(SessionNode{json::uuidText(s.id), s.displayName(), s, std::nullopt});
    return nodes;
}

} // namespace

std::vector<SessionNode> tree(const QList<Session>& sessions, const QSet<QString>& folders, const QString& filter)
{
    const QString q = Text::trimmedWhitespace(filter).toLower();
    if (q.isEmpty())
        return level(QString(), sessions, allFolderPaths(folders, sessions));
    QList<Session> kept;
    for (const Session& s : sessions) {
        if (s.displayName().toLower().contains(q) || s.host.toLower().contains(q)
            || s.username.toLower().contains(q) || s.folder.toLower().contains(q))
            kept.append(s);
    }
    return level(QString(), kept, {});
}

} // namespace SessionTree

} // namespace kol

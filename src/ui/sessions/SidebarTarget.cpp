/*
 * Turns the text tags of sidebar rows into typed targets, and computes new selections, drag texts
 * and expansion sets from them. fromTag is the one parser, and sessionIDs relies on it to pick out
 * sessions. Drag texts are written by dragPayload and cut up again by droppedIDs. The expansion
 * functions work on the tag strings directly and return a new set. Nothing here keeps state
 * between calls.
 */
#include "ui/sessions/SidebarTarget.h"

#include "model/Json.h"
#include "model/SessionStore.h"
#include "model/Text.h"

#include <algorithm>

namespace kol {

namespace {

const QLatin1String kFolderPrefix("folder:");
const QLatin1String kFavoritePrefix("fav:");

QString folderTag(const QString& path) { return kFolderPrefix + path; }

} // namespace

// "root" and a bare "folder:" both give Folder with an empty path, so the title row and the top
// level are one target.
SidebarTarget SidebarTarget::fromTag(const std::optional<QString>& tag)
{
    if (!tag || tag->isEmpty())
        return Background{};
    const QString& t = *tag;
    if (t.startsWith(QLatin1String("team:")))
        return Team{t};
    if (t == QLatin1String("root"))
        return Folder{QString()};
    if (t.startsWith(kFolderPrefix))
        return Folder{t.mid(kFolderPrefix.size())};
    // A session and its favourite give the same target: with or without "fav:", only the UUID text
    // is parsed.
    const QString idText = t.startsWith(kFavoritePrefix) ? t.mid(kFavoritePrefix.size()) : t;
    if (const auto id = json::parseUuid(idText))
        return SessionTarget{*id};
    return Background{};
}

namespace SidebarSelection {

QList<QUuid> sessionIDs(const QSet<QString>& selection, const QList<Session>& order)
{
    QSet<QUuid> chosen;
    for (const QString& tag : selection) {
        const SidebarTarget target = SidebarTarget::fromTag(tag);
        if (const auto* s = std::get_if<SidebarTarget::SessionTarget>(&target.value))
            chosen.insert(s->id);
    }
    QList<QUuid> ids;
    for (const Session& s : order) {
        // The set merges a session selected both in the tree and as a favourite; the second test
        // covers an id that occurs twice in `order`.
        if (chosen.contains(s.id) && !ids.contains(s.id))
            ids.append(s.id);
    }
    return ids;
}

QString dragPayload(const QUuid& id, const QList<QUuid>& selected)
{
    const QList<QUuid> ids = selected.contains(id) ? selected : QList<QUuid>{id};
    QStringList texts;
    for (const QUuid& i : ids)
        texts.append(json::uuidText(i));
    return texts.join(QLatin1Char('\n'));
}

QStringList droppedIDs(const QStringList& items)
{
    QStringList pieces;
    for (const QString& item : items) {
        qsizetype start = 0;
        // Runs one step past the last character so that the end of the text closes the last piece.
        // "a\r\nb" gives "a" at i = 1, skips the line feed, and gives "b" at i = 4.
        for (qsizetype i = 0; i <= item.size(); ++i) {
            if (i < item.size() && !Text::isNewline(item.at(i).unicode()))
                continue;
            if (i > start)
                pieces.append(item.mid(start, i - start));
            // A carriage return and the line feed after it end one line together.
            if (i + 1 < item.size() && item.at(i) == QLatin1Char('\r') && item.at(i + 1) == QLatin1Char('\n'))
                ++i;
            start = i + 1;
        }
    }
    return pieces;
}

} // namespace SidebarSelection

namespace SidebarExpansion {

QSet<QString> moved(const QSet<QString>& expanded, const QString& from, const QString& to)
{
    QSet<QString> result;
    // The slash keeps siblings apart: moving "a/b" to "c" turns "a/b/d" into "c/d" but leaves
    // "a/bc" alone.
    const QString below = from + QLatin1Char('/');
    for (const QString& tag : expanded) {
        if (!tag.startsWith(kFolderPrefix)) {
            result.insert(tag);
            continue;
        }
        const QString path = tag.mid(kFolderPrefix.size());
        if (path == from)
            result.insert(folderTag(to));
        else if (path.startsWith(below))
            result.insert(folderTag(to + path.mid(from.size())));
        else
            result.insert(tag);
    }
    return result;
}

QSet<QString> deleted(const QSet<QString>& expanded, const QString& path)
{
    const QString parent = SessionStore::parentPath(path);
    const QString self = folderTag(path);
    const QString below = self + QLatin1Char('/');
    QSet<QString> result;
    for (const QString& tag : expanded) {
        if (tag == self)
            continue;
        // With "a/b" deleted, "folder:a/b/c" leaves "c", which is joined to the parent "a". Tags
        // that end on the same path merge in the set.
        if (tag.startsWith(below))
            result.insert(folderTag(SessionStore::join(parent, tag.mid(below.size()))));
        else
            result.insert(tag);
    }
    return result;
}

QSet<QString> read(const QString& raw)
{
    QSet<QString> set;
    for (const QString& line : raw.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        set.insert(line);
    return set;
}

QString write(const QSet<QString>& expanded)
{
    QStringList sorted(expanded.cbegin(), expanded.cend());
    // A QSet has no fixed order; sorting gives equal sets the same stored text.
    std::sort(sorted.begin(), sorted.end());
    return sorted.join(QLatin1Char('\n'));
}

} // namespace SidebarExpansion

} // namespace kol

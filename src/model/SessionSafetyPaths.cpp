#include "model/SessionSafety.h"

#include "model/MountTable.h"
#include "model/Text.h"
#include "platform/PlatformDirs.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <functional>
#include <unistd.h>

namespace kol::SessionSafety {

namespace {

// The path components, "." and empty ones dropped and ".." applied (lexically).
QStringList standardComponents(const QString& path)
{
    QStringList components;
    const bool absolute = path.startsWith(u'/');
    for (const QString& c : path.split(u'/', Qt::SkipEmptyParts)) {
        if (c == QLatin1String("."))
            continue;
        if (c == QLatin1String("..")) {
            if (!components.isEmpty() && components.last() != QLatin1String(".."))
                components.removeLast();
            else if (!absolute)
                components.append(c);
            continue;
        }
        components.append(c);
    }
    return components;
}

std::optional<QString> readLink(const QString& path)
{
    const QByteArray encoded = QFile::encodeName(path);
    QByteArray buffer(4096, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::readlink(encoded.constData(), buffer.data(), size_t(buffer.size()));
        if (n < 0)
            return std::nullopt;
        if (n < buffer.size())
            return QFile::decodeName(buffer.left(n));
        if (buffer.size() >= 1024 * 1024)
            return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
}

constexpr int maxLinks = 40;

struct LinkWalk {
    QString path;
    bool stopped = false; // the guard refused to look at a path on the way
};

// Resolves links component by component. Before a path is looked at, the guard may stop the walk
// (so that nothing on a network mount is ever read).
LinkWalk walkLinks(const QString& path, const std::function<bool(const QString&)>& guard)
{
    QStringList pending = path.split(u'/', Qt::SkipEmptyParts);
    QStringList resolved;
    int count = 0;
    while (!pending.isEmpty()) {
        const QString c = pending.takeFirst();
        if (c.isEmpty() || c == QLatin1String("."))
            continue;
        if (c == QLatin1String("..")) {
            if (!resolved.isEmpty())
                resolved.removeLast();
            continue;
        }
        if (count >= maxLinks) {
            resolved.append(c);
            continue;
        }
        const QString candidate = u'/' + (resolved + QStringList{c}).join(u'/');
        if (guard && guard(candidate))
            return {candidate, true};
        const std::optional<QString> target = readLink(candidate);
        if (!target) {
            resolved.append(c);
            continue;
        }
        pending = target->split(u'/', Qt::SkipEmptyParts) + pending;
        if (target->startsWith(u'/'))
            resolved.clear();
        ++count;
    }
    return {u'/' + resolved.join(u'/'), false};
}

// Places that mean another machine from their path or their mount alone, without reading them:
// /net and /Network, a desktop gvfs share, a mount of a network file system.
bool isNetworkLocation(const QStringList& components, bool absolute, const QList<MountEntry>& table)
{
    if (components.isEmpty())
        return false;
    const QString first = components[0].toLower();
    if (components.size() >= 2 && (first == QLatin1String("network") || first == QLatin1String("net")))
        return true;
    if (!absolute)
        return false;
    if (components.size() >= 5 && components[0] == QLatin1String("run") && components[1] == QLatin1String("user")
        && Text::isAsciiDigits(components[2]) && components[3] == QLatin1String("gvfs"))
        return true;
    const MountEntry* mount = MountTable::containing(table, u'/' + components.join(u'/'));
    return mount && MountTable::isNetworkType(mount->type);
}

bool isMountedLocal(const QString& path, const QList<MountEntry>& table)
{
    // Of several mounts on one point the last one is the one in use.
    for (qsizetype i = table.size() - 1; i >= 0; --i) {
        if (table[i].mountPoint == path)
            return !MountTable::isNetworkType(table[i].type);
    }
    return false;
}

} // namespace

QString followingLinks(const QString& path)
{
    return walkLinks(path, {}).path;
}

bool isMountedLocalVolume(const QString& path)
{
    return isMountedLocal(path, MountTable::current());
}

bool isNetworkPath(const QString& text)
{
    const QString t = Text::trimmedWhitespaceAndNewlines(text);
    if (t.isEmpty())
        return false;

    const qsizetype schemeEnd = t.indexOf(QLatin1String("://"));
    if (schemeEnd > 0) {
        const QString scheme = t.left(schemeEnd);
        const bool isScheme = std::all_of(scheme.begin(), scheme.end(), [](QChar c) {
            return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'+'
                || c == u'-' || c == u'.';
        });
        if (isScheme && scheme.toLower() != QLatin1String("file"))
            return true;
    }

    const QString e = PlatformDirs::expandHome(t);
    const QList<MountEntry> table = MountTable::current();
    const auto guard = [&table](const QString& candidate) {
        return isNetworkLocation(standardComponents(candidate), true, table);
    };

    // Judged in turn: the path as written, then made absolute with its links resolved, then with
    // its links followed from the root. The written form is judged before anything is read.
    const auto judge = [&](const QString& candidate) {
        const QStringList components = standardComponents(candidate);
        if (components.size() < 2)
            return false;
        if (isNetworkLocation(components, candidate.startsWith(u'/'), table))
            return true;
        if (components[0].toLower() == QLatin1String("volumes")) {
            const LinkWalk volume = walkLinks(QStringLiteral("/Volumes/") + components[1], guard);
            if (volume.stopped)
                return true;
            // "/" is the start-up volume's alias; anything but a local volume is another machine,
            // a folder that is no mount point at all included.
            if (volume.path != QLatin1String("/") && !isMountedLocal(volume.path, table))
                return true;
        }
        return false;
    };

    if (judge(e))
        return true;
    const QString absolute = QDir::cleanPath(QDir::current().absoluteFilePath(e));
    const LinkWalk resolved = walkLinks(absolute, guard);
    if (resolved.stopped || judge(resolved.path))
        return true;
    const LinkWalk followed = walkLinks(e, guard);
    return followed.stopped || judge(followed.path);
}

} // namespace kol::SessionSafety

#include "files/SFTPPath.h"

#include "files/NumberedName.h"

#include <QStringList>
#include <QUuid>
#include <QTextBoundaryFinder>
#include <cmath>
#include <vector>

namespace kol {

namespace {

// Grapheme cluster boundaries of a text: 0, …, text.size().
std::vector<qsizetype> clusterBounds(const QString& text)
{
    std::vector<qsizetype> bounds{0};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype pos = finder.toNextBoundary(); pos != -1; pos = finder.toNextBoundary())
        if (pos > 0)
            bounds.push_back(pos);
    if (bounds.back() != text.size())
        bounds.push_back(text.size());
    return bounds;
}

qsizetype characterCount(const QString& text)
{
    return qsizetype(clusterBounds(text).size()) - 1;
}

qsizetype utf8Size(const QString& text)
{
    return text.toUtf8().size();
}

bool fits(const QString& text)
{
    return characterCount(text) <= SFTPPath::maxLocalCharacters && utf8Size(text) <= SFTPPath::maxLocalBytes;
}

// The text after the last dot, as QFileInfo::suffix() reads a file name: a name whose only dot
// is its first character (".bashrc") has none; "name." has an empty one, which counts as none.
} // namespace

namespace SFTPPath {

QString join(const QString& directory, const QString& name)
{
    if (directory.isEmpty() || directory == QLatin1String("."))
        return name;
    if (directory.endsWith(QLatin1Char('/')))
        return directory + name;
    return directory + QLatin1Char('/') + name;
}

QString name(const QString& path)
{
    const QStringList pieces = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return pieces.isEmpty() ? path : pieces.last();
}

QString collapse(const QString& path)
{
    const bool absolute = path.startsWith(QLatin1Char('/'));
    QStringList stack;
    for (const QString& piece : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (piece == QLatin1String("."))
            continue;
        if (piece == QLatin1String("..")) {
            if (!stack.isEmpty() && stack.last() != QLatin1String(".."))
                stack.removeLast();
            else if (!absolute)
                stack.append(piece);
            continue;
        }
        stack.append(piece);
    }
    const QString joined = stack.join(QLatin1Char('/'));
    if (absolute)
        return QLatin1Char('/') + joined;
    return joined.isEmpty() ? QStringLiteral(".") : joined;
}

QString extension(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return {};
    return name.mid(dot + 1);
}

QString temporaryName()
{
    return QStringLiteral(".kol-") + QUuid::createUuid().toString(QUuid::WithoutBraces).left(12).toLower()
        + QStringLiteral(".part");
}

QString parent(QString path)
{
    if (path == QStringLiteral("/"))
        return path;
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QStringLiteral(".");
    if (slash == 0)
        return QStringLiteral("/");
    return path.left(slash);
}

bool isSafeName(const QString& name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QChar(u'\0'));
}

namespace {

// The longest prefix of whole characters of the name that fits with its short extension within
// `characters` and `bytes`.
QString shortenedWithin(const QString& name, qsizetype characters, qsizetype bytesAllowed)
{
    QString extension = SFTPPath::extension(name);
    if (characterCount(extension) > 20 || utf8Size(extension) > 40)
        extension.clear();
    QString suffix;
    QString stem = name;
    if (!extension.isEmpty()) {
        suffix = QLatin1Char('.') + extension;
        const auto bounds = clusterBounds(name);
        const qsizetype suffixCharacters = characterCount(suffix);
        const qsizetype keep = qsizetype(bounds.size()) - 1 - suffixCharacters;
        stem = name.left(bounds[size_t(std::max<qsizetype>(keep, 0))]);
    }
    // Cut the stem at the longest prefix of whole characters that fits with the suffix.
    const auto bounds = clusterBounds(stem);
    const qsizetype suffixCharacters = characterCount(suffix);
    const qsizetype suffixBytes = utf8Size(suffix);
    qsizetype bytes = 0;
    size_t kept = 0;
    for (size_t i = 1; i < bounds.size(); ++i) {
        const qsizetype clusterBytes = utf8Size(stem.mid(bounds[i - 1], bounds[i] - bounds[i - 1]));
        if (qsizetype(i) + suffixCharacters > characters || bytes + clusterBytes + suffixBytes > bytesAllowed)
            break;
        bytes += clusterBytes;
        kept = i;
    }
    const QString result = stem.left(bounds[kept]) + suffix;
    return result.isEmpty() ? QStringLiteral("_") : result;
}

// The name with "/" and NUL made harmless; never empty, "." nor "..".
QString cleaned(const QString& name)
{
    if (isSafeName(name) && name != QLatin1String(".") && name != QLatin1String(".."))
        return name;
    QString out = name;
    out.replace(QLatin1Char('/'), QLatin1Char('_'));
    out.remove(QChar(u'\0'));
    if (out.isEmpty() || out == QLatin1String(".") || out == QLatin1String(".."))
        return QStringLiteral("_");
    return out;
}

} // namespace

QString shortened(const QString& name)
{
    if (fits(name))
        return name;
    return shortenedWithin(name, maxLocalCharacters, maxLocalBytes);
}

QString localName(const QString& name)
{
    // The cleaned name obeys the same length limits: a long name with a slash in it would
    // otherwise make a local file the system refuses to create.
    return shortened(cleaned(name));
}

QStringList localNames(const QStringList& names, const QSet<QString>& existing)
{
    QStringList out;
    out.reserve(names.size());
    QSet<QString> taken;
    // Names kept as they are come first: they are never the ones renumbered.
    for (const QString& name : names)
        if (localName(name) == name)
            taken.insert(name);
    for (const QString& name : names) {
        const QString local = localName(name);
        if (local == name) {
            out << local;
            continue;
        }
        QString candidate = local;
        const QString whole = cleaned(name);
        for (int n = 2; taken.contains(candidate) || existing.contains(candidate); ++n) {
            // Room is made for the number, so that it survives the shortening.
            const QString marker = QStringLiteral(" (") + QString::number(n) + QLatin1Char(')');
            const QString base = shortenedWithin(whole, maxLocalCharacters - marker.size(), maxLocalBytes - marker.size());
            candidate = NumberedName::with(base, n);
        }
        taken.insert(candidate);
        out << candidate;
    }
    return out;
}

} // namespace SFTPPath

uint32_t clampingSeconds(double seconds)
{
    if (!std::isfinite(seconds) || seconds <= 0)
        return 0;
    if (seconds > 4294967295.0)
        return 4294967295u;
    return uint32_t(seconds);
}

} // namespace kol

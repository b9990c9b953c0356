/*
 * Brings subfolder paths to one normal form, lists the folders a tree shows and derives a stable
 * id for a subfolder. cleanName() builds on normalize(), while parent(), join() and the ancestor
 * step of allPaths() rely on SessionTree. Only normalize() and cleanName() check their input, so
 * the other functions expect paths that have already been through them.
 */
#include "team/TeamPath.h"

#include "model/SessionTree.h"

#include <QCryptographicHash>
#include <QSet>

namespace kol::TeamPath {

namespace {

bool isControl(QChar c)
{
    const char16_t unit = c.unicode();
    return unit <= 0x1F || (unit >= 0x7F && unit <= 0x9F);
}

} // namespace

std::optional<QString> normalize(const QString& path)
{
    // Composing comes first so that the byte limits apply to the stored form: "e" with a combining
    // acute takes 3 bytes, "é" takes 2.
    const QString composed = path.normalized(QString::NormalizationForm_C);
    QStringList names;
    for (const QString& piece : composed.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        // Qt's white space is Unicode's White_Space: U+0085 and U+2028 trim, U+200B does not.
        QString name = piece.trimmed();
        if (!name.isEmpty())
            names.append(std::move(name));
    }
    // Counted after empty names are gone, so "a// /b" has two levels.
    if (names.size() > maximumLevels)
        return std::nullopt;
    for (const QString& name : names) {
        // Names are already trimmed here, so " .. " is refused as well.
        if (name == QLatin1String(".") || name == QLatin1String(".."))
            return std::nullopt;
        if (name.toUtf8().size() > maximumNameBytes)
            return std::nullopt;
        // The refused scalars all lie in the first plane, so looking at UTF-16 units is enough.
        if (std::any_of(name.cbegin(), name.cend(), isControl))
            return std::nullopt;
    }
    QString joined = names.join(QLatin1Char('/'));
    // Not implied by the other limits: eight names of 64 bytes with seven slashes would make 519
    // bytes.
    if (joined.toUtf8().size() > maximumPathBytes)
        return std::nullopt;
    return joined;
}

std::optional<QString> cleanName(const QString& name)
{
    // Must precede normalize(), which would drop the slash of "a/" and accept the rest.
    if (name.contains(QLatin1Char('/')))
        return std::nullopt;
    std::optional<QString> clean = normalize(name);
    if (!clean || clean->isEmpty())
        return std::nullopt;
    return clean;
}

QString parent(const QString& path)
{
    return SessionTree::parent(path);
}

QString join(const QString& path, const QString& name)
{
    return SessionTree::join(path, name);
}

QStringList allPaths(const QStringList& declared, const QStringList& itemPaths)
{
    // The set removes duplicates: "a/b" both declared and used by an item counts once, and its
    // ancestor "a" is added below.
    QSet<QString> paths;
    for (const QStringList* list : {&declared, &itemPaths})
        for (const QString& path : *list)
            if (!path.isEmpty())
                paths.insert(path);
    return SessionTree::withAncestors(std::move(paths));
}

QUuid folderItemID(QByteArrayView folderID, const QString& path)
{
    // The same folder id and path always give the same id. No separator stands between the parts,
    // so the folder id must keep its fixed length, and the path must be normalised or
    // equal-looking names would get different ids.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArrayView("kolvenmark-team/v1/subfolder"));
    hash.addData(folderID);
    hash.addData(path.toUtf8());
    return QUuid::fromRfc4122(hash.result().first(16));
}

} // namespace kol::TeamPath

/*
 * Builds the sorted list of fixed-pitch families offered to the user. select() holds the whole
 * rule and reaches the fonts only through its two predicates; names() feeds it the Qt font
 * database and keeps the result.
 */
#include "platform/MonospacedFonts.h"

#include <QFontDatabase>
#include <QSet>
#include <algorithm>

namespace kol::MonospacedFonts {

QStringList select(const QStringList& families, const std::function<bool(const QString&)>& isFixedPitch,
                   const std::function<bool(const QString&)>& exists)
{
    QStringList names;
    for (const QString& family : families)
        if (isFixedPitch(family))
            names.append(family);
    // Added without asking isFixedPitch, so they are kept even when the database does not report
    // them as such. One already listed is dropped by the seen set below, one not installed by
    // exists.
    names << QStringLiteral("DejaVu Sans Mono") << QStringLiteral("Liberation Mono") << QStringLiteral("Noto Sans Mono");
    QSet<QString> seen;
    QStringList kept;
    for (const QString& name : std::as_const(names)) {
        if (seen.contains(name) || !exists(name))
            continue;
        seen.insert(name);
        kept.append(name);
    }
    // QString's order compares code units, so capitals come before small letters.
    std::sort(kept.begin(), kept.end());
    return kept;
}

const QStringList& names()
{
    // A function-local static is built once even when two threads ask at the same time.
    static const QStringList list = [] {
        const QStringList families = QFontDatabase::families();
        return select(
            families, [](const QString& family) { return QFontDatabase::isFixedPitch(family); },
            [&families](const QString& family) { return families.contains(family); });
    }();
    return list;
}

} // namespace kol::MonospacedFonts

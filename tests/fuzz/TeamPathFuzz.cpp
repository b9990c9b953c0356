// Subfolder paths arrive typed by members and inside items other members wrote: normalising any
// text must refuse it or give a path that keeps every rule and is its own normal form, and the
// helpers built on paths must take whatever normalising gives.
#include "team/TeamPath.h"

#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

using namespace kol;

namespace {

bool keepsTheRules(const QString& path)
{
    if (path.isEmpty())
        return true;
    if (path.toUtf8().size() > TeamPath::maximumPathBytes || path.normalized(QString::NormalizationForm_C) != path)
        return false;
    const QStringList names = path.split(QLatin1Char('/'));
    if (names.size() > TeamPath::maximumLevels)
        return false;
    for (const QString& name : names) {
        if (name.isEmpty() || name != name.trimmed() || name == QLatin1String(".") || name == QLatin1String(".."))
            return false;
        if (name.toUtf8().size() > TeamPath::maximumNameBytes)
            return false;
        for (const QChar c : name)
            if (c.unicode() <= 0x1F || (c.unicode() >= 0x7F && c.unicode() <= 0x9F))
                return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 4096)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));

    const std::optional<QString> path = TeamPath::normalize(text);
    if (path && (!keepsTheRules(*path) || TeamPath::normalize(*path) != path))
        std::abort();
    if (const std::optional<QString> name = TeamPath::cleanName(text)) {
        if (name->isEmpty() || name->contains(QLatin1Char('/')) || TeamPath::normalize(*name) != name)
            std::abort();
    }

    // The tree's paths of the pieces of the text: each once, each ancestor present.
    const QStringList pieces = text.split(QLatin1Char('\n'));
    const QStringList all = TeamPath::allPaths(pieces, {path.value_or(QString())});
    for (const QString& shown : all) {
        if (shown.isEmpty() || all.count(shown) != 1)
            std::abort();
        const QString parent = TeamPath::parent(shown);
        if (!parent.isEmpty() && !all.contains(parent))
            std::abort();
    }
    TeamPath::folderItemID(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(std::min<std::size_t>(size, 16))),
                           path.value_or(text));
    return 0;
}

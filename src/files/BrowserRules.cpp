/*
 * Two kinds of rule live here: how a listing is ordered, and what a transfer may do. Sorting has a
 * direct path for short listings and a keyed one for long ones, and both must give the order that
 * `order` defines. The upload plan reads the local disk, whereas the transfer check and the copy
 * name work on text alone and know only what the caller passes in.
 */
#include "files/BrowserRules.h"

#include "files/SFTPPath.h"

#include <QCollator>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <filesystem>
#include <limits>
#include <sys/stat.h>

namespace kol {

TransferConflict::TransferConflict(const QString& name, const QString& directory)
    : Error(QStringLiteral("« %1 » existe déjà dans %2.").arg(name, directory)), name_(name), directory_(directory)
{
}

namespace BrowserRules {

namespace {

QCollator frenchCollator()
{
    QCollator collator(QLocale(QLocale::French, QLocale::France));
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Puts "photo 2" before "photo 10".
    collator.setNumericMode(true);
    return collator;
}

uint64_t saturatingAdd(uint64_t a, uint64_t b)
{
    // Compared by subtraction, because a + b could already have wrapped round before the test.
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

QString trimmed(const QString& path)
{
    // "/srv/" becomes "/srv", while the root "/" is kept.
    return path.size() > 1 && path.endsWith(QLatin1Char('/')) ? path.left(path.size() - 1) : path;
}

} // namespace

bool isFolder(const SFTPEntry& entry)
{
    return entry.attributes.isDirectory() || (entry.attributes.isSymlink() && entry.linkTargetIsDirectory);
}

bool order(const SFTPEntry& a, const SFTPEntry& b)
{
    const bool folderA = isFolder(a), folderB = isFolder(b);
    if (folderA != folderB)
        return folderA;
    // Built once per thread: this runs for every comparison, and no two threads share the
    // collator.
    static thread_local const QCollator collator = frenchCollator();
    return collator.compare(a.name, b.name) < 0;
}

void sortEntries(std::vector<SFTPEntry>& entries)
{
    if (entries.size() < 2000) {
        std::stable_sort(entries.begin(), entries.end(), order);
        return;
    }
    // One collation key per entry instead of a collation per comparison.
    const QCollator collator = frenchCollator();
    std::vector<std::pair<QCollatorSortKey, size_t>> keys;
    keys.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
        keys.emplace_back(collator.sortKey(entries[i].name), i);
    std::vector<size_t> indices(entries.size());
    for (size_t i = 0; i < indices.size(); ++i)
        indices[i] = i;
    // Only the indices move, so keys[x] still belongs to entries[x] throughout the sort. The
    // folder test repeats the one in `order` and must change with it.
    std::stable_sort(indices.begin(), indices.end(), [&](size_t x, size_t y) {
        const bool fx = isFolder(entries[x]), fy = isFolder(entries[y]);
        if (fx != fy)
            return fx;
        return keys[x].first.compare(keys[y].first) < 0;
    });
    std::vector<SFTPEntry> sorted;
    sorted.reserve(entries.size());
    // Runs after the sort, whose comparisons read the entries; each index occurs once, so no entry
    // is moved twice.
    for (size_t i : indices)
        sorted.push_back(std::move(entries[i]));
    entries = std::move(sorted);
}

LocalPlan localPlan(const QStringList& paths)
{
    LocalPlan plan;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        if (!info.exists())
            continue;
        if (!info.isDir()) {
            ++plan.files;
            plan.bytes = saturatingAdd(plan.bytes, uint64_t(std::max<qint64>(info.size(), 0)));
            continue;
        }
        std::error_code error;
        // Resolves a link given directly in `paths`, so its folder is walked, unlike links met
        // inside. An error here skips the item; one during the walk ends that folder but keeps
        // what was counted.
        const std::filesystem::path root = std::filesystem::canonical(QFile::encodeName(path).toStdString(), error);
        if (error)
            continue;
        for (std::filesystem::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
            std::error_code statError;
            // Looks at the entry itself, not at a link's target, so links, folders and pipes are
            // not counted.
            const auto status = it->symlink_status(statError);
            if (statError || !std::filesystem::is_regular_file(status))
                continue;
            const auto size = it->file_size(statError);
            // Counted even when the size cannot be read; only its bytes are then missing from the
            // total.
            ++plan.files;
            if (!statError)
                plan.bytes = saturatingAdd(plan.bytes, uint64_t(size));
        }
    }
    return plan;
}

bool canTransfer(const QStringList& names, const QString& source, const QString& target)
{
    if (names.isEmpty())
        return false;
    const QString from = trimmed(source), to = trimmed(target);
    if (from == to)
        return false;
    for (const QString& name : names) {
        const QString path = trimmed(SFTPPath::join(source, name));
        if (to == path)
            return false;
        // The added slash keeps siblings apart: moving "www" from /srv into /srv/www/img is
        // refused, into /srv/www2 allowed. Root already ends with its slash.
        if (to.startsWith(path == QLatin1String("/") ? path : path + QLatin1Char('/')))
            return false;
    }
    return true;
}

QString copyName(const QString& name, const QSet<QString>& taken)
{
    const QString extension = SFTPPath::extension(name);
    // The extra 1 is the dot: "rapport.txt" has 11 characters, less 3 and 1 leaves "rapport".
    const QString stem = extension.isEmpty() ? name : name.left(name.size() - extension.size() - 1);
    const QString suffix = extension.isEmpty() ? QString() : QLatin1Char('.') + extension;
    QString candidate = stem + QStringLiteral(" copie") + suffix;
    for (int n = 2; taken.contains(candidate); ++n)
        candidate = stem + QStringLiteral(" copie ") + QString::number(n) + suffix;
    return candidate;
}

} // namespace BrowserRules

} // namespace kol

/*
 * Walks copied files and folders into two parallel lists, entries and paths, and later reads sizes
 * or byte ranges back by list index. collect() hands each location to one Walk, whose add()
 * recurses through folders and appends to both lists in step. answer() relies on that pairing: the
 * index picks the entry and its path on disk, and an empty path marks a folder. File contents are
 * opened at the moment of a range request, so a file may have changed since it was listed.
 */
#include "rdp/RDPLocalFiles.h"

#include "rdp/RDPBytes.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kol {

namespace {

QDateTime modifiedTime(const struct stat& st)
{
    // Whole milliseconds: 10 s and 250000000 ns give 10250, and any finer part is cut.
    return QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000, Qt::UTC);
}

QList<QString> folderNames(const QString& folder)
{
    QList<QString> names;
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return names; // an unreadable folder counts as empty
    while (const dirent* d = ::readdir(dir)) {
        if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0)
            continue;
        names.append(QFile::decodeName(d->d_name));
    }
    ::closedir(dir);
    // readdir gives names in no fixed order; sorting makes the list repeatable. Strings compare by
    // UTF-16 code unit, so "B" comes before "a".
    std::stable_sort(names.begin(), names.end());
    return names;
}

class Walk {
public:
    explicit Walk(int limit) : limit_(limit) {}

    // False when the list is full: the whole collection then fails.
    bool add(const QString& path, const QString& relative)
    {
        // A folder takes an entry of its own, so one with five files in it needs a limit of at
        // least six.
        if (files.entries.size() >= limit_)
            return false;
        struct stat st {};
        // An item that cannot be examined, perhaps deleted meanwhile, is skipped and the walk goes
        // on.
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            return true;
        if (S_ISDIR(st.st_mode)) {
            files.entries.append({relative, 0, true, modifiedTime(st)});
            // The empty path keeps both lists the same length, so one index serves both.
            files.paths.append(QString());
            for (const QString& name : folderNames(path))
                if (!add(path + u'/' + name, relative + u'\\' + name))
                    return false;
        } else if (S_ISREG(st.st_mode)) {
            files.entries.append({relative, uint64_t(std::max<off_t>(st.st_size, 0)), false, modifiedTime(st)});
            files.paths.append(path);
        }
        // Links are neither listed nor followed; sockets, devices and pipes have no bytes to give.
        return true;
    }

    RDPLocalFiles files;

private:
    qsizetype limit_;
};

} // namespace

std::optional<RDPLocalFiles> RDPLocalFiles::collect(const QList<QString>& locations, int limit)
{
    Walk walk(limit);
    for (QString location : locations) {
        // A trailing slash would leave the name after the last slash empty: "/home/docs/" becomes
        // "/home/docs", named "docs". A lone "/" is kept.
        while (location.size() > 1 && location.endsWith(u'/'))
            location.chop(1);
        if (!location.startsWith(u'/'))
            continue;
        const QString name = location.mid(location.lastIndexOf(u'/') + 1);
        if (!walk.add(location, name.isEmpty() ? location : name))
            return std::nullopt;
    }
    if (walk.files.isEmpty())
        return std::nullopt;
    return std::move(walk.files);
}

std::optional<QByteArray> RDPLocalFiles::answer(int64_t index, uint32_t flags, uint64_t offset, uint32_t length) const
{
    if (index < 0 || index >= entries.size() || paths[index].isEmpty())
        return std::nullopt;
    const QByteArray path = QFile::encodeName(paths[index]);
    if (flags & sizeRequest) {
        struct stat st {};
        // The present size is preferred; the size noted by the walk serves when the file can no
        // longer be examined.
        const uint64_t size = ::stat(path.constData(), &st) == 0 ? uint64_t(std::max<off_t>(st.st_size, 0)) : entries[index].size;
        QByteArray out;
        RDPBytes::put64(out, size);
        return out;
    }
    // pread takes a signed offset, so a larger one is refused before the conversion could turn it
    // negative.
    if (!(flags & rangeRequest) || length > maxRange || offset > uint64_t(INT64_MAX))
        return std::nullopt;
    // Without O_NONBLOCK, opening a path that has since become a pipe would wait for a writer.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    QByteArray out(qsizetype(length), Qt::Uninitialized);
    qsizetype got = 0;
    bool failed = false;
    // pread may return fewer bytes than asked, so it is repeated until the range is full or the
    // file ends.
    while (got < out.size()) {
        const ssize_t n = ::pread(fd, out.data() + got, size_t(out.size() - got), off_t(offset) + got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            failed = true;
            break;
        }
        if (n == 0)
            break;
        got += n;
    }
    ::close(fd);
    if (failed)
        return std::nullopt;
    // Ten bytes on disk, offset 8 and length 5 give two bytes; the uninitialized rest is cut off.
    // An offset at or past the end gives an empty answer, not a missing one.
    out.truncate(got);
    return out;
}

} // namespace kol

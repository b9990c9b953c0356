#include "model/AppPaths.h"

#include "platform/Clock.h"
#include "platform/Error.h"
#include "platform/PlatformDirs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QLocale>
#include <QStringList>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <atomic>
#include <fcntl.h>
#include <memory>
#include <system_error>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kol::AppPaths {

namespace {

QByteArray native(const QString& path) { return QFile::encodeName(path); }

[[noreturn]] void fail(const QString& path) { throw FileError(errno, path); }

bool isDirectory(const QString& path)
{
    struct stat st {};
    return ::stat(native(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Another account, or a group, must not read what lies in our data folder, even when the folder
// was made before by someone with a looser umask.
void tighten(const QString& folder)
{
    struct stat st {};
    const QByteArray p = native(folder);
    if (::lstat(p.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return;
    if ((st.st_mode & 07777) != 0700)
        ::chmod(p.constData(), 0700);
}

void prepareFolder(const QString& folder)
{
    // Walk up to the first folder that exists; everything below it is made here.
    QStringList missing;
    QString probe = folder;
    for (;;) {
        struct stat st {};
        if (::stat(native(probe).constData(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) {
                errno = ENOTDIR;
                fail(probe);
            }
            break;
        }
        if (errno != ENOENT)
            fail(probe);
        missing.prepend(probe);
        const QString parent = QFileInfo(probe).path();
        if (parent == probe)
            break;
        probe = parent;
    }

    // Folders of ours that already exist are tightened; those made here are made private.
    const QString data = QDir::cleanPath(applicationData());
    if (folder == data || folder.startsWith(data + QLatin1Char('/'))) {
        QString f = folder;
        while (f.size() >= data.size()) {
            if (!missing.contains(f))
                tighten(f);
            if (f == data)
                break;
            f = QFileInfo(f).path();
        }
    }

    for (const QString& f : std::as_const(missing)) {
        const QByteArray p = native(f);
        if (::mkdir(p.constData(), 0700) != 0) {
            if (errno != EEXIST || !isDirectory(f))
                fail(f);
            continue; // made by someone else meanwhile: not ours to change
        }
        // The umask may have taken bits away from the owner; the mode is exactly 0700.
        if (::chmod(p.constData(), 0700) != 0)
            fail(f);
    }
}

void writeAll(int fd, const char* data, qsizetype size, const QString& path)
{
    while (size > 0) {
        ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(path);
        }
        data += n;
        size -= n;
    }
}

// Flushes of writeMany() at once.
constexpr size_t flushersAtOnce = 32;

void flushFolder(const QString& folder)
{
    const int dir = ::open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

} // namespace

QString applicationData() { return PlatformDirs::applicationData(); }

void makeFolder(const QString& folder) { prepareFolder(QDir::cleanPath(QFileInfo(folder).absoluteFilePath())); }

PendingWrite::PendingWrite(const QString& path, mode_t mode)
    : path_(QDir::cleanPath(QFileInfo(path).absoluteFilePath()))
{
    const QFileInfo info(path_);
    const QString folder = info.path();
    prepareFolder(folder);

    QByteArray templ = native(folder + QLatin1String("/.") + info.fileName() + QLatin1String(".XXXXXX"));
    fd_ = ::mkostemp(templ.data(), O_CLOEXEC);
    if (fd_ < 0)
        fail(folder);
    temporary_ = QFile::decodeName(templ);
    // mkostemp already gives 0600; say so explicitly rather than rely on it.
    if (::fchmod(fd_, mode & 07777) != 0) {
        const int saved = errno;
        ::close(fd_);
        fd_ = -1;
        ::unlink(templ.constData());
        errno = saved;
        fail(temporary_);
    }
}

PendingWrite::~PendingWrite()
{
    if (fd_ >= 0)
        ::close(fd_);
    if (!committed_ && !temporary_.isEmpty())
        ::unlink(native(temporary_).constData());
}

void PendingWrite::append(const QByteArray& bytes)
{
    if (fd_ < 0) {
        errno = EBADF;
        fail(temporary_);
    }
    writeAll(fd_, bytes.constData(), bytes.size(), temporary_);
}

void PendingWrite::commit()
{
    if (fd_ < 0) {
        errno = EBADF;
        fail(temporary_);
    }
    if (::fsync(fd_) != 0)
        fail(temporary_);
    commitFlushed();
    // The rename itself must survive a power cut too.
    flushFolder(QFileInfo(path_).path());
}

void PendingWrite::commitFlushed()
{
    if (fd_ < 0) {
        errno = EBADF;
        fail(temporary_);
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0)
        fail(temporary_);
    if (::rename(native(temporary_).constData(), native(path_).constData()) != 0)
        fail(path_);
    committed_ = true;
}

int writeMany(const QList<std::pair<QString, QByteArray>>& files, mode_t mode)
{
    std::vector<std::unique_ptr<PendingWrite>> pending;
    pending.reserve(size_t(files.size()));
    for (const auto& [path, bytes] : files) {
        try {
            auto file = std::make_unique<PendingWrite>(path, mode);
            file->append(bytes);
            pending.push_back(std::move(file));
        } catch (const Error&) {
        }
    }
    // The flushes run side by side: the file system makes them durable in a few shared commits
    // rather than one commit per file.
    std::vector<char> flushed(pending.size(), 0);
    {
        std::atomic<size_t> next{0};
        const auto work = [&] {
            for (size_t i; (i = next.fetch_add(1)) < pending.size();)
                flushed[i] = ::fsync(pending[i]->fd_) == 0;
        };
        std::vector<std::jthread> threads;
        const size_t helpers = std::min<size_t>(pending.size(), flushersAtOnce) - (pending.empty() ? 0 : 1);
        try {
            for (size_t h = 0; h < helpers; ++h)
                threads.emplace_back(work);
        } catch (const std::system_error&) {
            // Fewer threads: the others do the rest.
        }
        work();
    }
    QSet<QString> folders;
    int written = 0;
    for (size_t i = 0; i < pending.size(); ++i) {
        try {
            if (!flushed[i])
                fail(pending[i]->temporary_);
            pending[i]->commitFlushed();
            folders.insert(QFileInfo(pending[i]->path_).path());
            ++written;
        } catch (const Error&) {
        }
    }
    for (const QString& folder : std::as_const(folders))
        flushFolder(folder);
    return written;
}

void write(const QByteArray& bytes, const QString& path, mode_t mode)
{
    PendingWrite pending(path, mode);
    pending.append(bytes);
    pending.commit();
}

QString setAside(const QString& path, const QString& suffix, const QString& asName)
{
    const QString stamp = QLocale::c().toString(Clock::shared().now().toLocalTime(),
                                                QStringLiteral("yyyyMMdd-HHmmss"));
    const QFileInfo info(path);
    const QString name = asName.isEmpty() ? info.fileName() : asName;
    const QString target = info.dir().filePath(name + QLatin1Char('.') + suffix + QLatin1Char('-') + stamp);
    const QByteArray from = native(path);
    const QByteArray to = native(target);
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return target;
    int error = errno;
    if (error == EINVAL || error == ENOSYS) {
        // A file system without the no-replace rename: a hard link refuses an existing name too.
        if (::link(from.constData(), to.constData()) == 0) {
            ::unlink(from.constData());
            return target;
        }
        error = errno;
    }
    struct stat st {};
    if (error == ENOENT && ::lstat(from.constData(), &st) != 0)
        return {}; // nothing to move
    throw FileError(error, error == EEXIST ? target : path);
}

namespace {

// Taken when the program is loaded, before any writer of ours can run.
const struct timespec loadedAt = [] {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}();

// A writer takes milliseconds from its temporary file to the rename; a file a minute older than
// this process belongs to no writer that is still running.
constexpr time_t kStaleMargin = 60;

bool isWriterTemporaryName(const QString& name)
{
    // "." + the destination's name + "." + the six characters mkostemp puts in place of XXXXXX.
    if (name.size() < 1 + 1 + 1 + 6 || !name.startsWith(QLatin1Char('.')) || name[name.size() - 7] != QLatin1Char('.'))
        return false;
    for (qsizetype i = name.size() - 6; i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

} // namespace

int removeStaleTemporaries(const QString& folder)
{
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    int removed = 0;
    for (const QString& name : names) {
        if (!isWriterTemporaryName(name))
            continue;
        const QByteArray path = native(QDir(folder).filePath(name));
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()
            || (st.st_mode & 07777) != 0600)
            continue;
        if (st.st_mtim.tv_sec < loadedAt.tv_sec - kStaleMargin && ::unlink(path.constData()) == 0)
            ++removed;
    }
    return removed;
}

} // namespace kol::AppPaths

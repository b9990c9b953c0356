/*
 * Supplies the read, write and modification-date operations through which an editor document
 * reaches one file, as callbacks bound to its path. The local set runs blocking system calls on a
 * shared thread pool and passes back a value or an exception. A local write resolves links, tries
 * to rename a finished temporary file over the target, and overwrites the file in place when a
 * replacement could not keep it as it was. The remote set forwards reads and writes to a browser
 * pane that may disappear while a request runs, and asks the pane's client for dates on the pool.
 */
#include "editor/EditorFileIO.h"

#include "editor/EditorPool.h"

#include "files/RemoteFileClient.h"
#include "files/SFTPBrowserModel.h"
#include "files/SFTPError.h"
#include "platform/Error.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTimeZone>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kol {

QThreadPool& EditorPool::pool()
{
    // Created on first use and never deleted, so no static destructor waits for running jobs when
    // the program exits. At most four jobs run at once; further ones queue.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(4);
        return p;
    }();
    return *pool;
}

namespace {

// Returns a temporary: constData() on it is valid until the end of the full expression, so the
// system calls below use it inline.
QByteArray encoded(const QString& path) { return QFile::encodeName(path); }

// T has to be named at the call, because a lambda passed as `done` gives the compiler nothing to
// deduce it from.
template <typename T, typename Work>
void onPool(Work work, std::function<void(std::optional<T>, std::exception_ptr)> done)
{
    EditorPool::run<T>(std::move(work), std::move(done));
}

std::optional<QDateTime> dateOf(const struct stat& st)
{
    // Nanoseconds are cut, not rounded, to milliseconds: 5 s and 123999999 ns give 5123.
    const qint64 ms = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

// The file a save changes: every link of the path resolved. A file that does not exist (yet) is
// the resolved folder and its name.
QString writeTarget(const QString& path)
{
    char resolved[PATH_MAX];
    if (::realpath(encoded(path).constData(), resolved))
        return QFile::decodeName(resolved);
    // realpath fails for a missing file, so the folder is resolved alone: with /a/link leading to
    // /b, a new /a/link/n.txt becomes /b/n.txt.
    const QFileInfo info(path);
    if (::realpath(encoded(info.path()).constData(), resolved))
        return QFile::decodeName(resolved) + QLatin1Char('/') + info.fileName();
    return path;
}

// Writes from the descriptor's current position and goes on after a short write or an interrupting
// signal. The closing fsync makes a delayed disk error show up here, while the caller can still
// give up the temporary file.
void writeAll(int fd, const QByteArray& data, const QString& path)
{
    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw FileError(errno, path);
        }
        p += n;
        left -= n;
    }
    if (::fsync(fd) != 0)
        throw FileError(errno, path);
}

// Owns one descriptor. The destructor closes it silently on error paths; close() is for the
// success path, where a failure must reach the user.
struct Descriptor {
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    void close(const QString& path)
    {
        // Cleared before closing so that the destructor cannot close the same number again, which
        // another thread may have been given meanwhile.
        const int f = fd;
        fd = -1;
        // On Linux the descriptor is released even when close reports EINTR, so that case counts
        // as closed.
        if (::close(f) != 0 && errno != EINTR)
            throw FileError(errno, path);
    }
};

// Writes from offset 0 whatever the descriptor's position, so writeInPlace can call it a second
// time on the same descriptor to put the old bytes back. On false, errno still holds the reason.
bool writeAllAt(int fd, const QByteArray& data)
{
    const char* p = data.constData();
    qsizetype left = data.size();
    off_t at = 0;
    while (left > 0) {
        const ssize_t n = ::pwrite(fd, p, size_t(left), at);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= n;
        at += n;
    }
    return true;
}

QString intactNote()
{
    return QCoreApplication::translate("EditorFileIO", "le fichier sur le disque est intact, rien n'y a été écrit.");
}

// Overwrites the file itself: it keeps its inode, owner, group, mode and links. The room for the
// new text is taken before a byte is written, and a write that fails all the same puts the old
// bytes back, so a full disk never leaves the file cut short; the message says how the file is.
void writeInPlace(const QString& target, const QByteArray& data)
{
    Descriptor file{::open(encoded(target).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666)};
    const bool readable = file.fd >= 0;
    // Without read access the old bytes cannot be kept: `old` stays empty, and a failed write is
    // then reported as damage.
    if (!readable && errno == EACCES) // a file its user may write but not read
        file.fd = ::open(encoded(target).constData(), O_WRONLY | O_CLOEXEC);
    if (file.fd < 0)
        throw FileError(errno, target);
    QByteArray old;
    if (readable) {
        struct stat st {};
        if (::fstat(file.fd, &st) != 0)
            throw FileError(errno, target);
        old.resize(qsizetype(st.st_size));
        qsizetype got = 0;
        while (got < old.size()) {
            const ssize_t n = ::pread(file.fd, old.data() + got, size_t(old.size() - got), off_t(got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                throw FileError(errno, target);
            // The file became shorter since fstat; what was read up to here is the old content.
            if (n == 0)
                break;
            got += n;
        }
        old.truncate(got);
    }
    // Only a growing text needs new room. KEEP_SIZE reserves the blocks without changing the
    // visible length, so a refusal here leaves the file as it was.
    if (data.size() > old.size() && ::fallocate(file.fd, FALLOC_FL_KEEP_SIZE, 0, off_t(data.size())) != 0) {
        const int code = errno;
        // A file system that cannot reserve room is written as before; one without room is not touched.
        if (code != EOPNOTSUPP && code != ENOSYS && code != EINVAL)
            throw FileError(code, target, intactNote());
    }
    // The cut comes after the write: going from 10 bytes to 4, the write covers the first 4 and
    // ftruncate drops the 6 old ones behind them.
    if (writeAllAt(file.fd, data) && ::ftruncate(file.fd, off_t(data.size())) == 0 && ::fsync(file.fd) == 0) {
        file.close(target);
        return;
    }
    // Saved before the restore, whose own calls may overwrite errno; the user is told why the save
    // failed, not how the restore went.
    const int code = errno;
    const bool restored = readable && writeAllAt(file.fd, old) && ::ftruncate(file.fd, off_t(old.size())) == 0
                          && ::fsync(file.fd) == 0;
    throw FileError(code, target,
                    restored ? QCoreApplication::translate("EditorFileIO",
                                                           "le fichier sur le disque est intact, son ancien contenu "
                                                           "y a été remis.")
                             : QCoreApplication::translate("EditorFileIO",
                                                           "le fichier sur le disque est abîmé : son ancien contenu "
                                                           "n'a pas pu y être remis."));
}

// Outcome of a replacement attempt: done, or the replacement cannot keep the file as it was
// (no temporary file in the folder, owner or group not transferable).
enum class Replace { done, notPossible };

// Builds the new content beside the target and renames it over it, so a reader opening the path
// finds either the old file or the new one. Each notPossible return comes before the target is
// touched, which lets the caller fall back to writeInPlace. `before` is the target's state, none
// for a new file.
Replace replaceAtomically(const QString& target, const QByteArray& data, const std::optional<struct stat>& before)
{
    const QFileInfo info(target);
    // In the target's own folder, because rename does not work across file systems.
    QByteArray pattern = encoded(info.path() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".kol-XXXXXX"));
    Descriptor temp{::mkostemp(pattern.data(), O_CLOEXEC)}; // 0600
    if (temp.fd < 0) {
        // ENAMETOOLONG can concern the temporary name alone, which is 12 bytes longer than the
        // target's: a 250-byte name fits a 255-byte limit, its temporary one of 262 does not.
        // Other errors, such as a full disk, are thrown.
        if (errno == EACCES || errno == EPERM || errno == EROFS || errno == ENAMETOOLONG)
            return Replace::notPossible;
        throw FileError(errno, target);
    }
    const QString tempPath = QFile::decodeName(pattern);
    // Deletes the temporary file on every exit before the rename, exceptions included. It copies
    // the pattern after mkostemp has filled in the real name.
    struct Remove {
        QByteArray path;
        bool armed = true;
        ~Remove()
        {
            if (armed)
                ::unlink(path.constData());
        }
    } remove{pattern};
    // The ownership call is skipped when the file already has this process's user and group. The
    // mask 07777 strips the file type and keeps the permission, set-id and sticky bits: 0100644
    // becomes 0644.
    if (before) {
        // Owner and group first (changing them may clear set-id bits), then the mode.
        if ((before->st_uid != ::geteuid() || before->st_gid != ::getegid())
            && ::fchown(temp.fd, before->st_uid, before->st_gid) != 0)
            return Replace::notPossible;
        if (::fchmod(temp.fd, before->st_mode & 07777) != 0)
            throw FileError(errno, target);
    } else {
        // umask can be read only by setting it, hence the second call that puts it back. The
        // temporary file starts as 0600; with a mask of 022 a new file ends as 0644.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        (void)::fchmod(temp.fd, 0666 & ~mask);
    }
    // Data is synced and the descriptor closed before the rename, so the target's name is not
    // given to content whose write has failed.
    writeAll(temp.fd, data, tempPath);
    temp.close(tempPath);
    if (::rename(pattern.constData(), encoded(target).constData()) != 0)
        throw FileError(errno, target);
    // The temporary name no longer exists after the rename, so there is nothing left to delete.
    remove.armed = false;
    // Syncing the folder makes the rename itself last through a power cut. Failure is ignored,
    // since the new content is already in place.
    Descriptor folder{::open(encoded(info.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (folder.fd >= 0)
        (void)::fsync(folder.fd);
    return Replace::done;
}

} // namespace

// Follows links, and gives none when stat fails for whatever reason.
std::optional<QDateTime> EditorFileIO::localModificationDate(const QString& path)
{
    struct stat st {};
    if (::stat(encoded(path).constData(), &st) != 0)
        return std::nullopt;
    return dateOf(st);
}

// Blocks on disk work and throws FileError on failure, so it belongs on the pool. A normal return
// means the data was written, even when the date is none.
std::optional<QDateTime> EditorFileIO::writeLocalFile(const QString& path, const QByteArray& data)
{
    const QString target = writeTarget(path);
    struct stat st {};
    std::optional<struct stat> before;
    if (::stat(encoded(target).constData(), &st) == 0)
        before = st;
    // Anything but a regular file is refused with EISDIR, devices and pipes too; a rename would
    // put a plain file in their place.
    if (before && !S_ISREG(before->st_mode))
        throw FileError(EISDIR, target);
    // A file its user may not write is not replaced behind its back (a rename would let it).
    if (before && ::access(encoded(target).constData(), W_OK) != 0)
        throw FileError(errno, target);
    // A file with several names is one file: replacing it would split them.
    const bool shared = before && before->st_nlink > 1;
    // A file with several links skips the replacement attempt altogether; the others reach
    // writeInPlace only after notPossible.
    if (shared || replaceAtomically(target, data, before) == Replace::notPossible)
        writeInPlace(target, data);
    return localModificationDate(target);
}

EditorFileIO EditorFileIO::local(const QString& path)
{
    EditorFileIO io;
    io.read = [path](std::optional<uint64_t> limit, ReadDone done) {
        onPool<ReadResult>(
            [path, limit]() -> ReadResult {
                struct stat st {};
                if (::stat(encoded(path).constData(), &st) != 0)
                    throw FileError(errno, path);
                if (S_ISDIR(st.st_mode))
                    throw FileError(EISDIR, path);
                // Checked before reading, so an oversized file never enters memory. A file of
                // exactly the limit passes, and no limit means no check.
                if (limit && uint64_t(st.st_size) > *limit)
                    throw RemoteFileError::tooLargeLocal(uint64_t(st.st_size), *limit);
                QFile file(path);
                // QFile reports its own error kinds, mapped here to the errno values FileError
                // takes.
                if (!file.open(QIODevice::ReadOnly))
                    throw FileError(file.error() == QFileDevice::PermissionsError ? EACCES : EIO, path);
                ReadResult result;
                result.data = file.readAll();
                if (file.error() != QFileDevice::NoError)
                    throw FileError(EIO, path);
                result.modified = localModificationDate(path);
                return result;
            },
            std::move(done));
    };
    io.write = [path](const QByteArray& data, WriteDone done) {
        onPool<QDateTime>([path, data]() -> QDateTime {
            // An unknown date after a good write is an empty QDateTime, turned back into none.
            return writeLocalFile(path, data).value_or(QDateTime());
        }, [done = std::move(done)](std::optional<QDateTime> date, std::exception_ptr error) {
            // An absent date does not mean failure: a null `error` is what tells that the data was
            // written.
            done(date && date->isValid() ? date : std::nullopt, error);
        });
    };
    // The error is dropped: a missing file and an unreadable date both come out as none.
    io.modified = [path](DateDone done) {
        onPool<QDateTime>([path] { return localModificationDate(path).value_or(QDateTime()); },
                          [done = std::move(done)](std::optional<QDateTime> date, std::exception_ptr) {
                              done(date && date->isValid() ? date : std::nullopt);
                          });
    };
    return io;
}

namespace {

// Hands `done` one answer: the pane's, or "not connected" when the pane goes away first (a
// closed pane never answers a request it was running).
template <typename Result>
std::function<void(Result, std::exception_ptr)> onceOrGone(SFTPBrowserModel* pane,
                                                             std::function<void(Result, std::exception_ptr)> done)
{
    // Both lambdas share this one function, and whichever runs first empties it before calling. A
    // late second answer, or a pane destroyed from within the callback, then finds nothing to
    // call.
    auto pending = std::make_shared<std::function<void(Result, std::exception_ptr)>>(std::move(done));
    auto gone = std::make_shared<QMetaObject::Connection>();
    *gone = QObject::connect(pane, &QObject::destroyed, [pending] {
        if (auto answer = std::exchange(*pending, nullptr))
            answer(Result{}, std::make_exception_ptr(RemoteFileError::notConnected()));
    });
    return [pending, gone](Result result, std::exception_ptr error) {
        // Without this, every finished request would leave its connection on the pane for as long
        // as the pane lives.
        QObject::disconnect(*gone);
        if (auto answer = std::exchange(*pending, nullptr))
            answer(std::move(result), error);
    };
}

} // namespace

EditorFileIO EditorFileIO::remote(const QString& path, SFTPBrowserModel* model)
{
    EditorFileIO io;
    // Turns null when the pane is deleted, since the callbacks may outlive it. Each one tests it
    // when called, and with no pane `done` runs at once, before the call returns.
    QPointer<SFTPBrowserModel> pane(model);
    io.read = [path, pane](std::optional<uint64_t> limit, ReadDone done) {
        if (!pane) {
            done(std::nullopt, std::make_exception_ptr(RemoteFileError::notConnected()));
            return;
        }
        ReadDone answer = onceOrGone<std::optional<ReadResult>>(pane, std::move(done));
        pane->readFile(path, limit, [answer](std::optional<SFTPBrowserModel::ReadResult> result, std::exception_ptr error) {
            if (!result)
                answer(std::nullopt, error);
            else
                answer(ReadResult{result->data, result->modified}, nullptr);
        });
    };
    io.write = [path, pane](const QByteArray& data, WriteDone done) {
        if (!pane) {
            done(std::nullopt, std::make_exception_ptr(RemoteFileError::notConnected()));
            return;
        }
        pane->writeFile(data, path, onceOrGone<std::optional<QDateTime>>(pane, std::move(done)));
    };
    io.modified = [path, pane](DateDone done) {
        // The client is fetched before the job is queued, and the job holds a share of it. The
        // pool thread never touches the pane, so this request needs no onceOrGone.
        std::shared_ptr<RemoteFileClient> client = pane ? pane->client() : nullptr;
        if (!client) {
            done(std::nullopt);
            return;
        }
        onPool<QDateTime>([client, path]() -> QDateTime {
            // A fresh stop token can never ask for a stop, so the request runs to its end or
            // fails.
            const SFTPAttributes attributes = client->stat(path, std::stop_token{});
            if (!attributes.mtime)
                return {};
            // This date has whole seconds, whereas a local one carries milliseconds. A server that
            // sends no time gives an invalid date, turned into none below.
            return QDateTime::fromSecsSinceEpoch(qint64(*attributes.mtime), Qt::UTC);
        }, [done = std::move(done)](std::optional<QDateTime> date, std::exception_ptr) {
            done(date && date->isValid() ? date : std::nullopt);
        });
    };
    return io;
}

} // namespace kol

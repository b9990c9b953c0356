#pragma once
// Where the application keeps its data, and the one writer of application files: a crash in the
// middle of a write never leaves a half-written file, and only the user's account can read it.

#include <QByteArray>
#include <QList>
#include <QString>
#include <utility>
#include <sys/types.h>

namespace kol::AppPaths {

// $XDG_DATA_HOME/Kolvenmark. Finding it creates nothing; it comes into being at the first write.
QString applicationData();

// Creates `folder` and any missing folder above it with mode 0700, and tightens an existing folder
// at or below the application data folder to 0700. Throws FileError (for example ENOTDIR when a
// plain file stands in the way).
void makeFolder(const QString& folder);

// Writes `bytes` to `path`: the folder is created when missing (each folder made here gets mode
// 0700; an existing folder at or below the application data folder is tightened to 0700), the
// bytes go to a temporary file of mode 0600 in the same folder, which is flushed to disk and then
// renamed over `path`. Readers see the whole old file or the whole new one, never a part.
// Throws FileError; on failure the old file, if any, is left as it was. A file that is not the
// application's own (a known_hosts file of the user's) keeps its own permission bits: `mode`.
void write(const QByteArray& bytes, const QString& path, mode_t mode = 0600);

// write() for many files at once, for a caller that keeps a whole set of files: each goes to its
// temporary file, all are flushed to disk side by side, then each is renamed over its path and each
// folder is flushed once. A file that cannot be written is left as it was and the others go on.
// Returns how many were written.
int writeMany(const QList<std::pair<QString, QByteArray>>& files, mode_t mode = 0600);

// Moves an unreadable file out of the way as "<name>.<suffix>-<yyyyMMdd-HHmmss>" in its folder, so
// the next save cannot write over data the user may still want; <name> is the file's own name unless
// `asName` gives another. An existing file under the new name is never replaced. Returns the new
// path, or an empty text when there was nothing to move. Throws FileError when the file stays where
// it is.
QString setAside(const QString& path, const QString& suffix, const QString& asName = {});

// Removes from `folder` (not below it) the temporary files that write() leaves when the process is
// killed before the rename: regular files of ours named ".<name>.XXXXXX" (six letters or digits)
// with mode 0600, last changed more than a minute before this process started. A writer running
// now is never disturbed. Failures are ignored: the files are only clutter.
// Returns the number removed.
int removeStaleTemporaries(const QString& folder);

// The steps of write() for a caller that produces its file in several writes. The temporary file is
// removed when the object goes away without commit().
class PendingWrite {
public:
    // Prepares the folder and the temporary file, which gets `mode` at once (before any byte).
    explicit PendingWrite(const QString& path, mode_t mode = 0600);
    ~PendingWrite();
    PendingWrite(const PendingWrite&) = delete;
    PendingWrite& operator=(const PendingWrite&) = delete;

    void append(const QByteArray& bytes);
    void commit(); // flush, rename over the destination, flush the folder
    QString temporaryPath() const { return temporary_; }

private:
    friend int writeMany(const QList<std::pair<QString, QByteArray>>& files, mode_t mode);
    // The rename alone, for bytes the caller has already made durable.
    void commitFlushed();

    QString path_;
    QString temporary_;
    int fd_ = -1;
    bool committed_ = false;
};

} // namespace kol::AppPaths

#pragma once
// Where an editor document's file lives: three operations (read with an optional size limit,
// write new contents, tell the modification date) over a file of this computer or a file behind
// a remote browser pane. Every answer comes back on the GUI thread; the value never changes once
// built and may be copied freely.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>

namespace kol {

class SFTPBrowserModel;

struct EditorFileIO {
    struct ReadResult {
        QByteArray data;
        std::optional<QDateTime> modified;
    };
    using ReadDone = std::function<void(std::optional<ReadResult>, std::exception_ptr)>;
    using WriteDone = std::function<void(std::optional<QDateTime>, std::exception_ptr)>;
    using DateDone = std::function<void(std::optional<QDateTime>)>;

    // A size above the limit fails with RemoteFileError::tooLarge (size and limit); a size equal
    // to it is read; no limit, no check.
    std::function<void(std::optional<uint64_t> limit, ReadDone done)> read;
    // Replaces the whole content; gives the modification date after the write, when known.
    std::function<void(const QByteArray& data, WriteDone done)> write;
    // The modification date now; none whenever it cannot be known (never an error).
    std::function<void(DateDone done)> modified;

    // A file of this computer, worked on by a background pool. The write goes to the file a
    // link points to (the link stays), keeps mode, owner and group, and leaves either the former
    // file or the new one whole: a private temporary file in the same folder, synced, then renamed
    // over. When the folder takes no temporary file, or the owner or group of a file the user may
    // write cannot be given to a replacement, the file is written in place instead.
    static EditorFileIO local(const QString& path);

    // A file behind a browser pane (SFTP, FTP or S3): reads and writes through the pane, the date
    // from a status request of the pane's client, links followed. Once the pane is gone or has no
    // connection, reads and writes fail with RemoteFileError::notConnected and the date is none.
    static EditorFileIO remote(const QString& path, SFTPBrowserModel* model);

    // The local write alone, synchronous (the pool runs it); throws FileError. Exposed for tests.
    static std::optional<QDateTime> writeLocalFile(const QString& path, const QByteArray& data);
    // The local modification date of the item at `path` (links followed); none when unreadable.
    static std::optional<QDateTime> localModificationDate(const QString& path);
};

} // namespace kol

#pragma once
// Reading a file the user chose, in one step that cannot hang or run away: only a regular file
// is read (a FIFO or a device named like a session file would block or never end), its size is
// judged from the open file before reading, and never more than the cap is read even when the
// file grows meanwhile.

#include <QByteArray>
#include <QString>
#include <optional>
#include <utility>

namespace kol::ImportFile {

// An open descriptor, closed when the object goes.
class OpenFile {
public:
    explicit OpenFile(int fd) : fd_(fd) {}
    ~OpenFile();
    OpenFile(OpenFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd() const { return fd_; }
    qint64 size() const { return size_; }

private:
    friend OpenFile openRegular(const QString& path);
    int fd_ = -1;
    qint64 size_ = 0;
};

// Opens a regular file for reading without ever blocking on a FIFO or a device. Throws
// FileError when it cannot be opened, and Error when it is not a regular file.
OpenFile openRegular(const QString& path);

// The whole file, or none when it holds more than `cap` bytes. Throws FileError when it cannot
// be opened or read, and Error when it is not a regular file.
std::optional<QByteArray> readRegular(const QString& path, qint64 cap);

// Files of other tools are plain text; anything bigger than this is not one of them.
constexpr qint64 kTextCap = 64 * 1024 * 1024;

// readRegular with kTextCap; a bigger file throws Error with a French message.
QByteArray readText(const QString& path);

// Replaces `path` with `bytes` in one step (a temporary file in the same folder, flushed, then
// renamed over it), with the permissions any new file of the user gets: an export is the user's
// document, not application data. Throws FileError; on failure the old file is left as it was.
void writeDocument(const QString& path, const QByteArray& bytes);

} // namespace kol::ImportFile

#pragma once
// Release archives written in the tests with libarchive's writer: zip, or tar compressed with gzip.

#include <QByteArray>
#include <QList>
#include <QString>
#include <sys/types.h>

namespace kol::test {

struct ArchiveEntry {
    QString name;
    QByteArray data;
    mode_t mode = 0644;
    bool directory = false;
    // Other kinds of member: a symbolic link to `link`, a hard link to the member `hardlink`, a
    // FIFO or a device (`type`, AE_IFIFO, AE_IFCHR…); `announced` a size of which only the last
    // byte is stored (a sparse member), to stand for a large file in a small archive.
    QString link = {};
    QString hardlink = {};
    unsigned type = 0;
    qint64 announced = 0;
};

enum class ArchiveKind { zip, tarGz };

QByteArray makeArchive(const QList<ArchiveEntry>& entries, ArchiveKind kind);
// {"identifier": …, "version": …, "executable": …}
QByteArray releaseFacts(const QString& identifier, const QString& version, const QString& executable);
// A release of Kolvenmark as the maker ships it: one folder with its facts, the program (0755)
// and a readme.
QList<ArchiveEntry> releaseEntries(const QString& folder, const QByteArray& facts);
QString sha256Hex(const QByteArray& data);

} // namespace kol::test

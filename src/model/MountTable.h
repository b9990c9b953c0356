#pragma once
#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace kol {

// One mounted file system: where it is mounted and its file-system type ("ext4", "nfs4",
// "fuse.sshfs"…).
struct MountEntry {
    QString mountPoint;
    QString type;
    bool operator==(const MountEntry&) const = default;
};

// The table of mounted file systems, read from /proc/self/mountinfo. Reading it never touches
// the mounted file systems themselves, so an unresponsive network share cannot block it.
namespace MountTable {

// The entries of a mountinfo text, in its order (mount order). Malformed lines are skipped.
QList<MountEntry> parse(const QByteArray& mountinfo);

// The table of this process (or the one a test put in place); empty when it cannot be read.
QList<MountEntry> current();

// Whether files of that type live on another machine: NFS, SMB/CIFS, sshfs, 9p, Ceph, AFS,
// GlusterFS, WebDAV and the desktop's gvfs shares (also as FUSE clients, "fuse.<name>").
bool isNetworkType(const QString& type);

// The entry whose mount point holds an absolute, standardised path (the longest matching mount
// point; of several mounts on the same point, the last, which is the one in use). Null when none.
const MountEntry* containing(const QList<MountEntry>& table, const QString& path);

// Replaces the table that current() returns for as long as it lives (tests).
class Override {
public:
    explicit Override(QList<MountEntry> table);
    ~Override();
    Override(const Override&) = delete;
    Override& operator=(const Override&) = delete;

private:
    std::optional<QList<MountEntry>> previous_;
};

} // namespace MountTable
} // namespace kol

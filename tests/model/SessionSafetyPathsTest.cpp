/*
 * Pins down how a Linux mount table is read and searched, and how a path is judged to lie on a
 * local disk or on a share. Parsed entries feed a lookup that picks the mount holding a path; the
 * path tests put a made-up table in place with MountTable::Override, whose effect ends with its
 * scope. The link tests build real symbolic links in a temporary folder and compare the result
 * with paths below an already resolved root. The network test joins both halves: links are
 * followed first, then the result is matched against the table.
 */
#include "model/MountTable.h"
#include "model/SessionSafety.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

using namespace kol;

namespace {

TEST(MountTable, ReadsMountPointsAndTypes)
{
    // The type is the first word after the lone dash, and the number of words before that dash
    // varies: the root line has one optional field, the cifs line none, the nfs4 line two. A blank
    // in a mount point arrives as \040 and must be decoded. The garbage, separator-less and empty
    // lines yield no entry.
    const QByteArray mountinfo =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "30 22 0:40 / /media/ann/My\\040Share rw,nosuid - cifs //nas/share rw,vers=3.1.1\n"
        "31 22 0:41 / /home rw shared:5 master:2 - nfs4 srv:/home rw\n"
        "32 22 0:42 / /run/user/1000/gvfs rw - fuse.gvfsd-fuse gvfsd-fuse rw\n"
        "garbage line\n"
        "33 22 0:43 / /no-separator rw ext4 x rw\n"
        "\n";
    const QList<MountEntry> table = MountTable::parse(mountinfo);
    const QList<MountEntry> expected{
        {"/", "ext4"},
        {"/media/ann/My Share", "cifs"},
        {"/home", "nfs4"},
        {"/run/user/1000/gvfs", "fuse.gvfsd-fuse"},
    };
    // Order counts as well as content: containing() lets a later mount of the same point win, so
    // the parser has to keep the order of the lines.
    EXPECT_EQ(table, expected);

    // The table of this process always has a root.
    const QList<MountEntry> own = MountTable::current();
    EXPECT_TRUE(std::any_of(own.begin(), own.end(), [](const MountEntry& e) { return e.mountPoint == "/"; }));
}

TEST(MountTable, NetworkTypesAndContainingMount)
{
    for (const char* type : {"nfs", "nfs4", "cifs", "smb3", "smbfs", "fuse.sshfs", "9p", "ceph", "fuse.ceph", "afs",
                             "glusterfs", "fuse.glusterfs", "davfs", "fuse.gvfsd-fuse", "NFS4"})
        EXPECT_TRUE(MountTable::isNetworkType(type)) << type;
    // Whole names decide, not fragments: fuse.nfs-like contains nfs and still counts as local.
    for (const char* type : {"ext4", "btrfs", "xfs", "vfat", "tmpfs", "overlay", "fuse", "fuseblk", "autofs", "fuse.nfs-like"})
        EXPECT_FALSE(MountTable::isNetworkType(type)) << type;

    const QList<MountEntry> table{{"/", "ext4"}, {"/mnt/nas", "nfs"}, {"/mnt/nas", "ext4"}, {"/mnt/nas/sub", "cifs"}};
    EXPECT_EQ(MountTable::containing(table, "/etc/x")->type, "ext4");
    EXPECT_EQ(MountTable::containing(table, "/mnt/nas")->type, "ext4"); // the later mount hides the earlier
    // Three mount points lie on the way to this path: /, /mnt/nas and /mnt/nas/sub. The deepest
    // gives the type.
    EXPECT_EQ(MountTable::containing(table, "/mnt/nas/sub/k")->type, "cifs");
    EXPECT_EQ(MountTable::containing(table, "/mnt/nasty/k")->type, "ext4");
    // Without even a root entry there is no mount to point to, so the result is null and has to be
    // checked before its type is read.
    EXPECT_EQ(MountTable::containing({}, "/x"), nullptr);
}

TEST(SessionSafety, MountedLocalVolumes)
{
    MountTable::Override table({{"/", "ext4"}, {"/media/usb", "vfat"}, {"/media/nas", "cifs"}, {"/srv", "nfs"}, {"/srv", "xfs"}});
    EXPECT_TRUE(SessionSafety::isMountedLocalVolume("/media/usb"));
    EXPECT_FALSE(SessionSafety::isMountedLocalVolume("/media/nas"));
    // A volume is recognised by its mount point alone; a folder inside it does not qualify.
    EXPECT_FALSE(SessionSafety::isMountedLocalVolume("/media/usb/sub"));
    EXPECT_TRUE(SessionSafety::isMountedLocalVolume("/srv"));
    {
        // Overrides nest: nothing is mounted inside this block, and leaving it brings the outer
        // table back, as the last check of the test shows.
        MountTable::Override empty({});
        EXPECT_FALSE(SessionSafety::isMountedLocalVolume("/"));
    }
    EXPECT_TRUE(SessionSafety::isMountedLocalVolume("/"));
}

TEST(SessionSafety, FilesNamedInOptions)
{
    // A value may follow its flag or be glued to it, and file settings may list several paths: '/b
    // /c' gives /b and /c, and the tab in 'Include x\ty' splits as well. User and -p name no file,
    // and the last -i has no value, so they add nothing.
    EXPECT_EQ(SessionSafety::files("-i /net/k -F cfg -ifoo -Fbar -o IdentityFile=/a "
                                   "-oUserKnownHostsFile='/b  /c' -o 'Include x\ty' -o ControlPath=/s "
                                   "-o 'GlobalKnownHostsFile /g' -o CertificateFile=/cert -o User=z -p 22 -i"),
              (QStringList{"/net/k", "cfg", "foo", "bar", "/a", "/b", "/c", "x", "y", "/s", "/g", "/cert"}));
    // ssh reads clustered flags before i, F and o the same way.
    EXPECT_EQ(SessionSafety::files("-vi /k1 -4Fcfg -vo identityfile=/k2"), (QStringList{"/k1", "cfg", "/k2"}));
    EXPECT_EQ(SessionSafety::files("-o '\"IdentityFile\" /net/k' -o Identity\\File=/k3"), (QStringList{"/net/k", "/k3"}));
    EXPECT_EQ(SessionSafety::files("-o"), QStringList{});
    EXPECT_EQ(SessionSafety::files("-l i -- -x"), QStringList{});
}

// A folder of links built for one test.
class LinkFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Expected paths are written as root plus a suffix, while followingLinks resolves the
        // leading folders too; an unresolved root would make them differ.
        root = SessionSafety::followingLinks(dir.path()); // the folder itself may sit behind links
    }
    // The target is stored as given, so it may be relative or point at nothing. A failed ASSERT
    // leaves only this helper, not the calling test.
    void link(const QString& name, const QString& target)
    {
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(root + "/" + name).constData()), 0);
    }
    QTemporaryDir dir;
    QString root;
};

TEST_F(LinkFolder, FollowsLinksComponentByComponent)
{
    ASSERT_TRUE(QDir(root).mkpath("real/sub"));
    link("rel", "real/sub");
    link("up", "real/../real");
    link("abs", root + "/real");
    link("dotty", "./rel");
    EXPECT_EQ(SessionSafety::followingLinks(root + "/rel/key"), root + "/real/sub/key");
    EXPECT_EQ(SessionSafety::followingLinks(root + "/up/sub"), root + "/real/sub");
    // The absolute target replaces what was walked so far; the ".." then climbs from real/sub to
    // real, and the doubled slash and "." vanish.
    EXPECT_EQ(SessionSafety::followingLinks(root + "//abs/./sub/../sub/k"), root + "/real/sub/k");
    EXPECT_EQ(SessionSafety::followingLinks(root + "/dotty/x"), root + "/real/sub/x");
    // A component that does not exist is no link, so it and the rest are kept as written.
    EXPECT_EQ(SessionSafety::followingLinks(root + "/missing/k"), root + "/missing/k");
    EXPECT_EQ(SessionSafety::followingLinks("/../.."), "/");
}

TEST_F(LinkFolder, StopsAfterFortyLinks)
{
    // l0 -> l1 -> … -> l41 -> end: the walk reads forty links and takes l40 as it stands.
    for (int i = 0; i <= 41; ++i)
        link(QStringLiteral("l%1").arg(i), i == 41 ? QStringLiteral("end") : QStringLiteral("l%1").arg(i + 1));
    EXPECT_EQ(SessionSafety::followingLinks(root + "/l0"), root + "/l40");
    // From l2 to l41 there are exactly forty links, so the limit still lets the walk reach the
    // end.
    EXPECT_EQ(SessionSafety::followingLinks(root + "/l2"), root + "/end");

    link("loop", "loop");
    EXPECT_EQ(SessionSafety::followingLinks(root + "/loop/k"), root + "/loop/k");
}

TEST_F(LinkFolder, NetworkPaths)
{
    const QString home = QDir::homePath();
    ASSERT_TRUE(QDir(root).mkpath("share"));
    ASSERT_TRUE(QDir(root).mkpath("disk"));
    link("toShare", root + "/share/id");
    link("toNet", "/net/srv/id");
    link("toDisk", root + "/disk/id");
    link("volumeAlias", "/");
    // The fixed table makes the answers independent of the machine's own mounts. Its share and
    // disk entries use the resolved root, because paths are compared after their links are
    // followed.
    MountTable::Override table({
        {"/", "ext4"},
        {root + "/share", "nfs4"},
        {root + "/disk", "ext4"},
        {"/media/ann/NAS", "cifs"},
        {"/media/ann/USB", "vfat"},
        {"/Volumes/Data", "apfs"},
    });

    struct Case {
        QString path;
        bool network;
    };
    const Case cases[] = {
        {"smb://srv/share/id_ed25519", true},
        {"SFTP://host/k", true},
        {"3d+x.y-z://k", true},
        {"file:///x", false},
        {"FILE:///net/x", false},
        {"a b://x", false},
        {"://x", false},
        {"/net/srv/id", true},
        {" /NET/srv/id\n", true},
        {"/Network/Servers/x/id", true},
        {"net/srv/id", true},
        {"/net", false},
        {"/netx/id", false},
        {"/home/../net/srv/k", true},
        {"/Volumes/Share/id", true},
        {"/Volumes/Data/id", false},
        {"/Volumes", false},
        {"/media/ann/NAS/id", true},
        {"/media/ann/USB/id", false},
        {"/run/user/1000/gvfs/smb-share:server=nas,share=x/id", true},
        {"/run/user/1000/other/id", false},
        {"~/.ssh/id_ed25519", false},
        {"~", false},
        {"", false},
        {"  \t", false},
        {root + "/share/id", true},
        {root + "/toShare", true},
        {root + "/toNet", true},
        {root + "/toDisk", false},
        {root + "/disk/../share/id", true},
        {root + "/volumeAlias/etc/hosts", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SessionSafety::isNetworkPath(c.path), c.network) << c.path.toStdString();

    // A key in the home folder is on a share when the home folder is.
    MountTable::Override homeOnShare({{"/", "ext4"}, {home, "nfs"}});
    EXPECT_TRUE(SessionSafety::isNetworkPath("~/.ssh/id_ed25519"));
}

} // namespace

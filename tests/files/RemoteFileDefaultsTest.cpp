// The default operations of every remote file client, over an in-memory file system.
#include "SftpHelpers.h"

#include "files/RemoteFileClient.h"
#include "files/SFTPPath.h"
#include "platform/Cancelled.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>

using namespace kol;

namespace {

// The file type sits above the nine permission bits, as in st_mode: 040000 for a folder, 0100000
// for a regular file, 0120000 for a link.
constexpr uint32_t dirMode = 040755, fileMode = 0100644, linkMode = 0120777;

// A flat map of full paths stands in for the server, so that the operations inherited from
// RemoteFileClient run over these simple overrides. Nothing ties a node to its parent: a child can
// exist without its folder, and removing or renaming a folder leaves its children under their old
// paths.
class MemoryClient final : public RemoteFileClient {
public:
    struct Node {
        SFTPAttributes attributes;
        QByteArray content;
        // Makes list() throw for this folder, while stat() still answers.
        bool unreadable = false;
        bool linkToFolder = false;
    };
    // The map is sorted by path, so list() returns children in a fixed order and the expected logs
    // can be compared exactly.
    std::map<QString, Node> nodes;
    QStringList log;                 // setPermissions and rename calls, in order
    // A rename starting from this path is refused; renames from other paths still work.
    std::optional<QString> failRenameFrom;

    // Adding a path again replaces its node, with its content and flags.
    void add(const QString& path, std::optional<uint32_t> permissions, uint64_t size = 0)
    {
        Node n;
        n.attributes.permissions = permissions;
        n.attributes.size = size;
        nodes[path] = n;
    }
    SFTPEntry entry(const QString& path) const
    {
        // at() throws on an unknown path, so a mistyped name in a test can't pass for an empty
        // entry.
        const auto& n = nodes.at(path);
        return {SFTPPath::name(path), QString(), n.attributes, n.linkToFolder};
    }

    void setOnClose(CloseHandler) override {}
    void close() override {}
    QString realPath(const QString& path, std::stop_token) override { return path; }
    SFTPAttributes stat(const QString& path, bool, std::stop_token) override
    {
        auto it = nodes.find(path);
        if (it == nodes.end())
            throw SFTPError::status(2, QString(), path);
        return it->second.attributes;
    }
    std::vector<SFTPEntry> list(const QString& path, std::stop_token) override
    {
        // count() comes first because operator[] would insert the missing path as a new node.
        if (nodes.count(path) && nodes[path].unreadable)
            throw SFTPError::status(3, QString(), path);
        std::vector<SFTPEntry> out;
        for (const auto& [p, n] : nodes)
            if (p.startsWith(path + QLatin1Char('/')) && !p.mid(path.size() + 1).contains(QLatin1Char('/')))
                out.push_back(entry(p));
        return out;
    }
    void makeDirectory(const QString& path, uint32_t mode, std::stop_token) override { add(path, 040000 | mode); }
    void removeFile(const QString& path, std::stop_token) override
    {
        if (!nodes.erase(path))
            throw SFTPError::status(2, QString(), path);
        log << QStringLiteral("remove ") + path;
    }
    void removeDirectory(const QString& path, std::stop_token s) override { removeFile(path, s); }
    void rename(const QString& from, const QString& to, std::stop_token) override
    {
        // Logged before the checks, so refused attempts show in the log too.
        log << QStringLiteral("rename ") + from + QStringLiteral(" ") + to;
        if (failRenameFrom == from)
            throw SFTPError::status(3, QString(), from);
        if (!nodes.count(from))
            throw SFTPError::status(2, QString(), from);
        // A name already taken is refused, never overwritten; this is what makes moving the target
        // aside necessary.
        if (nodes.count(to))
            throw SFTPError::status(4, QStringLiteral("exists"), from);
        nodes[to] = nodes[from];
        nodes.erase(from);
    }
    void renameReplacing(const QString& from, const QString& to, std::stop_token s) override
    {
        renameReplacingByMovingAside(from, to, s);
    }
    void setPermissions(const QString& path, uint32_t mode, std::stop_token) override
    {
        // Only logs, in octal; the node keeps its old permissions, so a walk sees the tree
        // unchanged.
        log << path + QStringLiteral(" ") + QString::number(mode, 8);
    }
    void createFile(const QString& path, uint32_t mode, std::stop_token) override { add(path, 0100000 | mode); }
    void download(const QString& remote, const QString& local, const ProgressHandler&, std::stop_token) override
    {
        // Writes the whole content with no limit of its own and no progress reports.
        test::writeFile(local, nodes.at(remote).content);
    }
    void upload(const QString&, const QString&, const ProgressHandler&, std::stop_token) override {}
    int parallelTransfers() const override { return 1; }
};

// A tree: /t/a (folder) with /t/a/f (file), /t/a/b (folder) with /t/a/b/g (file), /t/a/l (link),
// /t/a/n (no permissions).
MemoryClient tree()
{
    MemoryClient c;
    c.add(QStringLiteral("/t/a"), dirMode);
    c.add(QStringLiteral("/t/a/f"), fileMode, 10);
    c.add(QStringLiteral("/t/a/b"), dirMode);
    c.add(QStringLiteral("/t/a/b/g"), fileMode, 20);
    c.add(QStringLiteral("/t/a/l"), linkMode, 7);
    c.add(QStringLiteral("/t/a/n"), std::nullopt, 5);
    return c;
}

} // namespace

TEST(RemoteFileDefaults, ApplyPermissions)
{
    // A folder comes after its contents in each expected list, so "/t/a" is last. The link
    // "/t/a/l" is never changed, even when it is the item asked about, and "/t/a/n", which has no
    // permission bits, is changed with the files.
    struct Case {
        const char* entry;
        const char* directory;
        PermissionScope scope;
        QStringList changed;
    } cases[] = {
        {"/t/a", "/t", PermissionScope::none, {QStringLiteral("/t/a 700")}},
        {"/t/a", "/t", PermissionScope::directories, {QStringLiteral("/t/a/b 700"), QStringLiteral("/t/a 700")}},
        {"/t/a", "/t", PermissionScope::all,
         {QStringLiteral("/t/a/b/g 700"), QStringLiteral("/t/a/b 700"), QStringLiteral("/t/a/f 700"),
          QStringLiteral("/t/a/n 700"), QStringLiteral("/t/a 700")}},
        {"/t/a/l", "/t/a", PermissionScope::all, {}},
        {"/t/a/f", "/t/a", PermissionScope::all, {QStringLiteral("/t/a/f 700")}},
    };
    for (const auto& c : cases) {
        // A fresh tree for each case, so that the log starts empty.
        auto client = tree();
        client.applyPermissions(client.entry(QLatin1String(c.entry)), QLatin1String(c.directory), 0700, c.scope, {});
        EXPECT_EQ(client.log, c.changed) << c.entry << " " << int(c.scope);
    }
    // An entry without permission bits is treated as a file, even a folder.
    auto client = tree();
    client.nodes[QStringLiteral("/t/a")].attributes.permissions.reset();
    client.applyPermissions(client.entry(QStringLiteral("/t/a")), QStringLiteral("/t"), 0700, PermissionScope::all, {});
    EXPECT_EQ(client.log, QStringList{QStringLiteral("/t/a 700")});

    std::stop_source stop;
    // Stopped before the call: the walk must throw before its first change, which the empty log
    // shows.
    stop.request_stop();
    auto cancelled = tree();
    EXPECT_THROW(cancelled.applyPermissions(cancelled.entry(QStringLiteral("/t/a")), QStringLiteral("/t"), 0700,
                                            PermissionScope::all, stop.get_token()),
                 Cancelled);
    EXPECT_TRUE(cancelled.log.isEmpty());
}

TEST(RemoteFileDefaults, TotalSize)
{
    auto client = tree();
    // The link adds its own size, 7, and the file without permissions its 5, for 42 in all.
    EXPECT_EQ(client.totalSize(client.entry(QStringLiteral("/t/a")), QStringLiteral("/t"), 0, {}), 10u + 20u + 7u + 5u);

    // A link to a folder counts its contents when asked about, nothing inside a walk.
    client.add(QStringLiteral("/t/a/b/up"), linkMode, 99);
    client.nodes[QStringLiteral("/t/a/b/up")].linkToFolder = true;
    client.add(QStringLiteral("/t/a/b/up/x"), fileMode, 1000);
    // Asked about directly, the link gives the 1000 bytes behind it, not its own 99. From "/t/a/b"
    // neither number is added and only the 20 of "g" remains.
    EXPECT_EQ(client.totalSize(client.entry(QStringLiteral("/t/a/b/up")), QStringLiteral("/t/a/b"), 0, {}), 1000u);
    EXPECT_EQ(client.totalSize(client.entry(QStringLiteral("/t/a/b")), QStringLiteral("/t/a"), 0, {}), 20u);

    // An unreadable folder counts 0.
    client.nodes[QStringLiteral("/t/a/b")].unreadable = true;
    // The 20 bytes below "b" drop out, and its refused listing does not end the walk.
    EXPECT_EQ(client.totalSize(client.entry(QStringLiteral("/t/a")), QStringLiteral("/t"), 0, {}), 10u + 7u + 5u);

    // 64 levels below the item asked about count 0; sums saturate.
    MemoryClient deep;
    QString path = QStringLiteral("/r");
    deep.add(path, dirMode);
    // Each level holds one subfolder and one file of 2^62 bytes; four such files already pass the
    // 64-bit range. A sum that wrapped would give 3 × 2^62 for 63 files instead of the maximum.
    for (int level = 1; level <= 65; ++level) {
        path += QStringLiteral("/d");
        deep.add(path, dirMode);
        deep.add(path + QStringLiteral("/f"), fileMode, 1ull << 62);
    }
    // Files at levels 2…64 of the walk are counted (63 of them, 2^62 each): the sum saturates.
    EXPECT_EQ(deep.totalSize(deep.entry(QStringLiteral("/r")), QStringLiteral("/"), 0, {}), ~0ull);
    // A folder met at depth 63 counts its files; its subfolder, at depth 64, counts 0.
    EXPECT_EQ(deep.totalSize(deep.entry(QStringLiteral("/r/d")), QStringLiteral("/r"), 63, {}), 1ull << 62);
    // The third argument is the depth the walk starts from; at 64 even the folder asked about is
    // not counted.
    EXPECT_EQ(deep.totalSize(deep.entry(QStringLiteral("/r/d")), QStringLiteral("/r"), 64, {}), 0u);
}

TEST(RemoteFileDefaults, RenameReplacingByMovingAside)
{
    const QString from = QStringLiteral("/t/new"), to = QStringLiteral("/t/target");
    {
        MemoryClient c;
        c.add(from, fileMode, 1);
        c.renameReplacingByMovingAside(from, to, {});
        // With no target there, the move aside is tried and fails with status 2; that error is
        // ignored and the main rename still runs.
        EXPECT_EQ(c.log, QStringList({QStringLiteral("rename /t/target /t/target.old"), QStringLiteral("rename /t/new /t/target")}));
        EXPECT_EQ(c.nodes.size(), 1u);
    }
    {
        MemoryClient c;
        c.add(from, fileMode, 1);
        c.add(to, fileMode, 2);
        c.renameReplacingByMovingAside(from, to, {});
        EXPECT_EQ(c.nodes.size(), 1u);
        // The sizes tell the files apart: 1 is the new file, 2 the old target. A single node left
        // means the copy set aside was removed.
        EXPECT_EQ(c.nodes[to].attributes.size, 1u);
    }
    {
        // The main rename fails: the old target is back under its name and the error reported.
        MemoryClient c;
        c.add(from, fileMode, 1);
        c.add(to, fileMode, 2);
        // Only the main rename is refused; moving the target aside and back starts from other
        // paths and works.
        c.failRenameFrom = from;
        try {
            c.renameReplacingByMovingAside(from, to, {});
            FAIL() << "no error";
        } catch (const SFTPError& e) {
            EXPECT_EQ(e.code(), 3u);
        }
        EXPECT_EQ(c.nodes[to].attributes.size, 2u);
        // The source is still there beside the restored target, and no third node stays from the
        // move aside.
        EXPECT_EQ(c.nodes.size(), 2u);
    }
    {
        // A file already named "<target>.old" is not touched.
        MemoryClient c;
        c.add(from, fileMode, 1);
        c.add(to, fileMode, 2);
        c.add(to + QStringLiteral(".old"), fileMode, 3);
        c.renameReplacingByMovingAside(from, to, {});
        EXPECT_EQ(c.nodes[to].attributes.size, 1u);
        EXPECT_EQ(c.nodes[to + QStringLiteral(".old")].attributes.size, 3u);
        // Only the replaced target and the user's own ".old" file remain; the old target of size 2
        // is gone.
        EXPECT_EQ(c.nodes.size(), 2u);
    }
}

TEST(RemoteFileDefaults, ExistsAndBoundedDownload)
{
    auto client = tree();
    EXPECT_TRUE(client.exists(QStringLiteral("/t/a"), {}));
    EXPECT_FALSE(client.exists(QStringLiteral("/t/zz"), {}));

    QTemporaryDir folder;
    const QString local = folder.path() + QStringLiteral("/copy");
    client.nodes[QStringLiteral("/t/a/f")].content = QByteArray(10, 'x');
    // The qualified name is needed because the four-argument override in MemoryClient hides the
    // base's version with a limit. Ten bytes under a limit of 10 are accepted: the limit is
    // inclusive.
    client.RemoteFileClient::download(QStringLiteral("/t/a/f"), local, {}, 10, {});
    EXPECT_EQ(QFileInfo(local).size(), 10);
    try {
        client.RemoteFileClient::download(QStringLiteral("/t/a/f"), local, {}, 9, {});
        FAIL() << "no error";
    } catch (const RemoteFileError& e) {
        EXPECT_EQ(e.kind(), RemoteFileError::Kind::tooLarge);
        EXPECT_EQ(e.size(), 10u);
        EXPECT_EQ(e.limit(), 9u);
    }
    // The refused download leaves nothing at the local path, not even the copy the first call put
    // there.
    EXPECT_FALSE(QFileInfo::exists(local));
}

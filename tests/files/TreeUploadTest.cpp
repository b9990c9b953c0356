// The recursive upload: numbered names, conflict questions, merges, the single-item form, and a
// remote folder that cannot be listed; then the whole road over a real sftp-server.
#include "SftpHelpers.h"
#include "TransferCount.h"

#include "files/RemoteFileClient.h"
#include "files/TreeRun.h"
#include "files/SFTPPath.h"
#include "files/TransferQueue.h"
#include "files/NumberedName.h"
#include "files/UploadPlan.h"
#include "platform/Cancelled.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>
#include <mutex>

using namespace kol;
using namespace kol::test;

namespace {

// Remote names in memory: folders and files; uploads and folders made are logged.
class NamesClient final : public RemoteFileClient {
public:
    // Changes during an upload: folders made and files put are added, so a second upload on the
    // same client sees the first one's results. Tests set it before the run; the operations take
    // the lock.
    std::map<QString, bool> nodes; // path → is a folder
    // Affects list() only; stat() still answers for names inside such a folder.
    QStringList unlistable;        // folders whose listing fails
    // Counts attempts, including listings that then fail.
    int lists = 0;

    QStringList calls() const
    {
        std::lock_guard guard(lock);
        return log;
    }

    void setOnClose(CloseHandler) override {}
    void close() override {}
    QString realPath(const QString& path, std::stop_token) override { return path; }
    // An absent path throws status 2, no such file, which is how a caller can tell a free name
    // from a taken one.
    SFTPAttributes stat(const QString& path, bool, std::stop_token) override
    {
        std::lock_guard guard(lock);
        auto it = nodes.find(path);
        if (it == nodes.end())
            throw SFTPError::status(2, QString(), path);
        SFTPAttributes a;
        a.permissions = it->second ? 040755 : 0100644;
        return a;
    }
    std::vector<SFTPEntry> list(const QString& path, std::stop_token) override
    {
        std::lock_guard guard(lock);
        // Incremented before the failure check, which throws status 3, permission denied.
        ++lists;
        if (unlistable.contains(path))
            throw SFTPError::status(3, QString(), path);
        std::vector<SFTPEntry> out;
        for (const auto& [p, folder] : nodes) {
            // Compares the parent exactly, so grandchildren are left out and an absent folder
            // gives an empty list, not an error.
            if (SFTPPath::parent(p) != path)
                continue;
            SFTPEntry e;
            e.name = SFTPPath::name(p);
            e.attributes.permissions = folder ? 040755 : 0100644;
            out.push_back(e);
        }
        return out;
    }
    // The attempt is logged before the check, so a mkdir in the log does not prove that the folder
    // was made. An existing path, file or folder, gives status 4.
    void makeDirectory(const QString& path, uint32_t, std::stop_token) override
    {
        std::lock_guard guard(lock);
        log << QStringLiteral("mkdir ") + path;
        if (nodes.count(path))
            throw SFTPError::status(4, QStringLiteral("exists"), path);
        nodes[path] = true;
    }
    void removeFile(const QString&, std::stop_token) override {}
    void removeDirectory(const QString&, std::stop_token) override {}
    void rename(const QString&, const QString&, std::stop_token) override {}
    void renameReplacing(const QString&, const QString&, std::stop_token) override {}
    void setPermissions(const QString&, uint32_t, std::stop_token) override {}
    void createFile(const QString&, uint32_t, std::stop_token) override {}
    void download(const QString&, const QString&, const ProgressHandler&, std::stop_token) override {}
    // Overwrites an existing file but refuses a folder. A refused upload is not logged, unlike a
    // refused mkdir. Of the local path only the name is logged, because the temporary directory
    // differs on each run.
    void upload(const QString& local, const QString& remote, const ProgressHandler&, std::stop_token) override
    {
        std::lock_guard guard(lock);
        if (nodes.count(remote) && nodes[remote])
            throw SFTPError::status(4, QStringLiteral("existe déjà (c'est un dossier)"), remote);
        log << QStringLiteral("put ") + SFTPPath::name(local) + QStringLiteral(" ") + remote;
        nodes[remote] = false;
    }
    // One at a time keeps the log in a fixed order, which lets the tests compare whole call lists.
    int parallelTransfers() const override { return 1; }

private:
    mutable std::mutex lock;
    QStringList log;
};

// Answers every question with one choice and keeps the questions.
struct Answers {
    UploadConflictChoice choice = UploadConflictChoice::keepBoth;
    std::vector<UploadConflict> asked;
    // Guards asked, in case questions come from different threads.
    std::mutex lock;
    // The returned function captures this, so the Answers object has to outlive the upload that
    // uses it.
    RemoteFileClient::ConflictResolver resolver()
    {
        return [this](const UploadConflict& c, std::stop_token) {
            std::lock_guard guard(lock);
            asked.push_back(c);
            return choice;
        };
    }
};

} // namespace

TEST(NumberedName, EveryCopyIsNumberedBeforeItsWholeExtension)
{
    // One rule for uploads, downloads, drag-out and saved releases.
    struct Case {
        const char* name;
        // Names already in use. The original name need not be among them: with an empty set,
        // README still becomes README (1), so callers ask only once they know a new name is
        // needed.
        QSet<QString> taken;
        const char* expected;
    } cases[] = {
        {"report.pdf", {QStringLiteral("report.pdf")}, "report (1).pdf"},
        {"report.pdf", {QStringLiteral("report.pdf"), QStringLiteral("report (1).pdf")}, "report (2).pdf"},
        {"archive.tar.gz", {}, "archive (1).tar.gz"},
        {"kolvenmark-2.1.tar.xz", {QStringLiteral("kolvenmark-2.1 (1).tar.xz")}, "kolvenmark-2.1 (2).tar.xz"},
        {"K.TAR.BZ2", {}, "K (1).TAR.BZ2"},
        {"data.tar.zst", {}, "data (1).tar.zst"},
        {"notes.gz", {}, "notes (1).gz"},
        {"backup.tgz", {}, "backup (1).tgz"},
        {"x.star.gz", {}, "x.star (1).gz"},
        {".tar.gz", {}, ".tar (1).gz"},
        {"README", {}, "README (1)"},
        {".bashrc", {}, ".bashrc (1)"},
        {"a.", {}, "a. (1)"},
    };
    // The rows fix what counts as the extension: .tar plus a compression suffix is one piece,
    // whatever its case; x.star.gz has no .tar part, so only .gz counts; .tar.gz has nothing
    // before .tar, so again only .gz does. A leading dot alone, as in .bashrc, or a trailing one,
    // as in a., starts no extension, and the number goes at the end.
    for (const Case& c : cases)
        EXPECT_EQ(NumberedName::firstFree(QString::fromUtf8(c.name), c.taken), QString::fromUtf8(c.expected)) << c.name;
}

TEST(TreeUpload, ConflictsAreAskedAndAnswered)
{
    // Children go in code point order of their names: fresh.txt, report.pdf, sub.
    QTemporaryDir local;
    QDir().mkpath(local.path() + QStringLiteral("/docs/sub"));
    writeFile(local.path() + QStringLiteral("/docs/report.pdf"), "new");
    writeFile(local.path() + QStringLiteral("/docs/fresh.txt"), "new");
    writeFile(local.path() + QStringLiteral("/docs/sub/inner.txt"), "new");
    // Meets a remote folder of the same name, the one conflict here that replacing cannot settle.
    writeFile(local.path() + QStringLiteral("/logs"), "a file where a folder is");

    struct Case {
        UploadConflictChoice choice;
        QStringList expected; // calls, in order
        // Two in both cases: report.pdf and logs. Merging docs into the existing remote folder
        // asks nothing, and sub is new.
        int questions;
    } cases[] = {
        {UploadConflictChoice::keepBoth,
         {QStringLiteral("put fresh.txt /r/docs/fresh.txt"), QStringLiteral("put report.pdf /r/docs/report (1).pdf"),
          QStringLiteral("mkdir /r/docs/sub"), QStringLiteral("put inner.txt /r/docs/sub/inner.txt"),
          QStringLiteral("put logs /r/logs (1)")},
         2},
        {UploadConflictChoice::replace,
         {QStringLiteral("put fresh.txt /r/docs/fresh.txt"), QStringLiteral("put report.pdf /r/docs/report.pdf"),
          QStringLiteral("mkdir /r/docs/sub"), QStringLiteral("put inner.txt /r/docs/sub/inner.txt"),
          QStringLiteral("put logs /r/logs (1)")},
         2},
    };
    for (const Case& c : cases) {
        // A new client for each case, because uploading changes nodes and would add conflicts to
        // the next one.
        NamesClient client;
        client.nodes = {{QStringLiteral("/r"), true}, {QStringLiteral("/r/docs"), true},
                        {QStringLiteral("/r/docs/report.pdf"), false}, {QStringLiteral("/r/logs"), true}};
        Answers answers;
        answers.choice = c.choice;
        client.uploadItems({local.path() + QStringLiteral("/docs"), local.path() + QStringLiteral("/logs")}, QStringLiteral("/r"),
                           answers.resolver(), {}, nullptr, {});
        // The choices differ in one call: report.pdf is put as report (1).pdf or over the old
        // file. logs becomes logs (1) under both, even when the answer was replace.
        EXPECT_EQ(client.calls(), c.expected) << int(c.choice);
        // Asserted, not merely expected, because the lines below index into the vector.
        ASSERT_EQ(int(answers.asked.size()), c.questions);
        EXPECT_EQ(answers.asked[0], (UploadConflict{QStringLiteral("report.pdf"), QStringLiteral("/r/docs"), false, false, false}));
        // Of the three flags only the second is set, and only here, where the remote name belongs
        // to a folder; for report.pdf, a file against a file, all three are false.
        EXPECT_EQ(answers.asked[1], (UploadConflict{QStringLiteral("logs"), QStringLiteral("/r"), false, true, false}))
            << "a file never replaces a folder";
        // The two are /r and /r/docs. /r/docs/sub was only just made, so it can hold no
        // conflicting name.
        EXPECT_EQ(client.lists, 2) << "each remote folder is listed once; the folder made is not";
    }

    // Cancel ends the upload; what went before stays.
    NamesClient client;
    // docs is absent this time, so it is uploaded without a question and report.pdf keeps its
    // name. The first question is about logs, and its answer ends the run.
    client.nodes = {{QStringLiteral("/r"), true}, {QStringLiteral("/r/logs"), true}};
    Answers answers;
    answers.choice = UploadConflictChoice::cancel;
    EXPECT_THROW(client.uploadItems({local.path() + QStringLiteral("/docs"), local.path() + QStringLiteral("/logs")},
                                    QStringLiteral("/r"), answers.resolver(), {}, nullptr, {}),
                 Cancelled);
    EXPECT_TRUE(client.calls().contains(QStringLiteral("put report.pdf /r/docs/report.pdf")));
}

TEST(TreeUpload, SingleItemFormAsksNothing)
{
    QTemporaryDir local;
    writeFile(local.path() + QStringLiteral("/a.txt"), "x");
    QDir().mkpath(local.path() + QStringLiteral("/dir"));
    writeFile(local.path() + QStringLiteral("/dir/b.txt"), "x");
    NamesClient client;
    // Both targets exist already, so the multiple-item form would have had a.txt to ask about.
    client.nodes = {{QStringLiteral("/r"), true}, {QStringLiteral("/r/a.txt"), false}, {QStringLiteral("/r/dir"), true}};
    // This form takes no resolver: an existing file is simply written over.
    client.uploadItem(local.path() + QStringLiteral("/a.txt"), QStringLiteral("/r"), {}, nullptr, {});
    client.uploadItem(local.path() + QStringLiteral("/dir"), QStringLiteral("/r"), {}, nullptr, {});
    // mkdir /r/dir is logged although the folder exists and the client answers with status 4. The
    // upload goes on to b.txt all the same, so that failure has to be taken as a merge into the
    // existing folder.
    EXPECT_EQ(client.calls(), (QStringList{QStringLiteral("put a.txt /r/a.txt"), QStringLiteral("mkdir /r/dir"),
                                           QStringLiteral("put b.txt /r/dir/b.txt")}));
    // No names are compared beforehand, so nothing needs listing.
    EXPECT_EQ(client.lists, 0);
}

TEST(TreeUpload, AFolderThatCannotBeListedStillAsksBeforeReplacing)
{
    // A write-only drop folder: the listing fails. Names found there by stat are asked about as
    // usual; names absent are free.
    QTemporaryDir local;
    writeFile(local.path() + QStringLiteral("/taken.txt"), "x");
    writeFile(local.path() + QStringLiteral("/free.txt"), "x");
    NamesClient client;
    // The first numbered name is taken as well, so the search has to go on past it.
    client.nodes = {{QStringLiteral("/drop"), true}, {QStringLiteral("/drop/taken.txt"), false},
                    {QStringLiteral("/drop/taken (1).txt"), false}};
    client.unlistable = {QStringLiteral("/drop")};
    Answers answers;
    // Answers keeps its default choice, keepBoth, so the conflict ends in a numbered name.
    client.uploadItems({local.path() + QStringLiteral("/taken.txt"), local.path() + QStringLiteral("/free.txt")},
                       QStringLiteral("/drop"), answers.resolver(), {}, nullptr, {});
    // Just taken.txt: stat finds it, while free.txt gives status 2 and goes up unasked.
    ASSERT_EQ(answers.asked.size(), 1u);
    EXPECT_EQ(answers.asked[0].name, QStringLiteral("taken.txt"));
    // taken.txt and taken (1).txt both exist, so the copy becomes taken (2).txt. Without a
    // listing, each candidate has to be checked against the server by itself.
    EXPECT_EQ(client.calls(), (QStringList{QStringLiteral("put taken.txt /drop/taken (2).txt"),
                                           QStringLiteral("put free.txt /drop/free.txt")}));
}

TEST(TreeUpload, WholeTreeUpDownAndDeletedOverSftpServer)
{
    QTemporaryDir remote, local, back;
    // Accents, spaces, an empty folder and a hidden file all have to survive the trip in both
    // directions.
    const QString tree = local.path() + QStringLiteral("/arbre été");
    QDir().mkpath(tree + QStringLiteral("/vide"));
    QDir().mkpath(tree + QStringLiteral("/données/niveau 2"));
    writeRandomFile(tree + QStringLiteral("/données/gros fichier.bin"), 3 * 1024 * 1024, 7);
    writeFile(tree + QStringLiteral("/données/niveau 2/ß.txt"), "petit");
    writeFile(tree + QStringLiteral("/.caché"), "hidden");
    ASSERT_TRUE(QFile::link(tree + QStringLiteral("/données"), tree + QStringLiteral("/lien vers dossier")));
    // The target does not exist; a symbolic link can be made all the same, which gives a dangling
    // one.
    ASSERT_TRUE(QFile::link(tree + QStringLiteral("/nulle part"), tree + QStringLiteral("/lien cassé")));

    auto client = connectToSftpServer(remote.path());
    test::TransferCount up, down;
    // Atomic because the progress function may be called from another thread.
    std::atomic<uint64_t> sent{0};
    // The resolver answers cancel, so any question at all would end the upload with Cancelled.
    // Getting past this call shows that a tree new to the server raises none.
    client->uploadItems({tree}, remote.path(), [](const UploadConflict&, std::stop_token) { return UploadConflictChoice::cancel; },
                        [&](uint64_t n) { sent += n; }, &up, {});
    const QString there = remote.path() + QStringLiteral("/arbre été");
    // Compared by hash because the file spans many SFTP packets: a block lost or written at the
    // wrong offset would change the digest.
    EXPECT_EQ(sha256OfFile(there + QStringLiteral("/données/gros fichier.bin")),
              sha256OfFile(tree + QStringLiteral("/données/gros fichier.bin")));
    EXPECT_EQ(readFile(there + QStringLiteral("/données/niveau 2/ß.txt")), QByteArray("petit"));
    EXPECT_EQ(readFile(there + QStringLiteral("/.caché")), QByteArray("hidden"));
    EXPECT_TRUE(QFileInfo(there + QStringLiteral("/vide")).isDir());
    EXPECT_FALSE(QFileInfo::exists(there + QStringLiteral("/lien vers dossier"))) << "links to folders inside are not followed";
    EXPECT_FALSE(QFileInfo::exists(there + QStringLiteral("/lien cassé")));
    // The three regular files; folders and the two skipped links are not counted.
    EXPECT_EQ(up.finished, 3);
    // The big file, then 5 bytes of petit and 6 of hidden. As the increments add up to the exact
    // total, nothing was reported twice or left out.
    EXPECT_EQ(sent, uint64_t(3 * 1024 * 1024 + 5 + 6));

    // The entries handed to the download come from the server's own listing, so their types and
    // sizes are what it really sends.
    const std::vector<SFTPEntry> top = client->list(remote.path(), {});
    ASSERT_EQ(top.size(), 1u);
    client->downloadItems(top, remote.path(), back.path(), {}, &down, {});
    const QString fetched = back.path() + QStringLiteral("/arbre été");
    EXPECT_EQ(sha256OfFile(fetched + QStringLiteral("/données/gros fichier.bin")),
              sha256OfFile(tree + QStringLiteral("/données/gros fichier.bin")));
    EXPECT_EQ(readFile(fetched + QStringLiteral("/données/niveau 2/ß.txt")), QByteArray("petit"));
    EXPECT_TRUE(QFileInfo(fetched + QStringLiteral("/vide")).isDir());
    // Planned and finished must agree at the end; folders are in neither number.
    EXPECT_EQ(down.planned, 3);
    EXPECT_EQ(down.finished, 3);

    // Links on the server: one to a folder and a dangling one, inside the tree.
    ASSERT_TRUE(QFile::link(there + QStringLiteral("/vide"), there + QStringLiteral("/lien")));
    ASSERT_TRUE(QFile::link(there + QStringLiteral("/rien"), there + QStringLiteral("/cassé")));
    client->deleteItems(client->list(remote.path(), {}), remote.path(), {});
    // Hidden is needed to notice a leftover .caché, and System to notice a dangling link, which
    // QDir otherwise leaves out of its listing.
    EXPECT_TRUE(QDir(remote.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
}

TEST(TreeUpload, DepthLimitAndLinksHandedIn)
{
    // 70 nested local folders: folders down to depth 63 are made and filled, the one at depth 64
    // and everything below it are left out, and the upload says so.
    QTemporaryDir local;
    QString path = local.path() + QStringLiteral("/n");
    QString chain = path;
    // The first pass makes /n, depth 0, and puts f in it; each later pass goes one level deeper,
    // down to depth 69.
    for (int depth = 0; depth < 70; ++depth) {
        QDir().mkpath(chain);
        writeFile(chain + QStringLiteral("/f"), "x");
        chain += QStringLiteral("/n");
    }
    NamesClient client;
    client.nodes = {{QStringLiteral("/r"), true}};
    // No resolver is given, and none is needed: the remote folder starts empty, so no name
    // conflicts. The exception comes after the permitted part has been uploaded, as the log checks
    // below show.
    EXPECT_THROW(client.uploadItems({path}, QStringLiteral("/r"), {}, {}, nullptr, {}), TreeLeftOut);
    QString remote = QStringLiteral("/r");
    // Depths 0 to 63 make 64 components, the deepest folder still created.
    for (int depth = 0; depth <= 63; ++depth)
        remote += QStringLiteral("/n");
    EXPECT_TRUE(client.calls().contains(QStringLiteral("mkdir ") + remote)) << "depth 63 is made";
    EXPECT_TRUE(client.calls().contains(QStringLiteral("put f ") + remote + QStringLiteral("/f"))) << "and filled";
    EXPECT_FALSE(client.calls().contains(QStringLiteral("mkdir ") + remote + QStringLiteral("/n"))) << "depth 64 is not";

    // A link to a folder handed in directly is followed: its target's content goes under its name.
    QTemporaryDir other;
    QDir().mkpath(other.path() + QStringLiteral("/target"));
    writeFile(other.path() + QStringLiteral("/target/inside"), "x");
    ASSERT_TRUE(QFile::link(other.path() + QStringLiteral("/target"), other.path() + QStringLiteral("/shortcut")));
    NamesClient linked;
    linked.nodes = {{QStringLiteral("/r"), true}};
    linked.uploadItems({other.path() + QStringLiteral("/shortcut")}, QStringLiteral("/r"), {}, {}, nullptr, {});
    // The remote folder is called shortcut, after the link, and not target. Compare the tree
    // above, where a link to a folder met inside is skipped.
    EXPECT_EQ(linked.calls(), (QStringList{QStringLiteral("mkdir /r/shortcut"), QStringLiteral("put inside /r/shortcut/inside")}));
}

// The browser pane's model over the real SFTP client and OpenSSH's sftp-server: the home folder
// listed, a conflict answered by the pane's question, rename, new folder, delete, copies under
// new names, the editor's reads and writes, and an edited copy sent back.
#include "SftpHelpers.h"

#include "files/FTPClient.h"
#include "files/SFTPBrowserModel.h"
#include "files/SFTPPath.h"
#include "peers/MemoryPasteboard.h"
#include "peers/SshdFixture.h"
#include "peers/VsftpdFixture.h"
#include "platform/SettingsStore.h"

#include <QDir>
#include <QDirIterator>
#include <deque>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

using namespace kol;
using namespace kol::test;

namespace {

struct ServerPane {
    QTemporaryDir folder;
    QTemporaryDir settingsFolder;
    SettingsStore settings{settingsFolder.path() + QStringLiteral("/s.conf")};
    test::MemoryPasteboard board;
    std::unique_ptr<SFTPBrowserModel> model;
    QString root;

    bool overFtp = false;

    // `sharedBoard`: the system clipboard of another pane of the same application.
    explicit ServerPane(test::MemoryPasteboard* sharedBoard = nullptr)
    {
        root = QFileInfo(folder.path()).canonicalFilePath();
        const QString start = folder.path();
        model = std::make_unique<SFTPBrowserModel>(
            QStringLiteral("srv"), QStringLiteral("SFTP"),
            [start](std::stop_token) -> std::shared_ptr<RemoteFileClient> { return connectToSftpServer(start); },
            sharedBoard ? sharedBoard : &board, &settings);
    }
    // The same pane over vsftpd: a folder of this test in the account's home, made through the
    // server (the paths are the same there and here).
    explicit ServerPane(test::VsftpdFixture& server) : overFtp(true)
    {
        FTPClient::Login login;
        login.host = server.host();
        login.port = server.port();
        login.username = server.user();
        login.password = SecretText(server.password());
        root = server.home() + QStringLiteral("/pane-") + QUuid::createUuid().toString(QUuid::Id128).left(10);
        FTPClient::connect(login.copy(), {})->makeDirectory(root, {});
        model = std::make_unique<SFTPBrowserModel>(
            QStringLiteral("srv"), QStringLiteral("FTP"),
            [login = std::make_shared<FTPClient::Login>(login.copy())](std::stop_token stop)
                -> std::shared_ptr<RemoteFileClient> { return FTPClient::connect(login->copy(), stop); },
            &board, &settings);
    }
    ~ServerPane()
    {
        if (model)
            model->close();
        if (overFtp)
            QDir(root).removeRecursively();
    }
    QString path(const QString& name) const { return root + QLatin1Char('/') + name; }
    void ready()
    {
        model->start();
        if (overFtp) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return model->state() == SFTPBrowserModel::State::ready() && !model->isLoading(); },
                                        20000));
            model->navigate(root);
        }
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return model->state() == SFTPBrowserModel::State::ready() && model->path() == root && !model->isLoading(); },
            20000));
    }
    void settle()
    {
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                for (const SFTPTransfer& t : model->queue().snapshot())
                    if (t.state.isActive())
                        return false;
                return true;
            },
            20000));
        QTest::qWait(50);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model->isLoading(); }, 20000));
    }
    // The last item of a kind still listed by the queue.
    std::optional<SFTPTransfer> lastItem(SFTPTransfer::Kind kind) const
    {
        std::optional<SFTPTransfer> found;
        for (const SFTPTransfer& t : model->queue().snapshot())
            if (t.kind == kind)
                found = t;
        return found;
    }
    QStringList names() const
    {
        QStringList out;
        for (const SFTPEntry& e : model->entries())
            out << e.name;
        return out;
    }
    SFTPEntry entry(const QString& name) const
    {
        for (const SFTPEntry& e : model->entries())
            if (e.name == name)
                return e;
        ADD_FAILURE() << "no entry " << name.toStdString();
        return {};
    }
};

} // namespace

namespace {

// Browsing and changing one folder of the server, whatever the protocol.
void browseAndChange(ServerPane& pane)
{
    writeFile(pane.path(QStringLiteral("a.txt")), "alpha");
    QDir(pane.root).mkdir(QStringLiteral("zeta"));
    pane.ready();
    EXPECT_EQ(pane.names(), (QStringList{"zeta", "a.txt"}));

    // Two copies in the same folder take fresh names.
    for (int i = 0; i < 2; ++i) {
        pane.model->copy({pane.entry(QStringLiteral("a.txt"))}, std::nullopt, pane.root);
        pane.settle();
    }
    EXPECT_EQ(readFile(pane.path(QStringLiteral("a copie.txt"))), QByteArray("alpha"));
    EXPECT_EQ(readFile(pane.path(QStringLiteral("a copie 2.txt"))), QByteArray("alpha"));
    EXPECT_TRUE(pane.names().contains(QStringLiteral("a copie 2.txt")));

    // Rename, new folder, a name already taken, delete.
    pane.model->rename(pane.entry(QStringLiteral("a copie 2.txt")), QStringLiteral("b.txt"));
    pane.model->makeDirectory(QStringLiteral("nouveau"));
    pane.settle();
    pane.model->makeDirectory(QStringLiteral("nouveau"));
    pane.settle();
    EXPECT_EQ(pane.model->message(), QStringLiteral("« nouveau » existe déjà dans %1.").arg(pane.root));
    EXPECT_TRUE(QFileInfo(pane.path(QStringLiteral("nouveau"))).isDir());
    EXPECT_EQ(readFile(pane.path(QStringLiteral("b.txt"))), QByteArray("alpha"));
    pane.model->remove({pane.entry(QStringLiteral("b.txt")), pane.entry(QStringLiteral("zeta"))});
    pane.settle();
    EXPECT_FALSE(QFileInfo::exists(pane.path(QStringLiteral("b.txt"))));
    EXPECT_FALSE(QFileInfo::exists(pane.path(QStringLiteral("zeta"))));
    EXPECT_EQ(pane.names(), (QStringList{"nouveau", "a copie.txt", "a.txt"}));

    // An upload meets a name taken: the pane's question decides.
    QTemporaryDir local;
    writeFile(local.path() + QStringLiteral("/a.txt"), "du poste");
    std::vector<UploadConflict> asked;
    pane.model->setAskUploadConflict([&](const UploadConflict& c, bool many, SFTPBrowserModel::ConflictReply reply) {
        asked.push_back(c);
        EXPECT_FALSE(many);
        reply(UploadConflictChoice::keepBoth, false);
    });
    pane.model->upload({local.path() + QStringLiteral("/a.txt")});
    pane.settle();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], (UploadConflict{QStringLiteral("a.txt"), pane.root, false, false, false}));
    EXPECT_EQ(readFile(pane.path(QStringLiteral("a.txt"))), QByteArray("alpha"));
    EXPECT_EQ(readFile(pane.path(QStringLiteral("a (1).txt"))), QByteArray("du poste"));

    // Move into a folder.
    pane.model->move({pane.entry(QStringLiteral("a (1).txt"))}, std::nullopt, pane.path(QStringLiteral("nouveau")));
    pane.settle();
    EXPECT_TRUE(QFileInfo::exists(pane.path(QStringLiteral("nouveau/a (1).txt"))));
}

} // namespace

TEST(SFTPBrowserModelE2E, BrowsesAndChangesTheServersFolder)
{
    ServerPane pane;
    browseAndChange(pane);
}

TEST(SFTPBrowserModelE2E, BrowsesAndChangesAnFtpFolder)
{
    test::VsftpdFixture& server = test::VsftpdFixture::shared();
    if (!server.running())
        GTEST_SKIP() << server.error().toStdString();
    ServerPane pane(server);
    browseAndChange(pane);
}

// "Annuler" at one conflict ends the whole upload: its other conflicts, already waiting for their
// turn on the parallel workers, are not asked about, and nothing of it is written.
TEST(SFTPBrowserModelE2E, CancelAtAConflictAsksNothingMoreAboutThatUpload)
{
    ServerPane pane;
    const QStringList names{QStringLiteral("d"), QStringLiteral("b.txt"), QStringLiteral("c.txt"), QStringLiteral("e.txt")};
    QTemporaryDir local;
    QStringList sources;
    for (const QString& name : names) {
        writeFile(pane.path(name), "serveur");
        if (name == QLatin1String("d")) {
            QDir(local.path()).mkdir(name); // a folder onto a file: its own question
            writeFile(local.path() + QStringLiteral("/d/f.txt"), "poste");
        } else {
            writeFile(local.path() + QLatin1Char('/') + name, "poste");
        }
        sources << local.path() + QLatin1Char('/') + name;
    }
    pane.ready();
    QStringList asked;
    pane.model->setAskUploadConflict([&](const UploadConflict& c, bool, SFTPBrowserModel::ConflictReply reply) {
        asked << c.name;
        // Answered a moment later, as a user would, while the other workers wait for their turn.
        QTimer::singleShot(100, [reply] { reply(UploadConflictChoice::cancel, false); });
    });
    pane.model->upload(sources);
    pane.settle();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pane.model->queue().snapshot().empty(); }, 1000));
    EXPECT_EQ(asked.size(), 1) << asked.join(QStringLiteral(", ")).toStdString();
    const std::optional<SFTPTransfer> upload = pane.lastItem(SFTPTransfer::Kind::upload);
    ASSERT_TRUE(upload.has_value());
    EXPECT_EQ(upload->state.phase, SFTPTransfer::State::Phase::cancelled);
    for (const QString& name : names)
        EXPECT_EQ(readFile(pane.path(name)), QByteArray("serveur")) << name.toStdString();
    EXPECT_FALSE(QFileInfo::exists(pane.path(QStringLiteral("d (1)"))));
}

TEST(SFTPBrowserModelE2E, EditorReadsAndWritesWithTheServersTimes)
{
    ServerPane pane;
    writeFile(pane.path(QStringLiteral("conf.ini")), "x=1\n");
    pane.ready();
    const QString remote = pane.path(QStringLiteral("conf.ini"));

    std::optional<std::pair<std::optional<SFTPBrowserModel::ReadResult>, std::exception_ptr>> got;
    pane.model->readFile(remote, 104857600, [&](auto r, auto e) { got = {r, e}; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return got.has_value(); }, 20000));
    ASSERT_FALSE(got->second);
    EXPECT_EQ(got->first->data, QByteArray("x=1\n"));
    EXPECT_EQ(got->first->modified, QFileInfo(remote).lastModified().toUTC().addMSecs(
                                         -QFileInfo(remote).lastModified().time().msec()));

    std::optional<std::pair<std::optional<QDateTime>, std::exception_ptr>> wrote;
    pane.model->writeFile("x=2\n", remote, [&](auto d, auto e) { wrote = {d, e}; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return wrote.has_value(); }, 20000));
    ASSERT_FALSE(wrote->second);
    EXPECT_EQ(readFile(remote), QByteArray("x=2\n"));
    ASSERT_TRUE(wrote->first);
    EXPECT_EQ(wrote->first->toSecsSinceEpoch(), QFileInfo(remote).lastModified().toSecsSinceEpoch());
    // Nothing of either is left in the pane's cache, nor on the server.
    EXPECT_TRUE(QDir(pane.model->cacheDirectory()).entryList({QStringLiteral("edit-*")}, QDir::Dirs).isEmpty());
    EXPECT_TRUE(partFilesIn(pane.root).isEmpty());
}

// The list follows the editor's save: the saved file's new size shows without a refresh, on both
// protocols.
TEST(SFTPBrowserModelE2E, TheListFollowsTheEditorsSave)
{
    test::VsftpdFixture server;
    const bool ftp = server.start();
    for (const bool overFtp : {false, true}) {
        if (overFtp && !ftp)
            continue;
        SCOPED_TRACE(overFtp ? "FTP" : "SFTP");
        std::unique_ptr<ServerPane> pane = overFtp ? std::make_unique<ServerPane>(server) : std::make_unique<ServerPane>();
        const QString remote = pane->path(QStringLiteral("notes.txt"));
        const QByteArray before(52, 'a');
        const QByteArray after(70, 'b');
        writeFile(remote, before);
        pane->ready();
        ASSERT_EQ(pane->entry(QStringLiteral("notes.txt")).attributes.size, std::optional<uint64_t>(52));
        std::optional<std::exception_ptr> wrote;
        pane->model->writeFile(after, remote, [&](auto, auto e) { wrote = e; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return wrote.has_value(); }, 20000));
        ASSERT_FALSE(*wrote);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return !pane->model->isLoading() && pane->entry(QStringLiteral("notes.txt")).attributes.size == std::optional<uint64_t>(70); },
            10000))
            << pane->entry(QStringLiteral("notes.txt")).attributes.size.value_or(0);
    }
    if (!ftp)
        GTEST_SKIP() << server.error().toStdString();
}

// The editor's save on a server that refuses SITE CHMOD, over a file the save would make readable
// by others: the pane's question comes once per save; "Annuler" leaves the file as it was.
TEST(SFTPBrowserModelE2E, EditorSaveOnAServerRefusingChmodAsksFirst)
{
    test::VsftpdFixture server;
    server.chmodEnabled = false;
    if (!server.start())
        GTEST_SKIP() << server.error().toStdString();
    ServerPane pane(server);
    pane.ready();
    const QString remote = pane.path(QStringLiteral("secret.conf"));
    writeFile(remote, "x=1\n");
    ASSERT_EQ(::chmod(QFile::encodeName(remote).constData(), 0600), 0);
    QList<ModeChange> asked;
    bool answer = false;
    pane.model->setAskModeChange([&](const ModeChange& change, std::function<void(bool)> reply) {
        asked << change;
        reply(answer);
    });
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "Remplacer" : "Annuler");
        answer = replace;
        std::optional<std::pair<std::optional<QDateTime>, std::exception_ptr>> wrote;
        pane.model->writeFile("x=2\n", remote, [&](auto d, auto e) { wrote = {d, e}; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return wrote.has_value(); }, 20000));
        EXPECT_EQ(bool(wrote->second), !replace);
        EXPECT_EQ(readFile(remote), replace ? QByteArray("x=2\n") : QByteArray("x=1\n"));
    }
    ASSERT_EQ(asked.size(), 2);
    EXPECT_EQ(asked[0].oldMode, 0600u);
    EXPECT_EQ(asked[0].newMode, std::optional<uint32_t>(0644));
    ASSERT_TRUE(QTest::qWaitFor([&] { return partFilesIn(pane.root).isEmpty(); }, 5000));
}

TEST(SFTPBrowserModelE2E, AnEditedCopyGoesBack)
{
    ServerPane pane;
    writeFile(pane.path(QStringLiteral("notes.txt")), "avant");
    pane.ready();
    pane.model->setWatchInterval(100);
    QStringList opened;
    pane.model->setLauncher([&](const QString& local, const std::optional<QString>&) { opened << local; });
    pane.model->openExternally(pane.entry(QStringLiteral("notes.txt")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return opened.size() == 1; }, 20000));
    EXPECT_EQ(readFile(opened[0]), QByteArray("avant"));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(opened[0]).absolutePath()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    QTest::qWait(1100);
    writeFile(opened[0], "après");
    ASSERT_TRUE(QTest::qWaitFor([&] { return readFile(pane.path(QStringLiteral("notes.txt"))) == "après"; }, 20000));
    pane.settle();
    // Closing the pane removes every copy.
    const QString cache = pane.model->cacheDirectory();
    pane.model->close();
    EXPECT_FALSE(QFileInfo::exists(cache));
}

TEST(SFTPBrowserModelE2E, CopiesForThePasteOutliveTheirPaneAndAVanishedSourceFails)
{
    ServerPane source;
    QDir(source.root).mkdir(QStringLiteral("tree"));
    const QStringList files{QStringLiteral(".env"), QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt")};
    for (const QString& name : files)
        writeFile(source.path(QStringLiteral("tree/") + name), name.toUtf8());
    source.ready();
    ServerPane target(&source.board);
    target.ready();

    // Copied in one pane: the local copies for the clipboard come down.
    source.model->copyToClipboard({source.entry(QStringLiteral("tree"))}, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !source.board.files.isEmpty(); }, 20000));
    const QString copies = QFileInfo(source.board.files.front().toLocalFile()).path();
    // Closing that pane keeps what the clipboard still names.
    source.model->close();
    source.model.reset();
    ASSERT_TRUE(QFileInfo::exists(copies + QStringLiteral("/tree/a.txt")));

    // Pasted in the other pane; the clipboard then moves on: the paste alone holds the copies.
    ASSERT_TRUE(target.model->paste());
    SFTPClipboard::shared().clear();
    target.settle();
    for (const QString& name : files)
        EXPECT_EQ(readFile(target.path(QStringLiteral("tree/") + name)), name.toUtf8()) << name.toStdString();
    const std::optional<SFTPTransfer> pasted = target.lastItem(SFTPTransfer::Kind::upload);
    ASSERT_TRUE(pasted);
    EXPECT_EQ(pasted->state, SFTPTransfer::State::done());
    EXPECT_EQ(pasted->filesDone, 4);
    EXPECT_EQ(pasted->filesTotal, 4);
    EXPECT_FALSE(QFileInfo::exists(copies)) << "gone with its last holder";

    // The file list still names the copies that are gone: the paste fails, and says which.
    target.model->navigate(target.path(QStringLiteral("tree")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return target.model->path() == target.path(QStringLiteral("tree")) && !target.model->isLoading(); },
                                20000));
    ASSERT_TRUE(target.model->paste());
    target.settle();
    const std::optional<SFTPTransfer> vanished = target.lastItem(SFTPTransfer::Kind::upload);
    ASSERT_TRUE(vanished);
    EXPECT_EQ(vanished->state.phase, SFTPTransfer::State::Phase::failed);
    EXPECT_TRUE(vanished->state.failure.contains(copies)) << vanished->state.failure.toStdString();
    EXPECT_EQ(vanished->filesDone, 0);
    EXPECT_FALSE(QFileInfo::exists(target.path(QStringLiteral("tree/tree"))));
}

// A download meeting local files asks the upload's question the other way: keep both, replace, or
// cancel, with "apply to all"; folders merge.
TEST(SFTPBrowserModelE2E, DownloadsOverLocalFilesAsk)
{
    ServerPane pane;
    QDir(pane.root).mkdir(QStringLiteral("sub"));
    writeFile(pane.path(QStringLiteral("a.txt")), "serveur a");
    writeFile(pane.path(QStringLiteral("sub/b.txt")), "serveur b");
    writeFile(pane.path(QStringLiteral("c.txt")), "serveur c");
    pane.ready();
    QTemporaryDir local;
    writeFile(local.path() + QStringLiteral("/a.txt"), "poste a");
    QDir(local.path()).mkdir(QStringLiteral("sub"));
    writeFile(local.path() + QStringLiteral("/sub/b.txt"), "poste b");
    writeFile(local.path() + QStringLiteral("/c.txt"), "poste c");

    std::vector<UploadConflict> asked;
    std::deque<std::pair<UploadConflictChoice, bool>> answers;
    pane.model->setAskUploadConflict([&](const UploadConflict& c, bool many, SFTPBrowserModel::ConflictReply reply) {
        asked.push_back(c);
        EXPECT_TRUE(many);
        const auto answer = answers.empty() ? std::pair{UploadConflictChoice::cancel, false} : answers.front();
        if (!answers.empty())
            answers.pop_front();
        reply(answer.first, answer.second);
    });
    const std::vector<SFTPEntry> all{pane.entry(QStringLiteral("a.txt")), pane.entry(QStringLiteral("sub")),
                                     pane.entry(QStringLiteral("c.txt"))};

    // Keep both for a.txt, replace c.txt, then keep both for the file inside the merged folder.
    answers = {{UploadConflictChoice::keepBoth, false}, {UploadConflictChoice::replace, false},
               {UploadConflictChoice::keepBoth, false}};
    pane.model->download(all, local.path());
    pane.settle();
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0], (UploadConflict{QStringLiteral("a.txt"), local.path(), false, false, true}));
    EXPECT_EQ(asked[2], (UploadConflict{QStringLiteral("b.txt"), local.path() + QStringLiteral("/sub"), false, false, true}));
    EXPECT_EQ(readFile(local.path() + QStringLiteral("/a.txt")), "poste a");
    EXPECT_EQ(readFile(local.path() + QStringLiteral("/a (1).txt")), "serveur a");
    EXPECT_EQ(readFile(local.path() + QStringLiteral("/c.txt")), "serveur c");
    EXPECT_EQ(readFile(local.path() + QStringLiteral("/sub/b.txt")), "poste b");
    EXPECT_EQ(readFile(local.path() + QStringLiteral("/sub/b (1).txt")), "serveur b");
    const std::optional<SFTPTransfer> item = pane.lastItem(SFTPTransfer::Kind::download);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->state, SFTPTransfer::State::done());
    EXPECT_EQ(item->filesDone, 3);

    // "Apply to all": one question for every clash of the download.
    asked.clear();
    answers = {{UploadConflictChoice::replace, true}};
    writeFile(local.path() + QStringLiteral("/c.txt"), "poste c");
    pane.model->download(all, local.path());
    pane.settle();
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_EQ(readFile(local.path() + QStringLiteral("/a.txt")), "serveur a");
    EXPECT_EQ(readFile(local.path() + QStringLiteral("/c.txt")), "serveur c");
    EXPECT_EQ(readFile(local.path() + QStringLiteral("/sub/b.txt")), "serveur b");

    // Cancel: nothing of the local folder changes.
    asked.clear();
    writeFile(local.path() + QStringLiteral("/a.txt"), "poste a");
    writeFile(local.path() + QStringLiteral("/sub/b.txt"), "poste b");
    pane.model->download(all, local.path());
    pane.settle();
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_EQ(readFile(local.path() + QStringLiteral("/a.txt")), "poste a");
    EXPECT_EQ(readFile(local.path() + QStringLiteral("/sub/b.txt")), "poste b");
    EXPECT_EQ(pane.lastItem(SFTPTransfer::Kind::download)->state, SFTPTransfer::State::cancelled());
}

// An edited copy goes back dated by the server, and over a file somebody else changed meanwhile
// only once the user agrees.
TEST(SFTPBrowserModelE2E, AnEditedCopyAsksBeforeOverwritingAChangedFile)
{
    ServerPane pane;
    const QString remote = pane.path(QStringLiteral("notes.txt"));
    writeFile(remote, "avant");
    pane.ready();
    pane.model->setWatchInterval(100);
    QStringList opened;
    pane.model->setLauncher([&](const QString& local, const std::optional<QString>&) { opened << local; });
    std::vector<QDateTime> asked;
    std::deque<bool> answers;
    pane.model->setAskOverwriteChanged([&](const QString& name, const QDateTime& changed, std::function<void(bool)> reply) {
        EXPECT_EQ(name, QStringLiteral("notes.txt"));
        asked.push_back(changed);
        const bool overwrite = !answers.empty() && answers.front();
        if (!answers.empty())
            answers.pop_front();
        reply(overwrite);
    });
    pane.model->openExternally(pane.entry(QStringLiteral("notes.txt")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return opened.size() == 1; }, 20000));
    const QString copy = opened[0];
    const auto setTime = [](const QString& path, time_t seconds) {
        struct utimbuf times {seconds, seconds};
        ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0);
    };

    // The copy's own (old) date is not stamped on the server.
    writeFile(copy, "un");
    setTime(copy, 1000000000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return readFile(remote) == "un"; }, 20000));
    pane.settle();
    EXPECT_GT(QFileInfo(remote).lastModified().toSecsSinceEpoch(), 1000000000);
    EXPECT_TRUE(asked.empty());

    // Somebody else writes the file: the next edit asks; "Annuler" keeps the server's content.
    writeFile(remote, "autre");
    setTime(remote, 1600000000);
    writeFile(copy, "deux");
    setTime(copy, 1000000010);
    ASSERT_TRUE(QTest::qWaitFor([&] { return asked.size() == 1; }, 20000));
    pane.settle();
    EXPECT_EQ(asked[0].toSecsSinceEpoch(), 1600000000);
    EXPECT_EQ(readFile(remote), "autre");

    // Asked again at the next edit; "Écraser" sends it.
    answers = {true};
    writeFile(copy, "trois");
    setTime(copy, 1000000020);
    ASSERT_TRUE(QTest::qWaitFor([&] { return readFile(remote) == "trois"; }, 20000));
    pane.settle();
    EXPECT_EQ(asked.size(), 2u);
}

// Edits of a watched copy survive a dropped connection (sent once reconnected) and the pane's
// closing (kept outside the working folders, which go at close and at the next start).
TEST(SFTPBrowserModelE2E, WatchedCopiesKeepTheirUnsentEdits)
{
    ServerPane pane;
    const QString remote = pane.path(QStringLiteral("notes.txt"));
    writeFile(remote, "avant");
    pane.ready();
    pane.model->setWatchInterval(100);
    QStringList opened;
    pane.model->setLauncher([&](const QString& local, const std::optional<QString>&) { opened << local; });
    pane.model->openExternally(pane.entry(QStringLiteral("notes.txt")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return opened.size() == 1; }, 20000));
    pane.settle();
    EXPECT_TRUE(pane.model->unsentCopies().isEmpty());

    // The connection drops; the copy is edited meanwhile; it goes once reconnected.
    pane.model->client()->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane.model->state().kind == SFTPBrowserModel::State::Kind::closed; }, 20000));
    QTest::qWait(1100); // a later date than the copy's first one
    writeFile(opened[0], "pendant la coupure");
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane.model->unsentCopies() == QStringList{opened[0]}; }, 20000));
    QTest::qWait(300);
    EXPECT_EQ(readFile(remote), "avant");
    pane.model->reconnect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return readFile(remote) == "pendant la coupure"; }, 20000));
    pane.settle();
    EXPECT_TRUE(pane.model->unsentCopies().isEmpty());

    // Saved just before the pane closes: not deleted, but kept where the user is told.
    QTest::qWait(1100);
    writeFile(opened[0], "juste avant la fermeture");
    const QString cache = pane.model->cacheDirectory();
    pane.model->close();
    EXPECT_FALSE(QFileInfo::exists(cache));
    const QStringList kept = pane.model->keptCopies();
    ASSERT_EQ(kept.size(), 1);
    EXPECT_TRUE(kept[0].startsWith(SFTPBrowserModel::unsentFolder()));
    EXPECT_EQ(readFile(kept[0]), "juste avant la fermeture");
    // The next start's clean-up leaves it.
    SFTPBrowserModel::removeStaleCaches();
    EXPECT_EQ(readFile(kept[0]), "juste avant la fermeture");
    QDir(SFTPBrowserModel::unsentFolder()).removeRecursively();
}

// A run that ends without closing its panes: the next start keeps the copies edited since they
// were last sent, and clears the others.
TEST(SFTPBrowserModelE2E, AStartKeepsCopiesAnEarlierRunHadNotSent)
{
    ServerPane pane;
    writeFile(pane.path(QStringLiteral("edited.txt")), "serveur");
    writeFile(pane.path(QStringLiteral("untouched.txt")), "serveur");
    pane.ready();
    pane.model->setWatchInterval(600000); // the edit below is never seen by this run
    QStringList opened;
    pane.model->setLauncher([&](const QString& local, const std::optional<QString>&) { opened << local; });
    pane.model->openExternally(pane.entry(QStringLiteral("edited.txt")));
    pane.model->openExternally(pane.entry(QStringLiteral("untouched.txt")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return opened.size() == 2; }, 20000));
    QTest::qWait(1100);
    writeFile(opened.filter(QStringLiteral("edited")).value(0), "modifié localement");

    QDir(SFTPBrowserModel::unsentFolder()).removeRecursively();
    SFTPBrowserModel::removeStaleCaches(); // what the next start does
    QStringList kept;
    QDirIterator it(SFTPBrowserModel::unsentFolder(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        kept << it.next();
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(QFileInfo(kept[0]).fileName(), QStringLiteral("edited.txt"));
    EXPECT_EQ(readFile(kept[0]), "modifié localement");
    EXPECT_FALSE(QFileInfo::exists(pane.model->cacheDirectory()));
    QDir(SFTPBrowserModel::unsentFolder()).removeRecursively();
}

namespace {

// The processes below `root` (its sessions, for the listening sshd), from /proc.
std::vector<pid_t> descendantsOf(pid_t root)
{
    std::multimap<pid_t, pid_t> children;
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = pid_t(name.toInt(&number));
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // "pid (name) state ppid …": the name may hold spaces and parentheses.
        const QList<QByteArray> rest = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (rest.size() > 1)
            children.emplace(pid_t(rest[1].toInt()), pid);
    }
    std::vector<pid_t> found;
    std::vector<pid_t> next{root};
    while (!next.empty()) {
        const pid_t parent = next.back();
        next.pop_back();
        for (auto [it, end] = children.equal_range(parent); it != end; ++it) {
            found.push_back(it->second);
            next.push_back(it->second);
        }
    }
    return found;
}

// ssh's sftp subsystem on the test server, as a pane's connection runs it.
SpawnOptions sftpTransport(SshdFixture& sshd)
{
    SpawnOptions o;
    o.program = "/usr/bin/ssh";
    o.arguments = sshd.sshArguments({QStringLiteral("-o"), QStringLiteral("BatchMode=yes"), QStringLiteral("-s")});
    o.arguments.push_back("sftp");
    return o;
}

// A folder of this test in the account's home, made through the server so it is the account's,
// removed at the end.
struct ServerFolder {
    QString path;
    ServerFolder(const SpawnOptions& transport, const QString& name)
    {
        auto setup = SFTPClient::connect(transport, 10);
        path = SFTPPath::join(setup->realPath(QStringLiteral("."), {}), QStringLiteral("%1-%2").arg(name).arg(::getpid()));
        setup->makeDirectory(path, {});
        setup->close();
    }
    ~ServerFolder() { QDir(path).removeRecursively(); }
};

} // namespace

// The server's session process dies in the middle of an upload: the transfer stays listed as
// failed, with the reason, and the hidden part file it left on the server goes once the pane is
// connected again.
TEST(SFTPBrowserModelE2E, AnUploadCutByTheConnectionFailsAndItsPartGoesAtTheReconnection)
{
    SshdFixture& sshd = SshdFixture::shared();
    ASSERT_TRUE(sshd.running()) << sshd.error().toStdString();
    const auto transport = [&sshd] { return sftpTransport(sshd); };
    const ServerFolder made(transport(), QStringLiteral("coupure"));
    const QString& folder = made.path;

    QTemporaryDir local;
    const QString big = local.path() + QStringLiteral("/gros.bin");
    {
        QFile file(big);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(qint64(256) << 20)); // sparse here; only what is sent is written there
    }
    QTemporaryDir settingsFolder;
    SettingsStore settings(settingsFolder.path() + QStringLiteral("/s.conf"));
    test::MemoryPasteboard board;
    SFTPBrowserModel model(
        QStringLiteral("srv"), QStringLiteral("SFTP"),
        [transport](std::stop_token) -> std::shared_ptr<RemoteFileClient> { return SFTPClient::connect(transport(), 10); },
        &board, &settings);
    const auto ready = [&] {
        return model.state() == SFTPBrowserModel::State::ready() && !model.isLoading();
    };
    model.start();
    ASSERT_TRUE(QTest::qWaitFor(ready, 20000));
    model.navigate(folder);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ready() && model.path() == folder; }, 20000));

    model.upload({big});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !partFilesIn(folder).isEmpty(); }, 20000));
    // Held where it is, then killed: the cut comes in the middle of the file, whatever the speed.
    const std::vector<pid_t> session = descendantsOf(sshd.pid());
    ASSERT_FALSE(session.empty());
    for (pid_t pid : session)
        ::kill(pid, SIGSTOP);
    std::optional<SFTPTransfer> upload;
    for (const SFTPTransfer& t : model.queue().snapshot())
        if (t.kind == SFTPTransfer::Kind::upload)
            upload = t;
    ASSERT_TRUE(upload);
    EXPECT_EQ(upload->state.phase, SFTPTransfer::State::Phase::running);
    for (pid_t pid : session)
        ::kill(pid, SIGKILL);

    const auto item = [&]() -> std::optional<SFTPTransfer> {
        for (const SFTPTransfer& t : model.queue().snapshot())
            if (t.id == upload->id)
                return t;
        return std::nullopt;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return item() && item()->state.isFinal(); }, 20000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.state().kind == SFTPBrowserModel::State::Kind::closed; }, 20000));
    EXPECT_EQ(item()->state.phase, SFTPTransfer::State::Phase::failed);
    // Whichever saw the end first, the transfer or the pane, the reason is the connection's.
    EXPECT_TRUE(item()->state.failure.contains(QStringLiteral("connexion SFTP"), Qt::CaseInsensitive))
        << item()->state.failure.toStdString();
    // Finished items that are not failures leave the list after a while; this one stays.
    model.queue().setKeepFinished(0);
    model.queue().tick();
    ASSERT_TRUE(item());
    EXPECT_FALSE(partFilesIn(folder).isEmpty()) << "the dead connection could remove nothing";

    model.reconnect();
    ASSERT_TRUE(QTest::qWaitFor(ready, 20000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return partFilesIn(folder).isEmpty(); }, 20000)) << partFilesIn(folder).join(' ').toStdString();
    ASSERT_TRUE(item());
    EXPECT_EQ(item()->state.phase, SFTPTransfer::State::Phase::failed);
    model.close();
}

// The same cut, then the tab closed before it could reconnect: the temporary file is written down
// for its server, and the next pane on that server (another tab, after a restart: nothing of the
// first pane is left in memory) removes it.
TEST(SFTPBrowserModelE2E, APartLeftByAClosedTabGoesAtTheNextConnectionToItsServer)
{
    SshdFixture& sshd = SshdFixture::shared();
    ASSERT_TRUE(sshd.running()) << sshd.error().toStdString();
    const auto transport = [&sshd] { return sftpTransport(sshd); };
    const ServerFolder made(transport(), QStringLiteral("onglet-ferme"));
    const QString& folder = made.path;
    QTemporaryDir local;
    const QString big = local.path() + QStringLiteral("/gros.bin");
    {
        QFile file(big);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(qint64(256) << 20));
    }
    QTemporaryDir settingsFolder, stored;
    SettingsStore settings(settingsFolder.path() + QStringLiteral("/s.conf"));
    test::MemoryPasteboard board;
    const QString server = QStringLiteral("sftp://%1@127.0.0.1:%2").arg(sshd.user()).arg(sshd.port());
    const auto pane = [&] {
        auto model = std::make_unique<SFTPBrowserModel>(
            QStringLiteral("srv"), QStringLiteral("SFTP"),
            [transport](std::stop_token) -> std::shared_ptr<RemoteFileClient> { return SFTPClient::connect(transport(), 10); },
            &board, &settings);
        model->setServer(server, stored.path());
        return model;
    };
    const auto ready = [](SFTPBrowserModel& m) { return m.state() == SFTPBrowserModel::State::ready() && !m.isLoading(); };

    auto first = pane();
    first->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ready(*first); }, 20000));
    first->navigate(folder);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ready(*first) && first->path() == folder; }, 20000));
    first->upload({big});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !partFilesIn(folder).isEmpty(); }, 20000));
    const std::vector<pid_t> session = descendantsOf(sshd.pid());
    ASSERT_FALSE(session.empty());
    for (pid_t pid : session)
        ::kill(pid, SIGSTOP);
    for (pid_t pid : session)
        ::kill(pid, SIGKILL);
    ASSERT_TRUE(QTest::qWaitFor([&] { return first->state().kind == SFTPBrowserModel::State::Kind::closed; }, 20000));
    ASSERT_FALSE(partFilesIn(folder).isEmpty()) << "the dead connection could remove nothing";
    first->close(); // the tab closes before any reconnection
    first.reset();

    auto second = pane();
    second->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ready(*second); }, 20000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return partFilesIn(folder).isEmpty(); }, 20000)) << partFilesIn(folder).join(' ').toStdString();
    second->close();
}

// The client against the real OpenSSH sftp-server, spoken to over pipes.
#include "SftpHelpers.h"

#include "files/SFTPClient.h"
#include "peers/SmallDisk.h"
#include "peers/TestData.h"
#include "platform/Cancelled.h"
#include "platform/Clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <atomic>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace kol;
using namespace kol::test;

namespace {

} // namespace

TEST(SFTPClientE2E, NegotiatesTheServersLimits)
{
    LocalServer server;
    // Debian's sftp-server announces packets of 262144 and reads and writes of 261120 bytes.
    SFTPLimits expected{261120, 261120, 64, 32};
    // The files it can hold open follow its descriptor limit: half of them, within 16 and 512.
    expected.openFiles = server.client->limits().openFiles;
    // openFiles was copied from the client's own answer, so this comparison cannot fail on it and
    // pins the other fields; the two range checks below cover openFiles.
    EXPECT_EQ(server.client->limits(), expected);
    EXPECT_GE(expected.openFiles, 16);
    EXPECT_LE(expected.openFiles, 512);
    EXPECT_EQ(server.client->inFlight().capacity(), 33554432);
    EXPECT_EQ(server.client->parallelTransfers(), 32);
}

// Changes are made through the client and checked from both sides: on the local disk with Qt,
// which sees the same folder, and through the client's own stat. The steps build on each other, so
// their order matters: the link made midway points at a file that later steps rename and remove.
TEST(SFTPClientE2E, BasicOperationsChangeTheFolder)
{
    LocalServer server;
    auto& c = *server.client;
    const QString root = c.realPath(server.folder.path(), {});
    // The temporary folder's path may itself pass through a symlink, so the server's answer is
    // compared with the canonical path, not the plain one.
    EXPECT_EQ(root, QFileInfo(server.folder.path()).canonicalFilePath());
    EXPECT_EQ(c.realPath(QStringLiteral("."), {}), root);

    c.makeDirectory(server.path("d"), 0700, {});
    EXPECT_EQ(QFileInfo(server.path("d")).permissions() & QFileDevice::ReadOther, 0);
    auto attributes = c.stat(server.path("d"), {});
    EXPECT_TRUE(attributes.isDirectory());
    EXPECT_EQ(*attributes.permissions & 0777, 0700u);

    c.createFile(server.path("d/f"), {});
    EXPECT_TRUE(QFileInfo::exists(server.path("d/f")));
    c.setPermissions(server.path("d/f"), 0640, {});
    // The protocol's times are whole seconds, so the fraction is dropped, not rounded up:
    // 1700000000.7 reads back as 1700000000.
    c.setTimes(server.path("d/f"), 1700000000.7, {});
    attributes = c.stat(server.path("d/f"), false, {});
    // The file type comes first, then 0640 in groups of three: 6 is rw-, 4 is r--, 0 is ---.
    EXPECT_EQ(attributes.permissionString(), QStringLiteral("-rw-r-----"));
    EXPECT_EQ(attributes.mtime, 1700000000u);
    EXPECT_EQ(attributes.size, 0u);

    // The target is relative to the folder holding the link. readLink must give it back as
    // written, not resolved to a full path.
    ASSERT_EQ(::symlink("d/f", server.path("link").toLocal8Bit().constData()), 0);
    EXPECT_EQ(c.readLink(server.path("link"), {}), QStringLiteral("d/f"));
    // The flag chooses whether stat follows links: false describes the link itself, true the file
    // it leads to.
    EXPECT_TRUE(c.stat(server.path("link"), false, {}).isSymlink());
    EXPECT_TRUE(c.stat(server.path("link"), true, {}).isRegularFile());

    c.rename(server.path("d/f"), server.path("d/g"), {});
    EXPECT_FALSE(QFileInfo::exists(server.path("d/f")));
    c.removeFile(server.path("d/g"), {});
    c.removeDirectory(server.path("d"), {});
    EXPECT_FALSE(QFileInfo::exists(server.path("d")));

    // exists follows links: the link is still in the folder, but d/f behind it is gone, so the
    // answer is false.
    EXPECT_TRUE(c.exists(server.path("link"), {}) == false); // dangling now
    EXPECT_TRUE(c.exists(server.folder.path(), {}));
}

TEST(SFTPClientE2E, ServerRefusalsCarryThePathAndFrenchText)
{
    LocalServer server;
    try {
        server.client->stat(server.path("missing"), {});
        FAIL() << "no error";
    } catch (const SFTPError& e) {
        EXPECT_EQ(e.kind(), SFTPError::Kind::status);
        // Status 2 is the protocol's "no such file". The message is the path asked for, then the
        // client's French text for that code.
        EXPECT_EQ(e.code(), 2u);
        EXPECT_EQ(e.message(), server.path("missing") + QStringLiteral(" : fichier ou dossier introuvable"));
    }
    try {
        server.client->removeDirectory(server.path("missing"), {});
        FAIL() << "no error";
    } catch (const SFTPError& e) {
        EXPECT_EQ(e.code(), 2u);
        EXPECT_EQ(e.path(), server.path("missing"));
    }
}

// A full disk answers the writes with "Failure": the upload says the server could not write the
// file, named, with the server's own word under "Détails"; the old content stays, and files of a
// folder sent in a batch fail the same way.
TEST(SFTPClientE2E, AFullServerDiskIsNamedWithTheFile)
{
    LocalServer server;
    // Declared after the server, so it is destroyed first, while the folder that holds its mount
    // point still exists.
    SmallDisk disk;
    if (!disk.mount(server.path(QStringLiteral("plein")), 256))
        GTEST_SKIP() << disk.error().toStdString();
    QTemporaryDir local;
    // The target already exists under the name about to be uploaded, so the check after the loop
    // can tell whether a failed upload touched the old content.
    writeFile(disk.path() + QStringLiteral("/gros.bin"), "ancien");
    writeRandomFile(local.path() + QStringLiteral("/gros.bin"), 1 << 20, 5);
    QDir(local.path()).mkdir(QStringLiteral("lot"));
    for (const char* name : {"a.bin", "b.bin", "c.bin"})
        writeRandomFile(local.path() + QStringLiteral("/lot/") + QLatin1String(name), 200 << 10, 6);
    // One upload of a single file of 1048576 bytes and one of a folder with three files of 204800
    // bytes, so that both entry points are held to the same error text.
    const std::function<void()> uploads[] = {
        [&] { server.client->upload(local.path() + QStringLiteral("/gros.bin"), disk.path() + QStringLiteral("/gros.bin"), {}); },
        [&] { server.client->uploadItems({local.path() + QStringLiteral("/lot")}, disk.path(), {}, {}, nullptr, {}); },
    };
    for (const auto& upload : uploads) {
        try {
            upload();
            // ADD_FAILURE records the failure and goes on, where FAIL would leave the test before
            // the second upload had run.
            ADD_FAILURE() << "the disk is full";
        } catch (const Error& e) { // the folder's error lists its files
            // The text is matched in two halves because the name between them varies: gros.bin for
            // the first upload, one or more of the lot's files for the second.
            EXPECT_TRUE(e.message().contains(QStringLiteral("le serveur n'a pas pu écrire « ")) &&
                        e.message().contains(QStringLiteral(".bin » : son disque est probablement plein")))
                << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(QStringLiteral("Détails : Failure"))) << e.message().toStdString();
        }
    }
    EXPECT_EQ(readFile(disk.path() + QStringLiteral("/gros.bin")), QByteArray("ancien"));
    EXPECT_TRUE(partFilesIn(disk.path()).isEmpty());
}

// A folder sent onto a disk that fills up goes on past the first file the server cannot write:
// every file either arrives whole or is named on its own line with the reason, the server's
// word given once, and nothing temporary stays. Small files go in batches, large ones alone.
TEST(SFTPClientE2E, AFolderUploadOntoAFullDiskNamesEveryFileItCouldNotWrite)
{
    struct Case {
        const char* what;
        int files;
        int64_t size;
    };
    // Eight files of 102400 bytes, then three of 1572864 bytes, to reach both ways of sending
    // described above.
    const Case cases[] = {{"batched", 8, 100 << 10}, {"alone", 3, 1536 << 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Server, disk and local folder are made anew for each case, so the second does not start
        // on a disk the first has filled.
        LocalServer server;
        SmallDisk disk;
        if (!disk.mount(server.path(QStringLiteral("plein")), 256))
            GTEST_SKIP() << disk.error().toStdString();
        QTemporaryDir local;
        const QString lot = local.path() + QStringLiteral("/lot");
        QDir().mkpath(lot);
        QStringList names;
        for (int i = 0; i < c.files; ++i) {
            names << QStringLiteral("f%1.bin").arg(i);
            writeRandomFile(lot + QLatin1Char('/') + names.back(), c.size, uint32_t(7 + i));
        }
        // Kept outside the try block, because the checks below compare it with what is really on
        // the disk, file by file.
        QString message;
        try {
            server.client->uploadItems({lot}, disk.path(), {}, {}, nullptr, {});
            ADD_FAILURE() << "the disk is full";
        } catch (const Error& e) {
            message = e.message();
        }
        int missing = 0;
        for (const QString& name : names) {
            const QString line = disk.path() + QStringLiteral("/lot/") + name + QStringLiteral(" : le serveur n'a pas pu écrire « ")
                                 + name + QStringLiteral(" » : son disque est probablement plein");
            const QString there = disk.path() + QStringLiteral("/lot/") + name;
            // The disk decides which check applies: a file that is there must match its source
            // byte for byte and go unmentioned, and one that is not must be reported.
            if (QFileInfo::exists(there)) {
                EXPECT_EQ(readFile(there), readFile(lot + QLatin1Char('/') + name)) << name.toStdString();
                EXPECT_FALSE(message.contains(name)) << name.toStdString() << " arrived";
            } else {
                ++missing;
                // Whole lines are compared, so the sentence must stand alone on its line, and a
                // file reported twice fails as surely as one left out.
                EXPECT_EQ(message.split(QLatin1Char('\n')).count(line), 1) << name.toStdString() << "\n" << message.toStdString();
            }
        }
        // At most two files may arrive: of the eight small ones at least 6 must be missing, of the
        // three large ones at least 1.
        EXPECT_GE(missing, c.files - 2);
        // The number in the heading must agree with the files counted as absent from the disk:
        // with 6 missing it reads "6 fichiers n'ont pas pu être envoyés :".
        EXPECT_TRUE(message.startsWith(QStringLiteral("%1 fichiers n'ont pas pu être envoyés :\n").arg(missing)))
            << message.toStdString();
        EXPECT_EQ(message.count(QStringLiteral("Détails : Failure")), 1) << message.toStdString();
        // The temporary files go with requests not waited for: one answered after them says
        // they were handled.
        server.client->stat(disk.path(), {});
        EXPECT_TRUE(partFilesIn(disk.path() + QStringLiteral("/lot")).isEmpty());
    }
}

// Creating must refuse a name already taken, by a file or by a folder, with the server's status
// and the path in the error.
TEST(SFTPClientE2E, CreateFileOverAnExistingPathFailsAndKeepsIt)
{
    LocalServer server;
    writeFile(server.path("kept"), "précieux");
    QDir().mkdir(server.path("folder"));
    for (const QString& name : {QStringLiteral("kept"), QStringLiteral("folder")}) {
        try {
            server.client->createFile(server.path(name), 0644, {});
            FAIL() << name.toStdString();
        } catch (const SFTPError& e) {
            EXPECT_EQ(e.kind(), SFTPError::Kind::status);
            EXPECT_EQ(e.path(), server.path(name));
        }
    }
    // Comparing the content, not just the presence, shows that the refused creation did not empty
    // the file.
    EXPECT_EQ(readFile(server.path("kept")), QByteArray("précieux"));
    EXPECT_TRUE(QFileInfo(server.path("folder")).isDir());
}

// A second thread looks for the target without pause while it is replaced 200 times, so a
// replacement done as a removal followed by a rename would have a gap for it to catch.
TEST(SFTPClientE2E, RenameReplacingNeverLeavesTheTargetMissing)
{
    LocalServer server;
    writeFile(server.path("target"), "0");
    // Both variables are shared between the two threads, hence atomic.
    std::atomic<bool> done{false};
    std::atomic<int> missing{0};
    std::thread watcher([&] {
        const QByteArray target = server.path("target").toLocal8Bit();
        while (!done) {
            struct stat st {};
            if (::stat(target.constData(), &st) != 0)
                ++missing;
        }
    });
    for (int i = 1; i <= 200; ++i) {
        // Each round writes its own number, so the final content "200" shows that the last
        // replacement took effect.
        writeFile(server.path("next"), QByteArray::number(i));
        server.client->renameReplacing(server.path("next"), server.path("target"), {});
    }
    // This must come before join: the watcher loops until it sees the flag, and join would
    // otherwise wait forever.
    done = true;
    watcher.join();
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(readFile(server.path("target")), QByteArray("200"));
    EXPECT_FALSE(QFileInfo::exists(server.path("next")));
    // Hidden entries are listed too, so a leftover whose name starts with a dot would also show
    // up.
    EXPECT_EQ(QDir(server.folder.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
              QStringList{QStringLiteral("target")});
}

// The counterpart of renameReplacing: a plain rename onto an existing name must throw and leave
// the target's content as it was.
TEST(SFTPClientE2E, PlainRenameDoesNotReplace)
{
    LocalServer server;
    writeFile(server.path("a"), "a");
    writeFile(server.path("b"), "b");
    EXPECT_THROW(server.client->rename(server.path("a"), server.path("b"), {}), SFTPError);
    EXPECT_EQ(readFile(server.path("b")), QByteArray("b"));
}

TEST(SFTPClientE2E, ListsEmptyFolders)
{
    LocalServer server;
    QDir().mkdir(server.path("empty"));
    EXPECT_TRUE(server.client->list(server.path("empty"), {}).empty());
    // An empty folder gives a list with nothing in it, which differs from the nullopt that a
    // missing folder gives; the arrow relies on a list being there.
    EXPECT_TRUE(server.client->procNames(server.path("empty"), {})->isEmpty());
}

TEST(SFTPClientE2E, ListingProbesTheFirst2000LinksOnly)
{
    LocalServer server;
    QDir().mkpath(server.path("dir/target"));
    writeFile(server.path("dir/file"), "x");
    // One link more than the limit in the test's name, so exactly one must stay unprobed.
    const int links = 2001;
    for (int i = 0; i < links; ++i) {
        const QByteArray link = server.path(QStringLiteral("dir/l%1").arg(i)).toLocal8Bit();
        ASSERT_EQ(::symlink("target", link.constData()), 0);
    }

    auto entries = server.client->list(server.path("dir"), {});
    // The 2001 links plus "target" and "file" make 2003 entries; the "." and ".." that a server
    // also sends are not among them.
    ASSERT_EQ(entries.size(), size_t(links + 2));
    int toFolders = 0;
    // Points into entries, which must therefore not change before the last check. It ends on the
    // last link in listing order.
    const SFTPEntry* lastLink = nullptr;
    for (const auto& e : entries) {
        EXPECT_NE(e.name, QStringLiteral("."));
        EXPECT_NE(e.name, QStringLiteral(".."));
        if (e.attributes.isSymlink()) {
            lastLink = &e;
            // The bool adds 0 or 1. All the links lead to a folder, so the total is the number of
            // links that were probed.
            toFolders += e.linkTargetIsDirectory;
        } else {
            EXPECT_FALSE(e.linkTargetIsDirectory) << e.name.toStdString();
        }
    }
    // Listing order decides which link goes unprobed: the last one.
    EXPECT_EQ(toFolders, 2000);
    ASSERT_NE(lastLink, nullptr);
    EXPECT_FALSE(lastLink->linkTargetIsDirectory);
}

TEST(SFTPClientE2E, ListingTellsLinksToFoldersFromOthers)
{
    LocalServer server;
    QDir().mkpath(server.path("dir/sub"));
    writeFile(server.path("dir/file"), "x");
    struct Case {
        const char* name;
        const char* target;
        // False covers two situations: a link to a plain file and a link whose target does not
        // exist. "toParent" leads to the server's folder, so ".." must count as a folder.
        bool toFolder;
    } cases[] = {{"toFolder", "sub", true}, {"toFile", "file", false}, {"dangling", "nowhere", false},
                 {"toParent", "..", true}};
    for (const auto& c : cases)
        ASSERT_EQ(::symlink(c.target, server.path(QStringLiteral("dir/") + QLatin1String(c.name)).toLocal8Bit().constData()), 0);
    auto entries = server.client->list(server.path("dir"), {});
    for (const auto& c : cases) {
        // Entries are looked up by name because the order of a listing is up to the server.
        auto it = std::find_if(entries.begin(), entries.end(), [&](const SFTPEntry& e) { return e.name == QLatin1String(c.name); });
        ASSERT_NE(it, entries.end()) << c.name;
        EXPECT_EQ(it->linkTargetIsDirectory, c.toFolder) << c.name;
    }
}

TEST(SFTPClientE2E, CancellingAPendingRequestLeavesTheOthers)
{
    LocalServer server;
    // Opening a FIFO blocks the whole server until a writer comes, so requests stay pending.
    const QByteArray fifo = server.path("fifo").toLocal8Bit();
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);

    std::stop_source stopOpen;
    auto opening = std::async(std::launch::async, [&] {
        return server.client->openFile(server.path("fifo"), SFTPClient::openRead, std::nullopt, stopOpen.get_token());
    });
    // The stat may start only after the open is pending. Were it sent first, the server would
    // answer it at once and the count would never reach 2.
    waitUntil([&] { return server.client->pendingCount() == 1; });
    auto statting = std::async(std::launch::async, [&] { return server.client->stat(server.folder.path(), {}); });
    waitUntil([&] { return server.client->pendingCount() == 2; });

    stopOpen.request_stop();
    EXPECT_THROW(opening.get(), Cancelled);
    // The cancelled request leaves the count at once, although the server is still blocked and has
    // not replied to it.
    EXPECT_EQ(server.client->pendingCount(), 1u);

    // Let the server go on: the late reply to the cancelled open is dropped, the stat completes.
    const int writer = ::open(fifo.constData(), O_RDWR);
    // Opening a FIFO with O_RDWR does not wait for another side on Linux, and it provides the
    // writer the server's open is waiting for.
    ASSERT_GE(writer, 0);
    EXPECT_TRUE(statting.get().isDirectory());
    // One more round trip after the late reply shows that replies are still matched to the right
    // requests.
    EXPECT_EQ(server.client->realPath(server.folder.path(), {}), QFileInfo(server.folder.path()).canonicalFilePath());
    ::close(writer);
    EXPECT_FALSE(server.client->terminated());
}

// The stop is requested before the call, so makeDirectory must throw without the folder ever being
// made.
TEST(SFTPClientE2E, ACancelledCallerSendsNothing)
{
    LocalServer server;
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(server.client->makeDirectory(server.path("never"), 0755, stop.get_token()), Cancelled);
    // The server handles requests in order, so once this one is answered a makeDirectory sent
    // before it would have taken effect. Without it, the check below could look too early.
    EXPECT_EQ(server.client->realPath(server.folder.path(), {}), QFileInfo(server.folder.path()).canonicalFilePath());
    EXPECT_FALSE(QFileInfo::exists(server.path("never")));
}

TEST(SFTPClientE2E, RequestIdsWrapAround)
{
    LocalServer server;
    // The largest 32-bit value: the three requests below must take 4294967295, then 0, then 1.
    server.client->setNextIdForTesting(0xFFFFFFFFu);
    std::vector<uint32_t> ids;
    // Sized in advance because the callbacks hold references to the elements; a vector growing in
    // the loop would move them and leave those references dangling.
    std::vector<std::promise<SFTPClient::Reply>> replies(3);
    for (auto& reply : replies) {
        ids.push_back(server.client->requestAsync(
            SFTPPacketType::realpath, [&](SFTPWriter& w) { w.string(server.folder.path()); },
            [&reply](SFTPClient::Reply r) { reply.set_value(std::move(r)); }));
    }
    EXPECT_EQ(ids, (std::vector<uint32_t>{0xFFFFFFFFu, 0u, 1u}));
    for (auto& reply : replies) {
        // Waits until the callback has delivered this request's reply. The protocol answers
        // realpath with a list of names, of which the first is the path.
        auto response = reply.get_future().get().take();
        EXPECT_EQ(SFTPClient::names(response, std::nullopt, false).at(0).name,
                  QFileInfo(server.folder.path()).canonicalFilePath());
    }
}

TEST(SFTPClientE2E, CloseFailsWaitersOnceAndLaterRequestsAtOnce)
{
    LocalServer server;
    const QByteArray fifo = server.path("fifo").toLocal8Bit();
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    std::atomic<int> closes{0};
    std::optional<SFTPError> closeError;
    // The error is stored before the counter goes up, and the counter shows whether a second close
    // reports again.
    server.client->setOnClose([&](const SFTPError& e) {
        closeError = e;
        ++closes;
    });
    auto waiting = std::async(std::launch::async, [&] {
        return server.client->openFile(server.path("fifo"), SFTPClient::openRead, std::nullopt, {});
    });
    waitUntil([&] { return server.client->pendingCount() == 1; });
    // No writer ever opens the FIFO, so the server cannot answer the open; the waiting call must
    // be ended by this close.
    server.client->close();
    try {
        waiting.get();
        FAIL() << "no error";
    } catch (const SFTPError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("La connexion SFTP est fermée."));
    }
    // Closing again must be harmless: the callback has still run once.
    server.client->close();
    EXPECT_EQ(closes, 1);
    ASSERT_TRUE(closeError);
    EXPECT_EQ(closeError->kind(), SFTPError::Kind::closed);
    try {
        server.client->stat(server.folder.path(), {});
        ADD_FAILURE() << "a request after the end";
    } catch (const SFTPError& e) {
        // A request made after the end gets the same error the close callback received, without
        // being left pending.
        EXPECT_EQ(e, *closeError);
    }
    EXPECT_EQ(server.client->pendingCount(), 0u);
}

namespace {

// Time stands still while installed, so a listing's deadline is reached exactly when wanted.
struct StoppedClock {
    // The shared clock is a pointer to this member, so the object must outlive its use. The
    // destructor's body runs before members are destroyed, so the pointer is cleared while the
    // clock still exists.
    ManualClock clock;
    StoppedClock() { Clock::setShared(&clock); }
    ~StoppedClock() { Clock::setShared(nullptr); }
};

} // namespace

TEST(SFTPClientE2E, ListingPastItsDeadlineFails)
{
    LocalServer server;
    StoppedClock stopped;
    // A timeout of -1 puts the deadline before the present moment, so it has passed without the
    // test having to wait.
    server.client->setListTimeout(-1);
    try {
        server.client->list(server.folder.path(), {});
        FAIL() << "no error";
    } catch (const SFTPError& e) {
        // Status 4 is the protocol's general failure; the text that tells the user what happened
        // is the client's own.
        EXPECT_EQ(e.code(), 4u);
        EXPECT_EQ(e.message(), server.folder.path() + QStringLiteral(" : le serveur met trop de temps à envoyer la liste de ce dossier"));
    }
    // The directory handle was closed: the server still answers.
    EXPECT_TRUE(server.client->stat(server.folder.path(), {}).isDirectory());
}

// A deadline that comes during the probing is no error: the listing is returned whole, and the
// links not yet probed are simply not marked as leading to folders.
TEST(SFTPClientE2E, LinksLeftWhenTheDeadlineComesStayUnprobed)
{
    LocalServer server;
    QDir().mkpath(server.path("dir/target"));
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(::symlink("target", server.path(QStringLiteral("dir/l%1").arg(i)).toLocal8Bit().constData()), 0);
    StoppedClock stopped;
    // The deadline is now: the listing is read, the first 16 probes go out, and no more.
    server.client->setListTimeout(0);
    auto entries = server.client->list(server.path("dir"), {});
    // The 40 links plus "target" itself. All 40 lead to a folder, so the 24 beyond the first 16
    // differ just by not having been probed.
    ASSERT_EQ(entries.size(), 41u);
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(), [](const SFTPEntry& e) { return e.linkTargetIsDirectory; }), 16);
}

TEST(SFTPClientE2E, ProcessFilesReadOrAbsent)
{
    LocalServer server;
    QByteArray big;
    // Digits and spaces take one byte per character, so the text's size can be compared with a
    // byte count. Passing 70000 makes the file longer than the limit, and four full blocks of
    // 16384 bytes give exactly 65536.
    for (int i = 0; big.size() < 70000; ++i)
        big += QByteArray::number(i) + ' ';
    writeFile(server.path("stat"), "1234 (bash) S 1");
    writeFile(server.path("big"), big);
    // The target need not exist, since procLink returns the link's text without following it.
    ASSERT_EQ(::symlink("/home/u", server.path("cwd").toLocal8Bit().constData()), 0);
    QDir().mkpath(server.path("fd/0"));
    QDir().mkpath(server.path("fd/1"));

    EXPECT_EQ(server.client->procText(server.path("stat"), {}), QStringLiteral("1234 (bash) S 1"));
    // Reading stops once 64 KiB are in: the last 16 KiB block may carry it past that.
    EXPECT_EQ(server.client->procText(server.path("big"), {})->size(), 65536);
    EXPECT_EQ(server.client->procLink(server.path("cwd"), {}), QStringLiteral("/home/u"));
    auto names = server.client->procNames(server.path("fd"), {});
    ASSERT_TRUE(names);
    names->sort();
    EXPECT_EQ(*names, (QStringList{QStringLiteral("0"), QStringLiteral("1")}));

    // A missing file or folder gives nullopt, not an exception, and so does asking for the link
    // text of something that is not a link, as "stat" here.
    EXPECT_EQ(server.client->procText(server.path("missing"), {}), std::nullopt);
    EXPECT_EQ(server.client->procLink(server.path("stat"), {}), std::nullopt);
    EXPECT_EQ(server.client->procNames(server.path("missing"), {}), std::nullopt);

    server.client->close();
    // The file still exists, but the connection is gone: that must throw, so that a caller does
    // not take a lost connection for an absent file.
    EXPECT_THROW(server.client->procText(server.path("stat"), {}), SFTPError);
}

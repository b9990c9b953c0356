// Pipelined downloads and uploads against the real sftp-server, spoken to over pipes, and
// against the same server behind a proxy that misbehaves.
#include "SftpHelpers.h"
#include "TransferCount.h"
#include "files/SFTPClient.h"
#include "files/TransferQueue.h"
#include "files/TreeRun.h"
#include "platform/Cancelled.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <future>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <pwd.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <utime.h>

using namespace kol;
using namespace kol::test;

namespace {

// Records the reports of one transfer. The handler holds a pointer to this object, so the log must
// stay in place until the transfer has returned. The lock covers the writing side alone: the
// vectors are read without it, after the transfer.
struct ProgressLog {
    std::mutex lock;
    std::vector<uint64_t> values;
    std::vector<std::optional<uint64_t>> totals;

    ProgressHandler handler()
    {
        return [this](uint64_t done, std::optional<uint64_t> total) {
            std::lock_guard guard(lock);
            values.push_back(done);
            totals.push_back(total);
        };
    }
    // Equal neighbours are accepted, and an empty log passes too, which is why the tests also
    // check that something was reported.
    bool neverDecreases() const { return std::is_sorted(values.begin(), values.end()); }
};

// Follows links and drops the fraction of a second. For a path that does not exist the zeroed
// structure gives 0, a time that no test here expects.
int64_t mtimeOf(const QString& path)
{
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return int64_t(st.st_mtim.tv_sec);
}

// Both "sides" are folders of this machine: the server works on `remote` while the test reads and
// changes the same files directly, without going through the client it is checking. Both folders
// disappear with the test.
class SFTPTransferE2ETest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(remote.isValid() && local.isValid()); }
    QString r(const QString& name) const { return remote.path() + QLatin1Char('/') + name; }
    QString l(const QString& name) const { return local.path() + QLatin1Char('/') + name; }

    QTemporaryDir remote;
    QTemporaryDir local;
};

} // namespace

TEST_F(SFTPTransferE2ETest, ServerThatHalvesEveryReadStillGivesTheWholeFile)
{
    // An odd size cannot be a whole number of blocks, so the last read is a partial one.
    const int64_t size = 3 * 1024 * 1024 + 12345;
    writeRandomFile(r("big.bin"), size, 1);
    // The mode differs from the usual 0644, so that finding 0600 afterwards shows it was taken
    // from the replaced file.
    writeFile(l("big.bin"), "replaced", 0600);
    // Each answer brings less than was asked. The client has to ask again for the rest of the
    // block at the right offset; a gap or a shifted piece would change the hash.
    auto client = connectThroughFaultProxy(remote.path(), {QStringLiteral("--halve-reads")});
    ProgressLog progress;
    client->download(r("big.bin"), l("big.bin"), progress.handler(), {});
    EXPECT_EQ(QFileInfo(l("big.bin")).size(), size);
    EXPECT_EQ(modeOf(l("big.bin")), 0600) << "a replaced file keeps its mode";
    EXPECT_EQ(sha256OfFile(l("big.bin")), sha256OfFile(r("big.bin")));
    EXPECT_TRUE(progress.neverDecreases());
    ASSERT_FALSE(progress.values.empty());
    EXPECT_EQ(progress.values.back(), uint64_t(size));
    EXPECT_EQ(progress.totals.back(), std::optional<uint64_t>(size));
    EXPECT_TRUE(partFilesIn(local.path()).isEmpty());
}

TEST_F(SFTPTransferE2ETest, FileEndingBeforeItsAnnouncedSizeIsKeptAndReported)
{
    // The server announces 1 MB more than it has: no zero-filled tail may appear locally, and the
    // caller learns that the file came short.
    writeRandomFile(r("short.bin"), 700000, 2);
    // Halved reads are added so that an answer that is merely short has to be told apart from the
    // real end of the file. The announced size is 700000 + 1000000 = 1700000.
    auto client = connectThroughFaultProxy(remote.path(), {QStringLiteral("--halve-reads"), QStringLiteral("--inflate-size=1000000")});
    try {
        client->download(r("short.bin"), l("short.bin"), {}, {});
        // FAIL() records the failure and returns from the test; it does not throw, so the catch
        // below never sees it.
        FAIL() << "a short file is reported";
    } catch (const RemoteFileError& e) {
        EXPECT_EQ(e.kind(), RemoteFileError::Kind::shortFile);
        // For a short file size() is what arrived and limit() what was announced. For a file that
        // is too large, size() is the file's size, or the bytes counted so far, and limit() the
        // caller's maximum.
        EXPECT_EQ(e.size(), 700000u);
        EXPECT_EQ(e.limit(), 1700000u);
        EXPECT_TRUE(e.message().contains(QStringLiteral("la partie reçue a été gardée"))) << e.message().toStdString();
    }
    EXPECT_EQ(QFileInfo(l("short.bin")).size(), 700000);
    EXPECT_EQ(sha256OfFile(l("short.bin")), sha256OfFile(r("short.bin")));
    EXPECT_TRUE(partFilesIn(local.path()).isEmpty());
}

TEST_F(SFTPTransferE2ETest, EmptyFilesAndTheSizeLimit)
{
    auto client = connectToSftpServer(remote.path());
    writeFile(r("empty"), "");
    ProgressLog progress;
    client->download(r("empty"), l("empty"), progress.handler(), {});
    EXPECT_TRUE(QFileInfo(l("empty")).isFile());
    EXPECT_EQ(QFileInfo(l("empty")).size(), 0);
    // With no bytes to report the handler is not called at all: a caller cannot count on a final
    // report to learn that an empty file is done.
    EXPECT_TRUE(progress.values.empty());

    writeRandomFile(r("ten"), 10000, 3);
    // The limit is inclusive: 10000 bytes pass a limit of 10000 and are refused at 9999.
    client->download(r("ten"), l("exact"), {}, uint64_t(10000), {});
    EXPECT_EQ(sha256OfFile(l("exact")), sha256OfFile(r("ten")));
    try {
        client->download(r("ten"), l("refused"), {}, uint64_t(9999), {});
        FAIL() << "a file above the limit must be refused";
    } catch (const RemoteFileError& e) {
        EXPECT_EQ(e.kind(), RemoteFileError::Kind::tooLarge);
        EXPECT_EQ(e.size(), 10000u);
        EXPECT_EQ(e.limit(), 9999u);
    }
    EXPECT_FALSE(QFileInfo::exists(l("refused")));
    EXPECT_TRUE(partFilesIn(local.path()).isEmpty());
}

TEST_F(SFTPTransferE2ETest, FailedDownloadLeavesTheLocalFileAsItWas)
{
    // Large enough that the first report comes with data still to fetch, so the cancel falls in
    // the middle.
    writeRandomFile(r("data.bin"), 20 * 1024 * 1024, 4);
    struct Case {
        const char* what;
        QString source;
        bool cancelMidway;
    };
    const Case cases[] = {
        {"remote file missing", r("missing.bin"), false},
        {"cancelled midway", r("data.bin"), true},
    };
    for (const Case& c : cases) {
        // A new client for each case, so that what the failed transfer left in the connection
        // cannot influence the next one.
        auto client = connectToSftpServer(remote.path());
        writeFile(l("keep.txt"), "the user's own file", 0640);
        std::stop_source stop;
        // Later blocks may call this again; a second request_stop() changes nothing.
        const ProgressHandler cancelAtFirstBlock = [&](uint64_t, std::optional<uint64_t>) { stop.request_stop(); };
        // The two cases end with different exceptions, a server error and a cancel, and what
        // matters here is the state of the local file afterwards.
        EXPECT_ANY_THROW(client->download(c.source, l("keep.txt"), c.cancelMidway ? cancelAtFirstBlock : ProgressHandler(),
                                          stop.get_token()))
            << c.what;
        EXPECT_EQ(readFile(l("keep.txt")), QByteArray("the user's own file")) << c.what;
        EXPECT_EQ(modeOf(l("keep.txt")), 0640) << c.what;
        EXPECT_TRUE(partFilesIn(local.path()).isEmpty()) << c.what;
    }
}

TEST_F(SFTPTransferE2ETest, FullDiskIsItsOwnErrorAndLeavesNothingBehind)
{
    QTemporaryDir small;
    // Mounting needs privileges, so without them the test is skipped. The file system holds 1 MiB
    // and the download brings 4.
    const QByteArray mountPoint = QFile::encodeName(small.path());
    if (::mount("tmpfs", mountPoint.constData(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a small file system here";
    // Declared after `small` and so destroyed before it: the folder can be removed only once
    // nothing is mounted on it.
    struct Unmount {
        QByteArray at;
        ~Unmount() { ::umount(at.constData()); }
    } unmount{mountPoint};

    writeFile(small.path() + QStringLiteral("/keep.txt"), "still here");
    writeRandomFile(r("big.bin"), 4 * 1024 * 1024, 5);
    auto client = connectToSftpServer(remote.path());
    // The target is on the small disk itself. Its content survives because the download fills a
    // temporary file beside it, which is removed on failure and thereby frees the space again.
    EXPECT_THROW(client->download(r("big.bin"), small.path() + QStringLiteral("/keep.txt"), {}, {}), DiskFullError);
    EXPECT_EQ(readFile(small.path() + QStringLiteral("/keep.txt")), QByteArray("still here"));
    EXPECT_TRUE(partFilesIn(small.path()).isEmpty());
}

TEST_F(SFTPTransferE2ETest, UploadToANewPathTakesTheLocalModeAndTime)
{
    writeRandomFile(l("new.bin"), 1500000, 6, 0640);
    // A date in the past, so that a match cannot come from the moment of writing.
    struct utimbuf times {1600000000, 1600000000};
    ::utime(QFile::encodeName(l("new.bin")).constData(), &times);
    auto client = connectToSftpServer(remote.path());
    ProgressLog progress;
    client->upload(l("new.bin"), r("new.bin"), progress.handler(), {});
    EXPECT_EQ(sha256OfFile(r("new.bin")), sha256OfFile(l("new.bin")));
    // 0640 passes unchanged through the common umask of 022; what a stricter one does to a new
    // file is checked in NewFilesKeepTheServersUmask.
    EXPECT_EQ(modeOf(r("new.bin")), 0640);
    EXPECT_EQ(mtimeOf(r("new.bin")), 1600000000);
    EXPECT_TRUE(progress.neverDecreases());
    ASSERT_FALSE(progress.values.empty());
    EXPECT_EQ(progress.values.back(), 1500000u);
    EXPECT_TRUE(partFilesIn(remote.path()).isEmpty());
}

TEST_F(SFTPTransferE2ETest, ReplacingAFileKeepsItsModeAndHidesTheNewContentMeanwhile)
{
    // The set-user-ID bit in 04750 has to come back as well, although the temporary file is 0600
    // while it is written. The local file's 0644 is none of the three modes, so a mode taken from
    // the wrong side would show.
    for (const int oldMode : {0640, 04750, 0600}) {
        writeFile(r("kept.conf"), "old content", oldMode);
        writeRandomFile(l("kept.conf"), 2 * 1024 * 1024, 7, 0644);
        struct utimbuf times {1500000000, 1500000000};
        ::utime(QFile::encodeName(l("kept.conf")).constData(), &times);
        auto client = connectToSftpServer(remote.path());
        std::vector<int> partModes;
        // Runs during the upload and looks straight into the server's folder, the one moment when
        // the temporary file can be seen.
        const ProgressHandler watch = [&](uint64_t, std::optional<uint64_t>) {
            for (const QString& part : partFilesIn(remote.path()))
                partModes.push_back(modeOf(remote.path() + QLatin1Char('/') + part));
        };
        client->upload(l("kept.conf"), r("kept.conf"), watch, {});
        EXPECT_EQ(sha256OfFile(r("kept.conf")), sha256OfFile(l("kept.conf"))) << oldMode;
        EXPECT_EQ(modeOf(r("kept.conf")), oldMode);
        EXPECT_EQ(mtimeOf(r("kept.conf")), 1500000000);
        // Without this the loop below would pass even if no temporary file had ever been seen.
        ASSERT_FALSE(partModes.empty()) << "the new content goes to a temporary file first";
        for (const int mode : partModes)
            EXPECT_EQ(mode, 0600) << "while written, the temporary file is its owner's only";
        EXPECT_TRUE(partFilesIn(remote.path()).isEmpty());
    }
}

TEST_F(SFTPTransferE2ETest, UploadThroughALinkReplacesWhatItNames)
{
    auto client = connectToSftpServer(remote.path());
    writeFile(l("new.txt"), "new content");

    writeFile(r("target.txt"), "old", 0640);
    // QFile::link() takes the existing file first and the new link second. The upload has to
    // resolve the link and replace the file behind it: renaming onto the link's own name would
    // turn the link into a plain file and leave target.txt old.
    ASSERT_TRUE(QFile::link(r("target.txt"), r("link.txt")));
    client->upload(l("new.txt"), r("link.txt"), {}, {});
    EXPECT_TRUE(QFileInfo(r("link.txt")).isSymLink()) << "the link stays";
    EXPECT_EQ(readFile(r("target.txt")), QByteArray("new content"));
    EXPECT_EQ(modeOf(r("target.txt")), 0640);

    // Here there is no file to resolve to, so the link's own name is the target and the rename
    // puts a regular file in its place.
    ASSERT_TRUE(QFile::link(r("nowhere/at/all"), r("dangling.txt")));
    client->upload(l("new.txt"), r("dangling.txt"), {}, {});
    EXPECT_FALSE(QFileInfo(r("dangling.txt")).isSymLink()) << "a link that resolves nowhere is replaced";
    EXPECT_EQ(readFile(r("dangling.txt")), QByteArray("new content"));
    EXPECT_TRUE(partFilesIn(remote.path()).isEmpty());
}

TEST_F(SFTPTransferE2ETest, UploadOntoAFolderIsRefused)
{
    auto client = connectToSftpServer(remote.path());
    writeFile(l("new.txt"), "x");
    ASSERT_TRUE(QDir().mkdir(r("folder")));
    ASSERT_TRUE(QFile::link(r("folder"), r("folder-link")));
    // The folder is recognised through a link as well. The error names the path the caller gave,
    // here the link and not the folder behind it. Status 4 is the general failure code of SFTP.
    for (const QString& name : {QStringLiteral("folder"), QStringLiteral("folder-link")}) {
        try {
            client->upload(l("new.txt"), r(name), {}, {});
            FAIL() << name.toStdString();
        } catch (const SFTPError& e) {
            EXPECT_TRUE(e.isStatus(4));
            EXPECT_EQ(e.serverMessage(), QStringLiteral("existe déjà (c'est un dossier)"));
            EXPECT_EQ(e.path(), std::optional<QString>(r(name)));
        }
    }
    EXPECT_TRUE(QDir(r("folder")).isEmpty());
    EXPECT_TRUE(partFilesIn(remote.path()).isEmpty());
}

TEST_F(SFTPTransferE2ETest, CancelledUploadLeavesNoPartialFile)
{
    // 64 MiB is twice the 32 MiB that may be in flight, so at the first acknowledgement a good
    // part of the file has not been sent.
    writeRandomFile(l("big.bin"), 64 * 1024 * 1024, 8);
    // Four rounds: each way of ending the connection with an existing and with a new target. The
    // existing file is written afresh each time, and a fresh one must be absent at the end, which
    // leaves the next round a clean start.
    for (const bool closeAtOnce : {false, true})
    for (const bool replacing : {true, false}) {
        const QString target = r(replacing ? "existing.bin" : "fresh.bin");
        if (replacing)
            writeFile(target, "previous");
        auto client = connectToSftpServer(remote.path());
        std::stop_source stop;
        const ProgressHandler cancelAtFirstAck = [&](uint64_t, std::optional<uint64_t>) { stop.request_stop(); };
        // A cancel has its own type, so a caller can tell it from a transfer that failed.
        EXPECT_THROW(client->upload(l("big.bin"), target, cancelAtFirstAck, stop.get_token()), Cancelled);
        if (closeAtOnce) {
            // The pane goes away right after the cancel: the removal still reaches the server
            // before it sees the end of its input.
            const int server = client->processId();
            client->close();
            // Signal 0 sends nothing and merely asks whether the process exists. Once the server
            // is gone it can no longer change the folder, so the check below sees the final state.
            waitUntil([&] { return ::kill(server, 0) != 0; });
        } else {
            // The removal goes out in the background; a later request is answered after it.
            client->realPath(remote.path(), {});
        }
        EXPECT_TRUE(partFilesIn(remote.path()).isEmpty()) << replacing << closeAtOnce;
        if (replacing)
            EXPECT_EQ(readFile(target), QByteArray("previous"));
        else
            EXPECT_FALSE(QFileInfo::exists(target));
    }
}

TEST_F(SFTPTransferE2ETest, FileWithoutSizeIsCopiedBlockAfterBlock)
{
    writeRandomFile(r("nosize.bin"), 700000, 9);
    auto client = connectThroughFaultProxy(remote.path(), {QStringLiteral("--no-size")});
    ProgressLog progress;
    client->download(r("nosize.bin"), l("nosize.bin"), progress.handler(), {});
    EXPECT_EQ(sha256OfFile(l("nosize.bin")), sha256OfFile(r("nosize.bin")));
    ASSERT_FALSE(progress.values.empty());
    EXPECT_EQ(progress.values.back(), 700000u);
    EXPECT_TRUE(progress.neverDecreases());
    // Without an announced size there is no total, and none may be made up, not even in the last
    // report.
    for (const auto& total : progress.totals)
        EXPECT_EQ(total, std::nullopt);

    // The limit is checked block by block: the count that passed it is in the error.
    writeFile(l("kept.bin"), "mine");
    // The limit lies one byte above the first block. With blocks of 261120 bytes it is 261121: the
    // first block passes, the second brings the count to 522240, and that is the size in the
    // error. The file's 700000 bytes have to hold two full blocks for this.
    const uint64_t block = uint64_t(client->limits().readBlock);
    try {
        client->download(r("nosize.bin"), l("kept.bin"), {}, block + 1, {});
        FAIL() << "the second block passes the limit";
    } catch (const RemoteFileError& e) {
        EXPECT_EQ(e.kind(), RemoteFileError::Kind::tooLarge);
        EXPECT_EQ(e.size(), 2 * block);
        EXPECT_EQ(e.limit(), block + 1);
    }
    EXPECT_EQ(readFile(l("kept.bin")), QByteArray("mine"));
    EXPECT_TRUE(partFilesIn(local.path()).isEmpty());
}

TEST_F(SFTPTransferE2ETest, RefusedWriteFailsTheUploadAndRemovesWhatItCreated)
{
    const int64_t size = 3 * 1024 * 1024;
    writeRandomFile(l("big.bin"), size, 10);
    for (const bool replacing : {false, true}) {
        const QString target = r(replacing ? "existing.bin" : "fresh.bin");
        if (replacing)
            writeFile(target, "previous");
        auto client = connectThroughFaultProxy(remote.path(), {QStringLiteral("--refuse-write=3")});
        const uint64_t block = uint64_t(client->limits().writeBlock);
        // Makes sure that the third WRITE exists and is a full block; with a larger block the file
        // might be sent before the refusal.
        ASSERT_LT(3 * block, uint64_t(size));
        ProgressLog progress;
        try {
            client->upload(l("big.bin"), target, progress.handler(), {});
            FAIL() << "the third WRITE is refused";
        } catch (const SFTPError& e) {
            EXPECT_TRUE(e.isStatus(4));
            EXPECT_EQ(e.serverMessage(), QStringLiteral("refused"));
        }
        // The refused block is a full one and is never acknowledged, so no report may go beyond
        // the size less one block, whatever order the other answers come in.
        for (const uint64_t done : progress.values)
            EXPECT_LE(done, uint64_t(size) - block) << "only acknowledged bytes are reported";
        client->realPath(remote.path(), {}); // after the background removal
        EXPECT_TRUE(partFilesIn(remote.path()).isEmpty());
        if (replacing)
            EXPECT_EQ(readFile(target), QByteArray("previous"));
        else
            EXPECT_FALSE(QFileInfo::exists(target));
    }
}

TEST_F(SFTPTransferE2ETest, RefusedModeOfAReplacedFileIsAskedAndTheFileKeptWithoutYes)
{
    // The new content is written privately (0600) and then given the old file's mode. When the
    // server refuses that mode, the file is replaced only if the private mode already is the old
    // one, or on the user's yes; otherwise the upload fails and the old file stays as it was.
    struct Case {
        const char* name;
        int oldMode;
        std::optional<bool> answer; // none: nobody to ask
        bool replaced;
        bool asked;
    };
    // The third case ends with mode 0600, not 0644: the yes accepts the new content with the
    // private mode, since the server still refuses the change. In the last case the answer is no,
    // but as 0600 already is the old mode nobody is asked and the file is replaced.
    const Case cases[] = {
        {"personne à qui demander", 0644, std::nullopt, false, false},
        {"l'utilisateur refuse", 0644, false, false, true},
        {"l'utilisateur accepte", 0644, true, true, true},
        {"le mode du nouveau contenu est déjà l'ancien", 0600, false, true, false},
    };
    auto client = connectThroughFaultProxy(remote.path(), {QStringLiteral("--refuse-setstat")});
    writeFile(l("shared.conf"), "new content", 0644);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Content and mode are put back for each case, because an earlier one may have replaced
        // the file.
        writeFile(r("shared.conf"), "old content", c.oldMode);
        QList<ModeChange> asked;
        // Tests whether there is an answer, not whether it is yes: std::optional holding false
        // counts as true here, and the answer itself is read with *c.answer. The client is the
        // same in all cases, so the branch without an answer has to clear the question.
        if (c.answer)
            client->setModeChangeQuestion([&asked, answer = *c.answer](const ModeChange& change, std::stop_token) {
                asked << change;
                return answer;
            });
        else
            client->setModeChangeQuestion({});
        bool failed = false;
        try {
            client->upload(l("shared.conf"), r("shared.conf"), {}, {});
        } catch (const SFTPError& e) {
            failed = true;
            // The error names the file the user knows, not the temporary one whose mode was
            // refused.
            EXPECT_EQ(e.path(), std::optional<QString>(r("shared.conf")));
            EXPECT_TRUE(e.message().contains(QStringLiteral("n'a pas été remplacé"))) << e.message().toStdString();
        }
        EXPECT_EQ(failed, !c.replaced);
        client->realPath(remote.path(), {}); // after the background removal
        // Replaced or not, the content is one of the two versions in full, never a mixture.
        EXPECT_EQ(readFile(r("shared.conf")), c.replaced ? QByteArray("new content") : QByteArray("old content"));
        EXPECT_EQ(modeOf(r("shared.conf")), c.replaced ? 0600 : c.oldMode);
        EXPECT_TRUE(partFilesIn(remote.path()).isEmpty());
        // Stops the test on a wrong count, because asked[0] is read below.
        ASSERT_EQ(asked.size(), c.asked ? 1 : 0);
        if (c.asked) {
            EXPECT_EQ(asked[0].path, r("shared.conf"));
            EXPECT_EQ(asked[0].oldMode, 0644u);
            // newMode is the mode the file will have if the user agrees: the temporary file's
            // private one.
            EXPECT_EQ(asked[0].newMode, std::optional<uint32_t>(0600));
        }
    }

    // A new file needs no mode change: refused times alone do not fail it.
    client->upload(l("shared.conf"), r("fresh.conf"), {}, {});
    EXPECT_EQ(readFile(r("fresh.conf")), QByteArray("new content"));
}

TEST_F(SFTPTransferE2ETest, NewFilesKeepTheServersUmask)
{
    // The server runs with umask 027. A new file, whether created in place or through a temporary
    // file (a link that leads nowhere), never gets bits that umask removes; a replaced file
    // keeps its own mode exactly.
    writeFile(l("open.txt"), "content", 0666);
    // umask 027 would turn 0604 into 0600, so finding 0604 afterwards shows that the mode was set
    // explicitly after the file was created.
    writeFile(r("replaced.txt"), "old", 0604);
    ASSERT_TRUE(QFile::link(r("nowhere/at/all"), r("dangling.txt")));
    // The umask belongs to the whole process and a child inherits it when it starts. It is
    // therefore changed just around the connect, which starts the server, and put back on both
    // ways out; the server keeps 027 for its whole life.
    const mode_t before = ::umask(027);
    std::shared_ptr<SFTPClient> client;
    try {
        client = connectToSftpServer(remote.path());
    } catch (...) {
        ::umask(before);
        throw;
    }
    ::umask(before);
    // The local 0666 less the bits of 027 gives 0640 for both new files. The order of the cases
    // does not matter, as each has its own target.
    struct Case {
        const char* name;
        int mode;
    } cases[] = {{"new.txt", 0640}, {"dangling.txt", 0640}, {"replaced.txt", 0604}};
    for (const Case& c : cases) {
        client->upload(l("open.txt"), r(c.name), {}, {});
        EXPECT_EQ(readFile(r(c.name)), QByteArray("content")) << c.name;
        EXPECT_EQ(modeOf(r(c.name)), c.mode) << c.name;
    }
}

namespace {

// Takes the power to ignore file permissions away from this thread while it lives, so that a
// test run as root meets a read-only folder the way a user does.
struct OrdinaryPermissions {
    // Process id 0 means the calling thread. This version of the interface spreads 64 capabilities
    // over two structures, hence the arrays of two; the three that are dropped are all in the
    // first.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved[2]{};
    bool changed = false;
    // If the capabilities cannot be read or changed, `changed` stays false and the destructor
    // leaves everything alone.
    OrdinaryPermissions()
    {
        if (::syscall(SYS_capget, &header, saved) != 0)
            return;
        __user_cap_data_struct reduced[2] = {saved[0], saved[1]};
        // Just the effective set is reduced. The permitted set keeps the three, which is what lets
        // the destructor raise them again.
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
        changed = ::syscall(SYS_capset, &header, reduced) == 0;
    }
    // Capabilities belong to a thread, so the object has to be destroyed on the thread that made
    // it.
    ~OrdinaryPermissions()
    {
        if (changed)
            ::syscall(SYS_capset, &header, saved);
    }
};

} // namespace

TEST_F(SFTPTransferE2ETest, DownloadIntoAReadOnlyFolderSaysWhy)
{
    // The file is writable but its folder is not: the download cannot make its temporary file
    // there, says so, and never writes the file in place.
    writeRandomFile(r("data.bin"), 300000, 11);
    QDir().mkdir(l("locked"));
    const QString target = l("locked/data.bin");
    // Written while the folder still accepts new files; the chmod that locks it has to come after.
    writeFile(target, "mine", 0666);
    ::chmod(QFile::encodeName(l("locked")).constData(), 0555);
    // Gives the folder its write permission back on every way out of the test, since the temporary
    // folder around it cannot be emptied by an ordinary user otherwise.
    struct Unlock {
        QString folder;
        ~Unlock() { ::chmod(QFile::encodeName(folder).constData(), 0755); }
    } unlock{l("locked")};

    auto client = connectToSftpServer(remote.path());
    // Root would ignore the 0555 of the folder and the download would succeed. The server is a
    // process of its own, already started, and is not touched by this.
    OrdinaryPermissions ordinary;
    try {
        client->download(r("data.bin"), target, {}, {});
        FAIL() << "no temporary file can be made there";
    } catch (const SFTPError& e) {
        // The path is the one the user asked for, while the message explains that the temporary
        // file beside it was the obstacle.
        EXPECT_EQ(e.path(), std::optional<QString>(target));
        EXPECT_TRUE(e.message().contains(QStringLiteral("fichier temporaire"))) << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(QStringLiteral("protégé en écriture"))) << e.message().toStdString();
    }
    EXPECT_EQ(readFile(target), QByteArray("mine"));
}

TEST_F(SFTPTransferE2ETest, TransfersAtOnceShareTheBudgetAndAllFinish)
{
    // Four uploads and four downloads on one client at once, more data than the budget: every
    // file arrives whole, and the budget is whole again afterwards.
    auto client = connectToSftpServer(remote.path());
    constexpr int each = 4;
    // Eight files of a little over 12 MiB make about 96 MiB, three times the 32 MiB budget, so the
    // transfers have to wait for each other's bytes to come back.
    const int64_t size = 12 * 1024 * 1024 + 4321;
    for (int i = 0; i < each; ++i) {
        // Each file has its own seed, so data that ended up in another transfer's file would
        // change a hash.
        writeRandomFile(l(QStringLiteral("up%1").arg(i)), size, 20 + i);
        writeRandomFile(r(QStringLiteral("down%1").arg(i)), size, 30 + i);
    }
    std::vector<std::future<void>> transfers;
    for (int i = 0; i < each; ++i) {
        // `i` is copied because the loop moves on while the thread runs; the rest is captured by
        // reference and lives until the futures have been collected. std::launch::async is needed
        // as well: the default policy may put the work off until get(), one transfer after the
        // other.
        transfers.push_back(std::async(std::launch::async, [&, i] {
            client->upload(l(QStringLiteral("up%1").arg(i)), r(QStringLiteral("up%1").arg(i)), {}, {});
        }));
        transfers.push_back(std::async(std::launch::async, [&, i] {
            client->download(r(QStringLiteral("down%1").arg(i)), l(QStringLiteral("down%1").arg(i)), {}, {});
        }));
    }
    // get() waits and throws again what the transfer threw, so a failure in a thread is reported
    // here.
    for (auto& transfer : transfers)
        EXPECT_NO_THROW(transfer.get());
    for (int i = 0; i < each; ++i) {
        EXPECT_EQ(sha256OfFile(r(QStringLiteral("up%1").arg(i))), sha256OfFile(l(QStringLiteral("up%1").arg(i)))) << i;
        EXPECT_EQ(sha256OfFile(l(QStringLiteral("down%1").arg(i))), sha256OfFile(r(QStringLiteral("down%1").arg(i)))) << i;
    }
    // Every byte taken from the budget must have been given back: a leak would make later
    // transfers on this client wait for ever. No request may be left without its answer either.
    EXPECT_EQ(client->inFlight().available(), client->inFlight().capacity());
    EXPECT_LE(client->inFlight().peakUse(), client->inFlight().capacity());
    EXPECT_EQ(client->pendingCount(), 0u);
}

// Two remote names that shorten to one local name both arrive, under two names.
TEST_F(SFTPTransferE2ETest, LongNamesSharingTheirStartBothArrive)
{
    // Both names are 208 characters long, which the server's file system accepts, and shorten to
    // the same 200: the stem and ".log".
    const QString stem = QString(196, QLatin1Char('n'));
    QDir().mkpath(r(QStringLiteral("logs")));
    test::writeFile(r(QStringLiteral("logs/") + stem + QStringLiteral("-janvier.log")), "janvier");
    test::writeFile(r(QStringLiteral("logs/") + stem + QStringLiteral("-fevrier.log")), "fevrier");
    test::TransferCount count;
    auto client = test::connectToSftpServer(remote.path());
    const std::vector<SFTPEntry> top = client->list(remote.path(), {});
    client->downloadItems(top, remote.path(), local.path(), {}, &count, {});
    QStringList contents;
    // The contents are compared and not the names, since which of the two gets the number depends
    // on the order in which the server lists them. Sorting removes that order from the result.
    for (const QFileInfo& file : QDir(l(QStringLiteral("logs"))).entryInfoList(QDir::Files))
        contents << QString::fromUtf8(test::readFile(file.filePath()));
    contents.sort();
    EXPECT_EQ(contents, (QStringList{"fevrier", "janvier"}));
    // Two files finished; the folder that holds them is not counted.
    EXPECT_EQ(count.finished, 2);
}

namespace {

// Runs a transfer that an old fault would block for ever; past the limit, `unblock` frees it and
// the test fails.
void boundedRun(const std::function<void()>& transfer, const std::function<void()>& unblock)
{
    // The transfer gets its own thread so that this one can watch the clock.
    auto done = std::async(std::launch::async, transfer);
    if (done.wait_for(std::chrono::seconds(20)) == std::future_status::timeout) {
        // `unblock` must really make the transfer return, because the wait that follows has no
        // limit. FAIL() then leaves this helper, not the test that called it.
        unblock();
        done.wait();
        FAIL() << "the transfer blocked on a pipe";
    }
    // Passes on to the test an exception that the transfer let through.
    done.get();
}

} // namespace

// Pipes are left out of tree transfers both ways, and said to be; the rest arrives and the
// connection stays usable.
TEST_F(SFTPTransferE2ETest, PipesAreLeftOutAndReported)
{
    QDir().mkpath(r(QStringLiteral("up")));
    test::writeFile(r(QStringLiteral("up/plain.txt")), "plain");
    ASSERT_EQ(::mkfifo(QFile::encodeName(r(QStringLiteral("up/pipe"))).constData(), 0644), 0);
    auto client = test::connectToSftpServer(remote.path());
    const std::vector<SFTPEntry> top = client->list(remote.path(), {});
    // In a tree the pipe does not stop the rest: the error comes at the end and names what was
    // left out. Closing the connection is the way to free a download that waits for the server to
    // read from the pipe.
    boundedRun(
        [&] {
            try {
                client->downloadItems(top, remote.path(), local.path(), {}, nullptr, {});
                ADD_FAILURE() << "the pipe is reported";
            } catch (const TreeLeftOut& e) {
                EXPECT_EQ(e.message(), QStringLiteral("Laissés de côté : %1 (fichier spécial)").arg(r(QStringLiteral("up/pipe"))));
            }
        },
        [&] { client->close(); });
    EXPECT_EQ(test::readFile(l(QStringLiteral("up/plain.txt"))), "plain");
    EXPECT_FALSE(QFileInfo::exists(l(QStringLiteral("up/pipe"))));
    // Handed in alone, and through a link: refused before any OPEN.
    ASSERT_TRUE(QFile::link(r(QStringLiteral("up/pipe")), r(QStringLiteral("up/link"))));
    // A single file has nothing else to carry on with, so here the refusal is its own error. The
    // link shows that the kind of file is judged after following it.
    boundedRun([&] { EXPECT_THROW(client->download(r(QStringLiteral("up/link")), l(QStringLiteral("x")), {}, {}), SpecialFileError); },
               [&] { client->close(); });
    // plain.txt, the pipe and the link. A server stuck on opening the pipe could not answer this
    // request.
    EXPECT_EQ(client->list(r(QStringLiteral("up")), {}).size(), 3u) << "the connection lives on";

    // A local pipe in an uploaded folder.
    QDir().mkpath(l(QStringLiteral("send")));
    test::writeFile(l(QStringLiteral("send/plain.txt")), "local");
    const QByteArray pipe = QFile::encodeName(l(QStringLiteral("send/pipe")));
    ASSERT_EQ(::mkfifo(pipe.constData(), 0644), 0);
    // This time the block would be in the local open or read, which closing the client would not
    // end. Opening the pipe for writing lets a waiting reader through, and closing it again gives
    // that reader the end of the file.
    boundedRun(
        [&] {
            try {
                client->uploadItems({l(QStringLiteral("send"))}, remote.path(), {}, {}, nullptr, {});
                ADD_FAILURE() << "the pipe is reported";
            } catch (const TreeLeftOut& e) {
                EXPECT_TRUE(e.message().contains(QString::fromUtf8(pipe))) << e.message().toStdString();
            }
        },
        [&] { ::close(::open(pipe.constData(), O_WRONLY)); });
    EXPECT_EQ(test::readFile(r(QStringLiteral("send/plain.txt"))), "local");
    EXPECT_FALSE(QFileInfo::exists(r(QStringLiteral("send/pipe"))));
    EXPECT_THROW(client->upload(QString::fromUtf8(pipe), r(QStringLiteral("alone")), {}), SpecialFileError);
}

// Files that report a size of 0 (those of /proc) are read to their end.
TEST_F(SFTPTransferE2ETest, FilesSayingTheyAreEmptyAreReadToTheEnd)
{
    auto client = test::connectToSftpServer(remote.path());
    // Makes sure of the situation first: the server must really announce 0 for a file that has
    // content. A client trusting that number would create an empty file and call it done.
    ASSERT_EQ(client->stat(QStringLiteral("/proc/version"), {}).size, uint64_t(0));
    client->download(QStringLiteral("/proc/version"), l(QStringLiteral("version")), {}, {});
    const QByteArray fetched = test::readFile(l(QStringLiteral("version")));
    EXPECT_FALSE(fetched.isEmpty());
    // The file is read a second time here, directly, and its content does not change while the
    // system runs. Together with the truly empty file tested above, this shows that a size of 0
    // leads to a read up to the end and not to a shortcut.
    EXPECT_EQ(fetched, test::readFile(QStringLiteral("/proc/version")));
    // And going up.
    client->upload(QStringLiteral("/proc/version"), r(QStringLiteral("version")), {});
    EXPECT_EQ(test::readFile(r(QStringLiteral("version"))), fetched);
}

// A new file never sits half-written under its name: the server dies mid-upload, and the name is
// still free.
TEST_F(SFTPTransferE2ETest, KilledServerMidUploadLeavesTheNameFree)
{
    writeRandomFile(l("big.bin"), 32 * 1024 * 1024, 8);
    auto client = connectToSftpServer(remote.path());
    // The handler can be called again while the connection is going down; the exchange lets
    // close() run once.
    std::atomic<bool> killed{false};
    const ProgressHandler killOnFirst = [&](uint64_t done, std::optional<uint64_t>) {
        // The connection is cut from inside the handler, after the first acknowledged bytes: the
        // upload has begun and cannot have finished.
        if (done > 0 && !killed.exchange(true))
            client->close();
    };
    // The kind of error is left open; what counts is that the upload does not report success.
    EXPECT_ANY_THROW(client->upload(l("big.bin"), r("big.bin"), killOnFirst, {}));
    EXPECT_TRUE(killed);
    // The final name appears just with the last step, the rename, which was never reached. Whether
    // a temporary file stays behind is not checked, since with the connection gone nobody can
    // remove it.
    EXPECT_FALSE(QFileInfo::exists(r("big.bin")));
}

namespace {

// sftp-server running as the unprivileged test account, so that the folder's and the files'
// permissions and owners apply to it.
std::shared_ptr<SFTPClient> connectAsTestAccount(const QString& folder)
{
    // setpriv changes the account and then runs the server in its own place. The server's path has
    // to go into the arguments before `program` is overwritten. --clear-groups drops root's
    // additional groups, which could otherwise still open files to the account.
    SpawnOptions transport = sftpServerTransport(folder);
    transport.arguments = {"--reuid=koltest", "--regid=koltest", "--clear-groups", transport.program};
    transport.program = "/usr/bin/setpriv";
    return SFTPClient::connect(transport, 10);
}

} // namespace

// Where a temporary file cannot keep what the replaced file is, the content is written in place:
// a folder the account may not write in, a file of another owner, a file with other names.
TEST_F(SFTPTransferE2ETest, ReplacementsThatCannotGoThroughATemporaryFileAreWrittenInPlace)
{
    // Null when the account does not exist. Giving files away and changing to another account both
    // need root.
    const passwd* account = ::getpwnam("koltest");
    if (::getuid() != 0 || !account)
        GTEST_SKIP() << "needs root and the test account";
    // A folder the account can reach (the test's own temporary folder is private).
    QTemporaryDir reachable(QStringLiteral("/tmp/kol-account-XXXXXX"));
    ASSERT_TRUE(reachable.isValid());
    // QTemporaryDir creates its folder for the owner alone; without this the account could not
    // reach anything inside it.
    ASSERT_EQ(::chmod(QFile::encodeName(reachable.path()).constData(), 0755), 0);
    // Hides the fixture's r(): from here on remote paths are in the reachable folder, while l()
    // keeps its meaning.
    const auto r = [&](const QString& name) { return reachable.path() + QLatin1Char('/') + name; };
    const auto own = [&](const QString& path) { ASSERT_EQ(::chown(QFile::encodeName(path).constData(), account->pw_uid, account->pw_gid), 0); };
    QDir(reachable.path()).mkdir(QStringLiteral("locked")); // root's, 0755: no new file in it
    writeFile(r("locked/shared.txt"), "ancien", 0644);
    own(r("locked/shared.txt"));
    QDir(reachable.path()).mkdir(QStringLiteral("open"));
    own(r("open"));
    // The account may write this file and may create others beside it, but a file it creates
    // belongs to the account: replacing this one by a rename would change its owner.
    writeFile(r("open/root.conf"), "ancien", 0666); // root's, writable by all
    writeFile(r("open/linked"), "ancien", 0644);
    own(r("open/linked"));
    // A second hard link to the same file. A rename would give "linked" the new content and leave
    // "other-name" with the old.
    ASSERT_EQ(::link(QFile::encodeName(r("open/linked")).constData(), QFile::encodeName(r("open/other-name")).constData()), 0);
    writeFile(l("new"), "nouveau", 0644);

    auto client = connectAsTestAccount(reachable.path());
    struct Case {
        const char* what;
        QString path;
        uid_t owner;
    } const cases[] = {
        {"a folder without room for a temporary file", r("locked/shared.txt"), account->pw_uid},
        {"a file of another owner", r("open/root.conf"), 0},
        {"a file with another name", r("open/linked"), account->pw_uid},
    };
    // The inode tells the two ways apart: writing in place keeps it, a rename brings the temporary
    // file's own. Owner and mode are compared as well, because they are what writing in place is
    // meant to preserve.
    for (const Case& c : cases) {
        struct stat before {};
        ASSERT_EQ(::stat(QFile::encodeName(c.path).constData(), &before), 0);
        EXPECT_NO_THROW(client->upload(l("new"), c.path, {}, {})) << c.what;
        struct stat after {};
        ASSERT_EQ(::stat(QFile::encodeName(c.path).constData(), &after), 0);
        EXPECT_EQ(readFile(c.path), "nouveau") << c.what;
        EXPECT_EQ(after.st_uid, c.owner) << c.what;
        EXPECT_EQ(after.st_ino, before.st_ino) << c.what;
        // The mask leaves the permission and special bits and drops the file type.
        EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777) << c.what;
    }
    // The other name still leads to the same file and so shows the new content.
    EXPECT_EQ(readFile(r("open/other-name")), "nouveau");
    EXPECT_TRUE(partFilesIn(r("open")).isEmpty());

    // A file of the account's own, alone in its folder, still goes through a temporary file.
    writeFile(r("open/mine"), "ancien", 0640);
    // Owned by the account, with one name, in a folder it may write in: none of the three
    // obstacles applies.
    own(r("open/mine"));
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(r("open/mine")).constData(), &before), 0);
    client->upload(l("new"), r("open/mine"), {}, {});
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(r("open/mine")).constData(), &after), 0);
    EXPECT_EQ(readFile(r("open/mine")), "nouveau");
    // The old file and the temporary one exist at the same time before the rename, so their inodes
    // must differ, and a new number proves the replacement. The mode below had to be carried over,
    // since the new file did not inherit it.
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
}

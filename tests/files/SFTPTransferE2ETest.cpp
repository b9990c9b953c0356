// Pipelined downloads and uploads against the real sftp-server, spoken to over pipes, and
// against the same server behind a proxy that misbehaves.
#include "SftpHelpers.h"
#include "files/SFTPClient.h"
#include "platform/Cancelled.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <utime.h>

using namespace kol;
using namespace kol::test;

namespace {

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
    bool neverDecreases() const { return std::is_sorted(values.begin(), values.end()); }
};

int64_t mtimeOf(const QString& path)
{
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return int64_t(st.st_mtim.tv_sec);
}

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
    const int64_t size = 3 * 1024 * 1024 + 12345;
    writeRandomFile(r("big.bin"), size, 1);
    writeFile(l("big.bin"), "replaced", 0600);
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
    auto client = connectThroughFaultProxy(remote.path(), {QStringLiteral("--halve-reads"), QStringLiteral("--inflate-size=1000000")});
    try {
        client->download(r("short.bin"), l("short.bin"), {}, {});
        FAIL() << "a short file is reported";
    } catch (const RemoteFileError& e) {
        EXPECT_EQ(e.kind(), RemoteFileError::Kind::shortFile);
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
    EXPECT_TRUE(progress.values.empty());

    writeRandomFile(r("ten"), 10000, 3);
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
        auto client = connectToSftpServer(remote.path());
        writeFile(l("keep.txt"), "the user's own file", 0640);
        std::stop_source stop;
        const ProgressHandler cancelAtFirstBlock = [&](uint64_t, std::optional<uint64_t>) { stop.request_stop(); };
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
    const QByteArray mountPoint = QFile::encodeName(small.path());
    if (::mount("tmpfs", mountPoint.constData(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a small file system here";
    struct Unmount {
        QByteArray at;
        ~Unmount() { ::umount(at.constData()); }
    } unmount{mountPoint};

    writeFile(small.path() + QStringLiteral("/keep.txt"), "still here");
    writeRandomFile(r("big.bin"), 4 * 1024 * 1024, 5);
    auto client = connectToSftpServer(remote.path());
    EXPECT_THROW(client->download(r("big.bin"), small.path() + QStringLiteral("/keep.txt"), {}, {}), DiskFullError);
    EXPECT_EQ(readFile(small.path() + QStringLiteral("/keep.txt")), QByteArray("still here"));
    EXPECT_TRUE(partFilesIn(small.path()).isEmpty());
}

TEST_F(SFTPTransferE2ETest, UploadToANewPathWritesInPlaceWithTheLocalModeAndTime)
{
    writeRandomFile(l("new.bin"), 1500000, 6, 0640);
    struct utimbuf times {1600000000, 1600000000};
    ::utime(QFile::encodeName(l("new.bin")).constData(), &times);
    auto client = connectToSftpServer(remote.path());
    ProgressLog progress;
    client->upload(l("new.bin"), r("new.bin"), progress.handler(), {});
    EXPECT_EQ(sha256OfFile(r("new.bin")), sha256OfFile(l("new.bin")));
    EXPECT_EQ(modeOf(r("new.bin")), 0640);
    EXPECT_EQ(mtimeOf(r("new.bin")), 1600000000);
    EXPECT_TRUE(progress.neverDecreases());
    ASSERT_FALSE(progress.values.empty());
    EXPECT_EQ(progress.values.back(), 1500000u);
    EXPECT_TRUE(partFilesIn(remote.path()).isEmpty());
}

TEST_F(SFTPTransferE2ETest, ReplacingAFileKeepsItsModeAndHidesTheNewContentMeanwhile)
{
    for (const int oldMode : {0640, 04750, 0600}) {
        writeFile(r("kept.conf"), "old content", oldMode);
        writeRandomFile(l("kept.conf"), 2 * 1024 * 1024, 7, 0644);
        struct utimbuf times {1500000000, 1500000000};
        ::utime(QFile::encodeName(l("kept.conf")).constData(), &times);
        auto client = connectToSftpServer(remote.path());
        std::vector<int> partModes;
        const ProgressHandler watch = [&](uint64_t, std::optional<uint64_t>) {
            for (const QString& part : partFilesIn(remote.path()))
                partModes.push_back(modeOf(remote.path() + QLatin1Char('/') + part));
        };
        client->upload(l("kept.conf"), r("kept.conf"), watch, {});
        EXPECT_EQ(sha256OfFile(r("kept.conf")), sha256OfFile(l("kept.conf"))) << oldMode;
        EXPECT_EQ(modeOf(r("kept.conf")), oldMode);
        EXPECT_EQ(mtimeOf(r("kept.conf")), 1500000000);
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
    ASSERT_TRUE(QFile::link(r("target.txt"), r("link.txt")));
    client->upload(l("new.txt"), r("link.txt"), {}, {});
    EXPECT_TRUE(QFileInfo(r("link.txt")).isSymLink()) << "the link stays";
    EXPECT_EQ(readFile(r("target.txt")), QByteArray("new content"));
    EXPECT_EQ(modeOf(r("target.txt")), 0640);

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
    writeRandomFile(l("big.bin"), 64 * 1024 * 1024, 8);
    for (const bool replacing : {true, false}) {
        const QString target = r(replacing ? "existing.bin" : "fresh.bin");
        if (replacing)
            writeFile(target, "previous");
        auto client = connectToSftpServer(remote.path());
        std::stop_source stop;
        const ProgressHandler cancelAtFirstAck = [&](uint64_t, std::optional<uint64_t>) { stop.request_stop(); };
        EXPECT_THROW(client->upload(l("big.bin"), target, cancelAtFirstAck, stop.get_token()), Cancelled);
        // The removal goes out in the background; a later request is answered after it.
        client->realPath(remote.path(), {});
        EXPECT_TRUE(partFilesIn(remote.path()).isEmpty()) << replacing;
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
    for (const auto& total : progress.totals)
        EXPECT_EQ(total, std::nullopt);

    // The limit is checked block by block: the count that passed it is in the error.
    writeFile(l("kept.bin"), "mine");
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
        ASSERT_LT(3 * block, uint64_t(size));
        ProgressLog progress;
        try {
            client->upload(l("big.bin"), target, progress.handler(), {});
            FAIL() << "the third WRITE is refused";
        } catch (const SFTPError& e) {
            EXPECT_TRUE(e.isStatus(4));
            EXPECT_EQ(e.serverMessage(), QStringLiteral("refused"));
        }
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

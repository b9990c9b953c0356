// Trees of small files, which SFTP moves in batches (several files in flight, driven by their
// replies), against the real sftp-server spoken to over pipes and behind the misbehaving proxy.
#include "SftpHelpers.h"
#include "TransferCount.h"
#include "files/SFTPClient.h"
#include "files/TransferQueue.h"
#include "files/TreeRun.h"
#include "files/UploadPlan.h"
#include "platform/Cancelled.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <gtest/gtest.h>
#include <csignal>
#include <sys/stat.h>
#include <utime.h>

using namespace kol;
using namespace kol::test;

namespace {

using Count = test::TransferCount;

RemoteFileClient::ConflictResolver answer(UploadConflictChoice choice)
{
    return [choice](const UploadConflict&, std::stop_token) { return choice; };
}

int64_t mtimeOf(const QString& path)
{
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return int64_t(st.st_mtim.tv_sec);
}

// `count` files named f000… in `folder`, of sizes from a few bytes to several write blocks, with
// modes and dates of their own; returns their total size.
uint64_t makeFiles(const QString& folder, int count, int seed)
{
    QDir().mkpath(folder);
    uint64_t total = 0;
    for (int i = 0; i < count; ++i) {
        const QString path = folder + QStringLiteral("/f%1").arg(i, 3, 10, QLatin1Char('0'));
        // Mostly below a block, one of several blocks.
        const int64_t size = i == 7 ? 700 * 1024 : 1 + (i * 977) % 9000;
        writeRandomFile(path, size, seed + i);
        ::chmod(QFile::encodeName(path).constData(), i % 3 == 0 ? 0600 : i % 3 == 1 ? 0640 : 0755);
        const utimbuf times{1500000000 + i, 1500000000 + i};
        ::utime(QFile::encodeName(path).constData(), &times);
        total += uint64_t(size);
    }
    return total;
}

// Every file of `from` but `except` is in `to` with the same content.
void expectSameFiles(const QString& from, const QString& to, const QString& except = {})
{
    QStringList names = QDir(from).entryList(QDir::Files | QDir::Hidden);
    names.removeAll(except);
    ASSERT_FALSE(names.isEmpty());
    for (const QString& name : names)
        EXPECT_EQ(sha256OfFile(to + QLatin1Char('/') + name), sha256OfFile(from + QLatin1Char('/') + name)) << name.toStdString();
}

// The files of `to` are complete copies of those of `from`; returns how many there are.
int64_t completeCopiesIn(const QString& to, const QString& from)
{
    int64_t count = 0;
    for (const QString& name : QDir(to).entryList(QDir::Files)) {
        EXPECT_EQ(sha256OfFile(to + QLatin1Char('/') + name), sha256OfFile(from + QLatin1Char('/') + name)) << name.toStdString();
        ++count;
    }
    return count;
}

// Whether `condition` holds within `seconds` (removals sent through the second connection are
// not ordered with the requests of the first).
bool eventually(const std::function<bool()>& condition, double seconds = 10)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class SFTPBatchE2ETest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(remote.isValid() && local.isValid() && back.isValid()); }
    QString r(const QString& name) const { return remote.path() + QLatin1Char('/') + name; }
    QString l(const QString& name) const { return local.path() + QLatin1Char('/') + name; }
    QString b(const QString& name) const { return back.path() + QLatin1Char('/') + name; }

    // Once the client has nothing in flight, its budgets are whole again.
    static void expectSettled(SFTPClient& client)
    {
        client.realPath(QStringLiteral("/"), {}); // answered after every removal sent before it
        waitUntil([&] { return client.pendingCount() == 0; });
        waitUntil([&] { return client.openFiles().available() == client.openFiles().capacity(); });
        EXPECT_EQ(client.inFlight().available(), client.inFlight().capacity());
        EXPECT_EQ(client.batches().available(), client.batches().capacity());
    }

    QTemporaryDir remote, local, back;
};

} // namespace

// More files than one batch holds, both ways: contents, modes and dates arrive, progress and
// counts add up, and no temporary file stays. Names already taken on the server go the way of a
// single upload: a file replaced keeps its mode, a folder in the way gives a numbered name.
TEST_F(SFTPBatchE2ETest, TreeOfSmallFilesBothWays)
{
    const uint64_t bytes = makeFiles(l("tree"), 150, 1);
    QDir().mkpath(r("tree/f002")); // a folder where a file goes
    writeFile(r("tree/f004"), "old", 0604);
    auto client = connectToSftpServer(remote.path());
    ASSERT_GT(150, client->uploadBatch());

    Count up;
    std::atomic<uint64_t> sent{0};
    client->uploadItems({l("tree")}, remote.path(), answer(UploadConflictChoice::replace), [&](uint64_t n) { sent += n; }, &up, {});
    EXPECT_EQ(up.finished, 150);
    EXPECT_EQ(sent, bytes);
    expectSameFiles(l("tree"), r("tree"), QStringLiteral("f002"));
    // f002 took a numbered name beside the folder; everything else is under its own name.
    EXPECT_TRUE(QFileInfo(r("tree/f002")).isDir());
    EXPECT_EQ(sha256OfFile(r("tree/f002 (1)")), sha256OfFile(l("tree/f002")));
    EXPECT_EQ(modeOf(r("tree/f004")), 0604) << "a replaced file keeps its mode";
    EXPECT_EQ(modeOf(r("tree/f005")), 0755);
    EXPECT_EQ(modeOf(r("tree/f003")), 0600);
    for (const QString& name : {QStringLiteral("f001"), QStringLiteral("f007"), QStringLiteral("f149")})
        EXPECT_EQ(mtimeOf(r("tree/") + name), mtimeOf(l("tree/") + name)) << name.toStdString();
    EXPECT_TRUE(partFilesIn(r("tree")).isEmpty());
    expectSettled(*client);

    QDir(r("tree/f002")).removeRecursively();
    Count down;
    std::atomic<uint64_t> received{0};
    const std::vector<SFTPEntry> top = client->list(remote.path(), {});
    client->downloadItems(top, remote.path(), back.path(), [&](uint64_t n) { received += n; }, &down, {});
    EXPECT_EQ(down.planned, 150);
    EXPECT_EQ(down.finished, 150);
    expectSameFiles(r("tree"), b("tree"));
    EXPECT_EQ(QDir(b("tree")).entryList(QDir::Files).size(), 150);
    EXPECT_TRUE(partFilesIn(b("tree")).isEmpty());
    expectSettled(*client);
}

// A download goes by the listing it was given: a file that grew since arrives whole as it is
// now; one that shrank is kept as far as it went and reported, as a single download reports it.
TEST_F(SFTPBatchE2ETest, FilesThatChangedSinceTheListing)
{
    makeFiles(r("grew"), 20, 2);
    makeFiles(r("shrank"), 8, 3);
    auto client = connectToSftpServer(remote.path());
    const std::vector<SFTPEntry> grewInside = client->list(r("grew"), {});
    const std::vector<SFTPEntry> shrankInside = client->list(r("shrank"), {});

    {
        QFile file(r("grew/f005"));
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write(QByteArray(100000, 'x'));
    }
    QDir().mkpath(b("grew"));
    Count count;
    client->downloadItems(grewInside, r("grew"), b("grew"), {}, &count, {});
    expectSameFiles(r("grew"), b("grew"));
    EXPECT_EQ(count.finished, 20);

    ASSERT_TRUE(QFile::resize(r("shrank/f007"), 1000));
    QDir().mkpath(b("shrank"));
    try {
        client->downloadItems(shrankInside, r("shrank"), b("shrank"), {}, nullptr, {});
        ADD_FAILURE() << "the shorter file is reported";
    } catch (const RemoteFileError& e) {
        EXPECT_EQ(e.kind(), RemoteFileError::Kind::shortFile);
    }
    EXPECT_EQ(readFile(b("shrank/f007")), readFile(r("shrank/f007")));
    EXPECT_TRUE(partFilesIn(b("shrank")).isEmpty());
    expectSettled(*client);
}

// A file gone before its turn ends the download with its own error; the files that arrived are
// whole and counted, and no temporary file stays.
TEST_F(SFTPBatchE2ETest, FileGoneBeforeItsTurnIsTheError)
{
    makeFiles(r("tree"), 40, 4);
    auto client = connectToSftpServer(remote.path());
    const std::vector<SFTPEntry> inside = client->list(r("tree"), {});
    ASSERT_TRUE(QFile::remove(r("tree/f020")));
    Count count;
    QDir().mkpath(b("tree"));
    try {
        client->downloadItems(inside, r("tree"), b("tree"), {}, &count, {});
        ADD_FAILURE() << "the missing file is reported";
    } catch (const SFTPError& e) {
        EXPECT_TRUE(e.isStatus(2));
        EXPECT_EQ(e.path(), std::optional<QString>(r("tree/f020")));
    }
    EXPECT_EQ(completeCopiesIn(b("tree"), r("tree")), count.finished);
    EXPECT_FALSE(QFileInfo::exists(b("tree/f020")));
    EXPECT_TRUE(partFilesIn(b("tree")).isEmpty());
    expectSettled(*client);
}

// A refused WRITE fails its file alone (listed with the server's word) and a refused date fails
// nothing; either way every other file arrives whole and counted, and no temporary file stays.
TEST_F(SFTPBatchE2ETest, RefusalsOfTheServerDuringAnUpload)
{
    makeFiles(l("tree"), 60, 5);
    struct Case {
        const char* proxy;
        bool fails;
    };
    for (const Case& c : {Case{"--refuse-write=25", true}, Case{"--refuse-setstat", false}}) {
        QDir(r("tree")).removeRecursively();
        auto client = connectThroughFaultProxy(remote.path(), {QString::fromLatin1(c.proxy)});
        Count count;
        try {
            client->uploadItems({l("tree")}, remote.path(), answer(UploadConflictChoice::cancel), {}, &count, {});
            EXPECT_FALSE(c.fails) << c.proxy;
        } catch (const TreeLeftOut& e) {
            EXPECT_TRUE(c.fails) << c.proxy;
            EXPECT_TRUE(e.message().startsWith(QStringLiteral("1 fichier n'a pas pu être envoyé :\n"))) << e.message().toStdString();
            EXPECT_TRUE(e.message().endsWith(QStringLiteral("\nDétails : refused"))) << e.message().toStdString();
        }
        const int64_t there = completeCopiesIn(r("tree"), l("tree"));
        EXPECT_EQ(there, count.finished) << c.proxy;
        EXPECT_EQ(there, c.fails ? 59 : 60) << c.proxy;
        expectSettled(*client);
        EXPECT_TRUE(eventually([&] { return partFilesIn(r("tree")).isEmpty(); })) << c.proxy;
    }
}

// Cancelling in the middle of a tree, both ways: the files that arrived are whole, nothing else
// is there (no temporary file either), and the connection is usable with its budgets whole.
TEST_F(SFTPBatchE2ETest, CancelledTreesLeaveWholeFilesOnly)
{
    // More files than the batches of a client hold in flight at once.
    constexpr int files = 1500;
    makeFiles(l("tree"), files, 6);
    makeFiles(r("there"), files, 7);
    auto client = connectToSftpServer(remote.path());
    for (const bool upload : {true, false}) {
        std::stop_source stop;
        Count count;
        count.onFinished = [&] {
            if (count.finished == 20)
                stop.request_stop();
        };
        EXPECT_THROW(upload ? client->uploadItems({l("tree")}, remote.path(), answer(UploadConflictChoice::cancel), {}, &count,
                                                  stop.get_token())
                            : client->downloadItems(client->list(r("there"), {}), r("there"), back.path(), {}, &count,
                                                    stop.get_token()),
                     Cancelled)
            << upload;
        expectSettled(*client);
        const QString to = upload ? r("tree") : back.path();
        EXPECT_TRUE(eventually([&] { return partFilesIn(to).isEmpty(); })) << upload;
        const int64_t there = completeCopiesIn(to, upload ? l("tree") : r("there"));
        EXPECT_GE(there, 20) << upload;
        EXPECT_LT(there, files) << upload;
    }
}

// Several folders of small files at once: their batches share the work between this connection
// and a second one over the same transport; everything arrives, and closing the client ends both.
TEST_F(SFTPBatchE2ETest, SeveralFoldersShareTwoConnections)
{
    for (int d = 0; d < 6; ++d)
        makeFiles(l(QStringLiteral("tree/d%1").arg(d)), 120, 10 * d);
    auto client = connectToSftpServer(remote.path());
    Count count;
    client->uploadItems({l("tree")}, remote.path(), answer(UploadConflictChoice::cancel), {}, &count, {});
    EXPECT_EQ(count.finished, 720);
    for (int d = 0; d < 6; ++d)
        expectSameFiles(l(QStringLiteral("tree/d%1").arg(d)), r(QStringLiteral("tree/d%1").arg(d)));
    const int second = client->secondProcessId();
    EXPECT_GT(second, 0) << "batches ran beside each other";

    Count down;
    client->downloadItems(client->list(remote.path(), {}), remote.path(), back.path(), {}, &down, {});
    EXPECT_EQ(down.finished, 720);
    for (int d = 0; d < 6; ++d)
        expectSameFiles(r(QStringLiteral("tree/d%1").arg(d)), b(QStringLiteral("tree/d%1").arg(d)));
    EXPECT_EQ(client->secondProcessId(), second) << "one second connection, made once";
    expectSettled(*client);

    client->close();
    if (second > 0)
        waitUntil([&] { return ::kill(second, 0) != 0; });
}

// The recursive download and delete over a fake client with latency, failures and a call log:
// how many leaf operations run at once, progress increments, the first error, depth, links.
#include "SftpHelpers.h"

#include "files/RemoteFileClient.h"
#include "files/SFTPPath.h"
#include "files/TransferQueue.h"
#include "files/TreeRun.h"
#include "platform/Cancelled.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <thread>

using namespace kol;

namespace {

// Octal POSIX modes: file type bits followed by permission bits, so 040755 is a directory with
// rwxr-xr-x. The type travels inside the permissions field, which is why entry() needs no separate
// kind.
constexpr uint32_t dirMode = 040755, fileMode = 0100644, linkMode = 0120777;

// Overrides only the operations on a single path; downloadItems and deleteItems are inherited, so
// the recursion under test is the one of RemoteFileClient. Removals are logged but do not change
// the node map, which lets one client be downloaded and then deleted, and makes the call log the
// only record of what happened.
class FakeTreeClient : public RemoteFileClient {
public:
    // linkToFolder and dangling have a meaning only for linkMode nodes. The first is passed on by
    // entry(), the second shows only when download() is called.
    struct Node {
        uint32_t mode = fileMode;
        uint64_t size = 0;
        bool linkToFolder = false;
        bool dangling = false;
    };
    explicit FakeTreeClient(int parallel) : parallel_(parallel) {}

    // Replaces a node already at this path and creates no parents; a child is found later by its
    // path prefix alone.
    void add(const QString& path, uint32_t mode, uint64_t size = 0)
    {
        nodes[path] = Node{mode, size, false, false};
    }
    // Stores no target. Whatever should appear behind a link to a folder has to be added under the
    // link's own path.
    void link(const QString& path, bool toFolder, bool dangling = false)
    {
        nodes[path] = Node{linkMode, 0, toFolder, dangling};
    }
    // An unknown path makes at() throw std::out_of_range, so a mistyped path in a test is noticed
    // at once. A dangling link looks here like a link to a file.
    SFTPEntry entry(const QString& path) const
    {
        const Node& n = nodes.at(path);
        SFTPAttributes a;
        a.permissions = n.mode;
        a.size = n.size;
        return {SFTPPath::name(path), QString(), a, n.linkToFolder};
    }
    // Returns a copy taken under the lock, since workers may be appending to the log.
    QStringList calls() const
    {
        std::lock_guard guard(lock);
        return log;
    }

    // Not guarded by the mutex: fill it before a run starts, because the operations then read it
    // from several threads.
    std::map<QString, Node> nodes;
    // Time each leaf operation sleeps. It keeps parallel steps overlapping long enough for
    // leafMost to see them.
    std::chrono::milliseconds latency{0};
    QString failOn;                   // a path whose operation fails
    std::vector<uint64_t> reports;    // cumulative progress reported by every download
    // Leaf operations in progress now, and the highest number seen at once. Atomic because leaf()
    // may run on several threads.
    std::atomic<int> leafNow{0}, leafMost{0};

    void setOnClose(CloseHandler) override {}
    void close() override {}
    QString realPath(const QString& path, std::stop_token) override { return path; }
    // The flag is ignored: a link gives its own attributes either way.
    SFTPAttributes stat(const QString& path, bool, std::stop_token) override { return entry(path).attributes; }
    // Logged, but it does not pass through leaf(): listings neither count towards leafMost, nor
    // sleep, nor look at the stop token.
    std::vector<SFTPEntry> list(const QString& path, std::stop_token) override
    {
        record(QStringLiteral("list ") + path);
        QString target = path;
        std::vector<SFTPEntry> out;
        // Keeps direct children only. For /r/top, /r/top/d0 stays, while /r/top/d0/f0 leaves the
        // rest d0/f0, which still holds a slash, and is dropped. The map's order makes the result
        // sorted by path.
        for (const auto& [p, n] : nodes)
            if (p.startsWith(target + QLatin1Char('/')) && !p.mid(target.size() + 1).contains(QLatin1Char('/')))
                out.push_back(entry(p));
        return out;
    }
    void makeDirectory(const QString&, uint32_t, std::stop_token) override {}
    void removeFile(const QString& path, std::stop_token stop) override { leaf(QStringLiteral("remove ") + path, path, stop); }
    void removeDirectory(const QString& path, std::stop_token stop) override
    {
        leaf(QStringLiteral("rmdir ") + path, path, stop);
    }
    void rename(const QString&, const QString&, std::stop_token) override {}
    void renameReplacing(const QString&, const QString&, std::stop_token) override {}
    void setPermissions(const QString&, uint32_t, std::stop_token) override {}
    void createFile(const QString&, uint32_t, std::stop_token) override {}
    void download(const QString& remote, const QString& local, const ProgressHandler& progress, std::stop_token stop) override
    {
        // A dangling link fails with status 2, no such file, before it counts as a leaf operation.
        // count() comes first because at() would throw for an unknown path.
        if (nodes.count(remote) && nodes.at(remote).dangling) {
            record(QStringLiteral("get ") + remote);
            throw SFTPError::status(2, QString(), remote);
        }
        leaf(QStringLiteral("get ") + remote, remote, stop);
        // Replays the reports exactly as given, even when they go backwards, with no total. This
        // comes after leaf(), so a failed or cancelled download reports nothing.
        for (uint64_t done : reports)
            progress(done, std::nullopt);
        // Written last, so a local file proves that the operation went through. It holds one byte
        // whatever the node's size; planned byte counts can only come from the attributes.
        test::writeFile(local, "x");
    }
    void upload(const QString&, const QString&, const ProgressHandler&, std::stop_token) override {}
    int parallelTransfers() const override { return parallel_; }

private:
    void record(const QString& call)
    {
        std::lock_guard guard(lock);
        log << call;
    }
    // Shared body of downloads and removals. leafNow goes down before either throw, so a value of
    // 0 after a run means that no operation is still in progress.
    void leaf(const QString& call, const QString& path, std::stop_token stop)
    {
        const int now = ++leafNow;
        int most = leafMost;
        // Raises the maximum without losing another thread's larger value. With now 3 and most 2,
        // if another thread stores 4 first, the exchange fails, reloads most as 4, and the loop
        // ends.
        while (now > most && !leafMost.compare_exchange_weak(most, now)) {
        }
        // Logged before the failure check, so the failing call appears in the log too.
        record(call);
        // Fails without sleeping, so the error arrives while parallel operations are still in
        // their latency.
        if (path == failOn) {
            --leafNow;
            throw SFTPError::status(4, QStringLiteral("refusé"), path);
        }
        // The sleep is not cut short by a stop request; a cancelled operation waits out its
        // latency and throws only afterwards.
        std::this_thread::sleep_for(latency);
        --leafNow;
        Cancelled::check(stop);
    }

    const int parallel_;
    mutable std::mutex lock;
    QStringList log;
};

// With TreeDeleting added, a handed-in folder goes to deleteTree as a whole. Those calls land in
// trees and not in the call log, so the two ways of deleting can be checked apart.
class DeletingClient final : public FakeTreeClient, public TreeDeleting {
public:
    DeletingClient() : FakeTreeClient(1) {}
    void deleteTree(const QString& path, std::stop_token) override { trees << path; }
    QStringList trees;
};

// Adds up what it is told, so a plan may arrive in several pieces. Atomic in case the callbacks
// come from different threads.
struct Observer final : TransferObserver {
    std::atomic<int64_t> files{0}, finished{0};
    std::atomic<uint64_t> bytes{0};
    void filesPlanned(int64_t count, uint64_t b) override
    {
        files += count;
        bytes += b;
    }
    void fileFinished() override { ++finished; }
};

// /r/top with 100 files in 10 folders.
void wideTree(FakeTreeClient& c)
{
    c.add(QStringLiteral("/r/top"), dirMode);
    for (int d = 0; d < 10; ++d) {
        const QString folder = QStringLiteral("/r/top/d%1").arg(d);
        c.add(folder, dirMode);
        // Ten bytes per file: 100 files make the 1000 bytes the first test expects.
        for (int f = 0; f < 10; ++f)
            c.add(folder + QStringLiteral("/f%1").arg(f), fileMode, 10);
    }
}

} // namespace

TEST(TreeTransfer, LeafOperationsAtOnceStayWithinTheClientsParallelism)
{
    for (const int parallel : {1, 32}) {
        FakeTreeClient client(parallel);
        wideTree(client);
        // One at a time, 100 downloads and 111 removals follow each other, so 1 ms keeps the test
        // short. With 32, 20 ms makes the started operations overlap visibly.
        client.latency = std::chrono::milliseconds(parallel == 1 ? 1 : 20);
        QTemporaryDir local;
        Observer observer;
        client.downloadItems({client.entry(QStringLiteral("/r/top"))}, QStringLiteral("/r"), local.path(), {}, &observer, {});
        // Never more than the client allows; with 32, many at once (how many exactly depends on
        // how the folder steps and the scheduler interleave).
        EXPECT_LE(client.leafMost, parallel) << parallel;
        EXPECT_GE(client.leafMost, parallel == 1 ? 1 : 8) << parallel;
        EXPECT_EQ(observer.files, 100) << parallel;
        EXPECT_EQ(observer.bytes, 1000u) << parallel;
        EXPECT_EQ(observer.finished, 100) << parallel;
        EXPECT_TRUE(QFileInfo(local.path() + QStringLiteral("/top/d9/f9")).isFile()) << parallel;

        // Measures the deletion's own maximum; without the reset, the download's would still be
        // there.
        client.leafMost = 0;
        client.deleteItems({client.entry(QStringLiteral("/r/top"))}, QStringLiteral("/r"), {});
        EXPECT_LE(client.leafMost, parallel) << parallel;
        // Every folder goes after everything in it.
        const QStringList calls = client.calls();
        for (int d = 0; d < 10; ++d) {
            const QString folder = QStringLiteral("/r/top/d%1").arg(d);
            // Calls are logged as they start, so a position in the log is a starting order.
            // indexOf gives -1 for a missing call, hence the assertion before the value is used as
            // a bound.
            const qsizetype gone = calls.indexOf(QStringLiteral("rmdir ") + folder);
            ASSERT_GE(gone, 0);
            for (int f = 0; f < 10; ++f)
                EXPECT_LT(calls.indexOf(QStringLiteral("remove ") + folder + QStringLiteral("/f%1").arg(f)), gone);
        }
        EXPECT_EQ(calls.last(), QStringLiteral("rmdir /r/top"));
    }
}

TEST(TreeTransfer, ProgressComesAsIncrementsThatNeverGoBack)
{
    FakeTreeClient client(1);
    client.add(QStringLiteral("/r/f"), fileMode, 400);
    client.reports = {100, 300, 300, 250, 400};
    QTemporaryDir local;
    std::vector<uint64_t> increments;
    client.downloadItems({client.entry(QStringLiteral("/r/f"))}, QStringLiteral("/r"), local.path(),
                         [&](uint64_t step) { increments.push_back(step); }, nullptr, {});
    // Each step is counted from the highest value so far: 100, then 300 - 100 = 200, then 0 for
    // the repeat, 0 for the fall to 250, and 400 - 300 = 100. The sum is 400, the file's size;
    // counting the last step from 250 would give 150 and overshoot.
    EXPECT_EQ(increments, (std::vector<uint64_t>{100, 200, 0, 0, 100}));
}

TEST(TreeTransfer, TheFirstErrorEndsTheRunOnceStartedStepsHaveEnded)
{
    for (const int parallel : {1, 3}) {
        FakeTreeClient client(parallel);
        std::vector<SFTPEntry> items;
        for (int i = 1; i <= 5; ++i) {
            client.add(QStringLiteral("/r/f%1").arg(i), fileMode, 1);
            items.push_back(client.entry(QStringLiteral("/r/f%1").arg(i)));
        }
        client.failOn = QStringLiteral("/r/f2");
        // With three at once, f1 and f3 are still asleep when f2 fails, so neither f4 nor f5 has
        // had a free place to start in.
        client.latency = std::chrono::milliseconds(30);
        QTemporaryDir local;
        try {
            client.downloadItems(items, QStringLiteral("/r"), local.path(), {}, nullptr, {});
            FAIL() << "the second fails";
        } catch (const SFTPError& e) {
            EXPECT_EQ(e.path(), std::optional<QString>(QStringLiteral("/r/f2")));
        }
        EXPECT_EQ(client.leafNow, 0) << "nothing still runs when the error comes out";
        const QStringList calls = client.calls();
        EXPECT_FALSE(calls.contains(QStringLiteral("get /r/f4"))) << parallel;
        EXPECT_FALSE(calls.contains(QStringLiteral("get /r/f5"))) << parallel;
        // Only a serial run has a fixed log. With three at once the order of the first three calls
        // may vary, so just the absence of the last two is checked above.
        if (parallel == 1)
            EXPECT_EQ(calls, (QStringList{QStringLiteral("get /r/f1"), QStringLiteral("get /r/f2")}));
    }
}

TEST(TreeTransfer, DepthLinksAndTreeDeletion)
{
    // A chain of 70 folders: downloads stop entering at depth 64 and end saying which folder they
    // left out; deletes fail there and leave the folders above.
    FakeTreeClient deep(1);
    QString path = QStringLiteral("/r");
    QString leftOut;
    // Depth 0 is /r/d itself, so the folder at depth 64 has 65 components named d.
    for (int depth = 0; depth < 70; ++depth) {
        path += QStringLiteral("/d");
        deep.add(path, dirMode);
        deep.add(path + QStringLiteral("/file"), fileMode, 1);
        if (depth == 64)
            leftOut = path;
    }
    QTemporaryDir local;
    try {
        deep.downloadItems({deep.entry(QStringLiteral("/r/d"))}, QStringLiteral("/r"), local.path(), {}, nullptr, {});
        FAIL() << "the folder left out is reported";
    } catch (const TreeLeftOut& e) {
        // Only the topmost folder is named: what lies below it is never reached.
        EXPECT_EQ(e.message(), QStringLiteral("Laissés de côté : ") + leftOut + QStringLiteral(" (dossier trop profond)"));
    }
    QString at63 = local.path(), at64;
    // Sixty-four components lead to the folder at depth 63. The file inside it is one level
    // further down, at depth 64.
    for (int depth = 0; depth <= 63; ++depth)
        at63 += QStringLiteral("/d");
    at64 = at63 + QStringLiteral("/d");
    EXPECT_TRUE(QFileInfo(at63 + QStringLiteral("/file")).isFile()) << "files at depth 64 are still fetched";
    EXPECT_FALSE(QFileInfo::exists(at64)) << "the folder at depth 64 is not entered";
    try {
        deep.deleteItems({deep.entry(QStringLiteral("/r/d"))}, QStringLiteral("/r"), {});
        FAIL() << "too deep to delete";
    } catch (const SFTPError& e) {
        EXPECT_TRUE(e.message().endsWith(QStringLiteral("arborescence trop profonde"))) << e.message().toStdString();
    }
    EXPECT_FALSE(deep.calls().filter(QStringLiteral("rmdir")).size() > 0) << "the folders above stay";

    // Links: to a folder followed when handed in, skipped inside; dangling inside skipped, handed
    // in fails; deleting a link removes the link only.
    FakeTreeClient links(4);
    links.add(QStringLiteral("/r/real"), dirMode);
    links.add(QStringLiteral("/r/real/f"), fileMode, 3);
    links.link(QStringLiteral("/r/real/loop"), true);
    links.link(QStringLiteral("/r/real/gone"), false, true);
    links.link(QStringLiteral("/r/to-real"), true);
    // The fake does not resolve links, so the content seen through to-real is placed under the
    // link's path.
    links.add(QStringLiteral("/r/to-real/f"), fileMode, 3);
    QTemporaryDir out;
    Observer observer;
    links.downloadItems({links.entry(QStringLiteral("/r/to-real")), links.entry(QStringLiteral("/r/real"))},
                        QStringLiteral("/r"), out.path(), {}, &observer, {});
    EXPECT_TRUE(QFileInfo(out.path() + QStringLiteral("/to-real/f")).isFile());
    EXPECT_TRUE(QFileInfo(out.path() + QStringLiteral("/real/f")).isFile());
    EXPECT_FALSE(QFileInfo::exists(out.path() + QStringLiteral("/real/loop")));
    EXPECT_FALSE(QFileInfo::exists(out.path() + QStringLiteral("/real/gone")));
    // The two files named f; the links skipped inside /r/real do not count as finished files.
    EXPECT_EQ(observer.finished, 2);
    // Handed in directly, the dangling link reaches download(), whose error comes out instead of a
    // silent skip.
    EXPECT_THROW(links.downloadItems({links.entry(QStringLiteral("/r/real/gone"))}, QStringLiteral("/r/real"), out.path(),
                                     {}, nullptr, {}),
                 SFTPError);
    links.deleteItems({links.entry(QStringLiteral("/r/to-real"))}, QStringLiteral("/r"), {});
    EXPECT_TRUE(links.calls().contains(QStringLiteral("remove /r/to-real")));
    EXPECT_FALSE(links.calls().contains(QStringLiteral("list /r/to-real")) && links.calls().contains(QStringLiteral("rmdir /r/to-real")));

    // A client that deletes whole trees: one call per folder, files one by one.
    DeletingClient s3;
    s3.add(QStringLiteral("/b/folder"), dirMode);
    s3.add(QStringLiteral("/b/folder/x"), fileMode);
    s3.add(QStringLiteral("/b/file"), fileMode);
    s3.deleteItems({s3.entry(QStringLiteral("/b/folder")), s3.entry(QStringLiteral("/b/file"))}, QStringLiteral("/b"), {});
    // x appears nowhere: the folder is neither listed nor emptied file by file.
    EXPECT_EQ(s3.trees, QStringList{QStringLiteral("/b/folder")});
    EXPECT_EQ(s3.calls(), QStringList{QStringLiteral("remove /b/file")});

    // An empty folder goes with one removal; an empty selection does nothing.
    FakeTreeClient empty(2);
    empty.add(QStringLiteral("/r/e"), dirMode);
    empty.deleteItems({empty.entry(QStringLiteral("/r/e"))}, QStringLiteral("/r"), {});
    // The listing is what shows that the folder is empty; the single rmdir follows.
    EXPECT_EQ(empty.calls(), (QStringList{QStringLiteral("list /r/e"), QStringLiteral("rmdir /r/e")}));
    empty.deleteItems({}, QStringLiteral("/r"), {});
    empty.downloadItems({}, QStringLiteral("/r"), out.path(), {}, nullptr, {});
    // Still the two calls from before: neither empty selection reached the client.
    EXPECT_EQ(empty.calls().size(), 2);
}

TEST(TreeTransfer, CancellingStopsTheRun)
{
    FakeTreeClient client(4);
    wideTree(client);
    // 100 files, four at a time, 20 ms each, need about 500 ms, so a stop after 50 ms falls well
    // inside the run.
    client.latency = std::chrono::milliseconds(20);
    QTemporaryDir local;
    std::stop_source stop;
    // downloadItems blocks its caller, so the stop has to come from another thread.
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop.request_stop();
    });
    EXPECT_THROW(client.downloadItems({client.entry(QStringLiteral("/r/top"))}, QStringLiteral("/r"), local.path(), {},
                                      nullptr, stop.get_token()),
                 Cancelled);
    // Joined before stop goes out of scope, which the thread uses by reference; destroying a
    // joinable std::thread would also end the program.
    canceller.join();
    EXPECT_EQ(client.leafNow, 0);
    EXPECT_LT(client.calls().filter(QStringLiteral("get ")).size(), 100);
}

TEST(TreeTransfer, GateHandsSlotsToWaitersAndLetsCancelledOnesGo)
{
    AsyncGate gate(2);
    std::stop_source already;
    already.request_stop();
    EXPECT_THROW(gate.acquire(already.get_token()), Cancelled) << "a cancelled caller takes no free slot";
    EXPECT_EQ(gate.free(), 2);
    // Both slots are taken with a default token, which can never be stopped, so later callers have
    // to wait.
    gate.acquire({});
    gate.acquire({});
    std::stop_source leaving;
    std::atomic<bool> third{false};
    std::thread waiter([&] {
        EXPECT_THROW(gate.acquire(leaving.get_token()), Cancelled);
    });
    std::thread next([&] {
        // Queues only once the other thread is waiting, so the caller about to be cancelled stands
        // ahead of this one.
        while (gate.waiting() < 1)
            std::this_thread::yield();
        gate.acquire({});
        third = true;
    });
    // Both must be in the queue before the stop, otherwise the cancelled caller might leave
    // without ever having waited.
    while (gate.waiting() < 2)
        std::this_thread::yield();
    leaving.request_stop();
    waiter.join();
    // A waiter that leaves held no slot, so its departure must not let the next one in.
    EXPECT_FALSE(third);
    // The one release has to pass over the departed waiter and reach the one behind it; if it were
    // lost, the join below would hang.
    gate.release();
    next.join();
    EXPECT_TRUE(third);
    EXPECT_EQ(gate.free(), 0) << "the slot went straight to the waiter";
}

// The browser pane's model over an in-memory remote file system: connection states, listings and
// their load numbers, history, failures, the transfer list, operations and their titles, the
// clipboard, the conflict questions and the sending back of edited copies.
#include "SftpHelpers.h"
#include "files/SFTPBrowserModel.h"
#include "files/SFTPPath.h"
#include "files/TransferText.h"
#include "peers/MemoryPasteboard.h"
#include "platform/Cancelled.h"
#include "platform/SettingsStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>

using namespace kol;

namespace {

// Each mode holds the POSIX file type in its top four bits and the permissions in the low nine.
// 0040755 is 0x41ED, and masked with 0xF000 gives 0x4000, the value list() asks for in a folder.
// fileMode gives 0x8000 and linkMode 0xA000, so list() refuses both.
constexpr uint32_t dirMode = 0040755, fileMode = 0100644, linkMode = 0120777;

// A remote file system in memory. Listings of a path can be held back until released.
class MemoryClient final : public RemoteFileClient {
public:
    // A node knows neither its parent nor its children: the tree exists only in the paths that key
    // the map. A test may therefore add a file without adding its folder, but then the folder
    // itself cannot be listed or stat'ed.
    struct Node {
        uint32_t mode = fileMode;
        QByteArray data;
        // Only attributes() looks at this. download() still writes the real data, so a test can
        // announce a gibibyte while holding five bytes.
        std::optional<uint64_t> size; // announced size, when it differs from the data
        // Reported by list() alone, as the last member of an entry. stat() ignores it and answers
        // with the node's own mode.
        bool linkToFolder = false;
    };

    // "/home/u" has to exist from the start, because realPath(".") resolves to it and throws for a
    // path that has no node.
    MemoryClient()
    {
        nodes[QStringLiteral("/")] = {dirMode};
        nodes[QStringLiteral("/home")] = {dirMode};
        nodes[QStringLiteral("/home/u")] = {dirMode};
    }

    // Replaces the whole node, so an announced size or link flag set earlier on that path is lost.
    // Nothing is logged, which keeps test preparation out of calls().
    void add(const QString& path, uint32_t mode, const QByteArray& data = {})
    {
        std::lock_guard guard(lock);
        nodes[path] = {mode, data, std::nullopt, false};
    }
    bool has(const QString& path) const
    {
        std::lock_guard guard(lock);
        return nodes.count(path) > 0;
    }
    // A missing path and an empty file both give an empty array; has() tells them apart. The bytes
    // are returned by value, so the caller can read them after the lock is gone.
    QByteArray data(const QString& path) const
    {
        std::lock_guard guard(lock);
        return nodes.count(path) ? nodes.at(path).data : QByteArray();
    }
    QStringList calls() const
    {
        std::lock_guard guard(lock);
        return log;
    }
    // Listings of `path` wait until release(path).
    void hold(const QString& path)
    {
        // The mark is looked at when a listing starts waiting, so it must be set before the
        // navigation it is meant to hold back.
        std::lock_guard guard(lock);
        held.insert(path);
    }
    // Listings of different paths wait on the one condition variable, each with its own path in
    // its predicate. notify_all is needed because notify_one could wake a listing that is still
    // held and leave the released one asleep.
    void release(const QString& path)
    {
        std::lock_guard guard(lock);
        held.remove(path);
        changed.notify_all();
    }
    // Plays the server ending the connection. The handler is copied under the lock but called
    // after it is released: the mutex is not recursive, so a handler that came back into this
    // client would otherwise deadlock.
    void drop(const SFTPError& error)
    {
        CloseHandler handler;
        {
            std::lock_guard guard(lock);
            handler = onClose;
        }
        if (handler)
            handler(error);
    }

    std::atomic<int> closes{0};
    // Takes precedence over the node lookup, so a path that exists fails too. The call is logged
    // before the failure is thrown.
    std::optional<SFTPError> statFailure; // every stat fails with it
    // Uploads running now, and the highest number seen at once. The second is what proves that
    // uploads of one edited copy do not overlap.
    std::atomic<int> uploadsNow{0}, uploadsMost{0};
    std::chrono::milliseconds uploadLatency{0};

    void setOnClose(CloseHandler handler) override
    {
        std::lock_guard guard(lock);
        onClose = std::move(handler);
    }
    // Only counts. It does not call the close handler, so a test that wants an end notice calls
    // drop() itself.
    void close() override { ++closes; }
    // "." gives the home folder, an absolute path is only collapsed, and a relative one is taken
    // from the home folder: "x" becomes "/home/u/x". A result without a node is answered with
    // status 2, the protocol's "no such file".
    QString realPath(const QString& path, std::stop_token) override
    {
        const QString full = path == QLatin1String(".") ? QStringLiteral("/home/u")
                             : path.startsWith(QLatin1Char('/')) ? SFTPPath::collapse(path)
                                                                 : SFTPPath::collapse(QStringLiteral("/home/u/") + path);
        std::lock_guard guard(lock);
        if (!nodes.count(full))
            throw SFTPError::status(2, QStringLiteral("No such file"), full);
        return full;
    }
    // The flag is ignored: a link is described as a link, not as its target. An unknown path gives
    // status 2, the one answer the model may read as "this name is free".
    SFTPAttributes stat(const QString& path, bool, std::stop_token) override
    {
        std::lock_guard guard(lock);
        log << QStringLiteral("stat ") + path;
        if (statFailure)
            throw *statFailure;
        auto it = nodes.find(path);
        if (it == nodes.end())
            throw SFTPError::status(2, QStringLiteral("No such file"), path);
        return attributes(it->second);
    }
    std::vector<SFTPEntry> list(const QString& path, std::stop_token stop) override
    {
        std::unique_lock guard(lock);
        // The wait gives up the lock, so other calls, release() among them, go on while a listing
        // is held. A path that is not held passes at once, because the predicate is tested before
        // sleeping.
        changed.wait(guard, [&] { return !held.contains(path) || stop.stop_requested(); });
        auto it = nodes.find(path);
        if (it == nodes.end())
            throw SFTPError::status(2, QStringLiteral("No such file"), path);
        // A file gets the very answer a missing path gets. The model therefore cannot tell them
        // apart from the error alone, yet must show "n'est pas un dossier" for the first and the
        // server's text for the second.
        if ((it->second.mode & 0xF000) != 0x4000)
            throw SFTPError::status(2, QStringLiteral("No such file"), path);
        std::vector<SFTPEntry> out;
        // The root already ends in a slash; adding another would give "//", which no key starts
        // with. For other folders the slash keeps "/ab" from passing as a child of "/a".
        const QString prefix = path == QLatin1String("/") ? path : path + QLatin1Char('/');
        // Keeps direct children only. Under "/home/u/", the key "/home/u/sub/a.txt" leaves
        // "sub/a.txt", which still holds a slash and is skipped. Entries come out in the map's
        // text order, "b10" before "b9", so natural order has to come from the model.
        for (const auto& [p, n] : nodes)
            if (p != path && p.startsWith(prefix) && !p.mid(prefix.size()).contains(QLatin1Char('/')))
                out.push_back({p.mid(prefix.size()), QString(), attributes(n), n.linkToFolder});
        return out;
    }
    // The requested mode is dropped and dirMode used, so a test cannot read back the permissions
    // asked for at creation.
    void makeDirectory(const QString& path, uint32_t, std::stop_token) override { create(path, dirMode, "mkdir "); }
    // This and removeDirectory() erase exactly one key. A missing path is no error, and a folder's
    // contents stay in the map unless they are removed one by one.
    void removeFile(const QString& path, std::stop_token) override { erase(path, "rm "); }
    void removeDirectory(const QString& path, std::stop_token) override { erase(path, "rmdir "); }
    // Moves a node and everything below it. An existing target is refused with status 4, a general
    // failure that does not say the name is taken, so the model has to find that out in another
    // way.
    void rename(const QString& from, const QString& to, std::stop_token) override
    {
        std::lock_guard guard(lock);
        log << QStringLiteral("rename %1 %2").arg(from, to);
        if (nodes.count(to))
            throw SFTPError::status(4, QStringLiteral("Failure"), to);
        // Moved nodes are gathered apart and inserted after the walk. Inserted during it, a new
        // key could sort ahead of the iterator and be visited again.
        std::map<QString, Node> moved;
        for (auto it = nodes.begin(); it != nodes.end();) {
            // The added slash limits the match to the folder's own contents: renaming "/a" takes
            // "/a/x" along but leaves "/a.txt". The key "/a/x" renamed to "/b" becomes "/b" +
            // "/x".
            if (it->first == from || it->first.startsWith(from + QLatin1Char('/'))) {
                moved[to + it->first.mid(from.size())] = it->second;
                it = nodes.erase(it);
            } else {
                ++it;
            }
        }
        nodes.insert(moved.begin(), moved.end());
    }
    // The lock is not taken here, since erase() and rename() each take it and it is not recursive.
    // Erasing first is what lets rename() through, as it refuses an existing target.
    void renameReplacing(const QString& from, const QString& to, std::stop_token stop) override
    {
        erase(to, "rm ");
        rename(from, to, stop);
    }
    void setPermissions(const QString& path, uint32_t mode, std::stop_token) override
    {
        std::lock_guard guard(lock);
        log << QStringLiteral("chmod %1").arg(path);
        // Keeps the type bits and replaces the rest: 0100644 with 0600 gives 0100600. Without the
        // mask the node would lose its type, and a folder could no longer be listed.
        nodes[path].mode = (nodes[path].mode & 0xF000) | mode;
    }
    void createFile(const QString& path, uint32_t, std::stop_token) override { create(path, fileMode, "touch "); }
    // data() takes the lock itself, so none is held here. A missing remote path writes an empty
    // local file rather than failing, and progress is reported once, already complete.
    void download(const QString& remote, const QString& local, const ProgressHandler& progress,
                  std::stop_token) override
    {
        const QByteArray content = data(remote);
        test::writeFile(local, content);
        if (progress)
            progress(uint64_t(content.size()), uint64_t(content.size()));
    }
    // Takes a lock only to store the result, so that uploads can overlap in time and the peak
    // counter means something.
    void upload(const QString& local, const QString& remote, const ProgressHandler&, std::stop_token stop) override
    {
        const int now = ++uploadsNow;
        int most = uploadsMost;
        // Raises the peak without a lock. A failed exchange reloads `most`, so the loop ends
        // either when this thread has stored its value or when another has stored one at least as
        // high.
        while (now > most && !uploadsMost.compare_exchange_weak(most, now)) {
        }
        // The content is read before the delay. A save made during the delay is not in this
        // upload, so it reaches the server only if the model sends the copy again.
        const QByteArray content = test::readFile(local);
        std::this_thread::sleep_for(uploadLatency);
        {
            std::lock_guard guard(lock);
            log << QStringLiteral("put ") + remote;
            nodes[remote] = {fileMode, content, std::nullopt, false};
        }
        --uploadsNow;
        // Checked last, after the store and the decrement: a cancelled upload has still changed
        // the server, and uploadsNow is right even when the check throws.
        Cancelled::check(stop);
    }
    int parallelTransfers() const override { return parallel; }

    // More than the model uses: its queue takes 4 of these 32, while an offer of 1 is kept as it
    // is. Set it before the pane connects.
    int parallel = 32;
    // Guards nodes, held, log and onClose, which the test thread shares with the threads that list
    // and transfer. It is not recursive: a method holding it must not call another that takes it.
    // A test reaching into the fields directly must do so while nothing is loading or
    // transferring.
    mutable std::mutex lock;
    std::condition_variable changed;
    std::map<QString, Node> nodes;
    QSet<QString> held;
    QStringList log;
    CloseHandler onClose;

private:
    // The caller holds the lock. The modification time is the same for every node, so the tests on
    // reading and writing files can compare it with a fixed date.
    static SFTPAttributes attributes(const Node& n)
    {
        SFTPAttributes a;
        a.permissions = n.mode;
        a.size = n.size.value_or(uint64_t(n.data.size()));
        a.mtime = 1700000000;
        return a;
    }
    // Shared by folders and files. The call is logged even when the name is taken and status 4
    // follows, so calls() shows attempts and not just successes.
    void create(const QString& path, uint32_t mode, const char* verb)
    {
        std::lock_guard guard(lock);
        log << QLatin1String(verb) + path;
        if (nodes.count(path))
            throw SFTPError::status(4, QStringLiteral("Failure"), path);
        nodes[path] = {mode};
    }
    void erase(const QString& path, const char* verb)
    {
        std::lock_guard guard(lock);
        log << QLatin1String(verb) + path;
        nodes.erase(path);
    }
};

// A model with all it needs. Members are destroyed in reverse order, so the model, declared last,
// goes first, while the client, clipboard and settings it was given still exist. The settings in
// turn need their folder declared before them.
struct Pane {
    QTemporaryDir settingsFolder;
    SettingsStore settings{settingsFolder.path() + QStringLiteral("/s.conf")};
    test::MemoryPasteboard board;
    std::shared_ptr<MemoryClient> client = std::make_shared<MemoryClient>();
    std::unique_ptr<SFTPBrowserModel> model;

    // The connector reads `client` each time it is called, not once here: a test can put another
    // client in place and reconnect to it. It captures `this`, so a Pane must stay where it was
    // built. A shared clipboard replaces the pane's own.
    explicit Pane(const QString& protocol = QStringLiteral("SFTP"), test::MemoryPasteboard* shared = nullptr)
    {
        model = std::make_unique<SFTPBrowserModel>(
            QStringLiteral("srv"), protocol,
            [this](std::stop_token) -> std::shared_ptr<RemoteFileClient> { return client; },
            shared ? shared : &board, &settings);
    }
    // Waits for the loading flag as well as the state, so that the first listing is over and a
    // test can read the entries at once.
    void ready()
    {
        model->start();
        waitFor([&] { return model->state() == SFTPBrowserModel::State::ready() && !model->isLoading(); });
    }
    // Waits until the model has listed `path` and nothing is loading.
    void at(const QString& path)
    {
        // Works right after navigate(), which raises the loading flag before it returns. A failed
        // listing leaves the path as it was, so waiting here for a folder that cannot be listed
        // runs into the time limit.
        waitFor([&] { return model->path() == path && !model->isLoading(); });
    }
    // Waits until no tracked item is active and the last reload is done.
    void settle()
    {
        // An empty list counts as finished, which matters because some operations take their item
        // away when they succeed.
        waitFor([&] {
            for (const SFTPTransfer& t : model->queue().snapshot())
                if (t.state.isActive())
                    return false;
            return true;
        });
        // An item that ends may start a reload a moment later. Without this pause the next wait
        // could see the loading flag still down and return before the reload has begun.
        QTest::qWait(30);
        waitFor([&] { return !model->isLoading(); });
    }
    QStringList names() const
    {
        QStringList out;
        for (const SFTPEntry& e : model->entries())
            out << e.name;
        return out;
    }
    // Returns a copy, which stays valid when the listing is replaced. An unknown name is recorded
    // as a failure, but the test goes on with an empty entry.
    SFTPEntry entry(const QString& name) const
    {
        for (const SFTPEntry& e : model->entries())
            if (e.name == name)
                return e;
        ADD_FAILURE() << "no entry " << name.toStdString();
        return {};
    }
    // qWaitFor runs the event loop, without which results posted to the GUI thread would not
    // arrive. The assertion leaves only this function: after ten seconds the test is marked as
    // failed, yet its following lines still run.
    static void waitFor(const std::function<bool()>& condition)
    {
        ASSERT_TRUE(QTest::qWaitFor(condition, 10000));
    }
};

} // namespace

TEST(SFTPBrowserModelTest, NewModelWaitsShowsHiddenAndKeepsItsSettings)
{
    Pane pane;
    EXPECT_EQ(pane.model->state(), SFTPBrowserModel::State::waiting());
    EXPECT_TRUE(pane.model->showHidden());
    EXPECT_FALSE(pane.model->followTerminal());
    pane.model->setShowHidden(false);
    pane.model->setFollowTerminal(true);
    // Another title but the same settings store, so the values can only have come from there. The
    // empty connector does no harm, as this model is not started.
    SFTPBrowserModel again(QStringLiteral("b"), QStringLiteral("SFTP"), {}, &pane.board, &pane.settings);
    EXPECT_FALSE(again.showHidden());
    EXPECT_TRUE(again.followTerminal());
}

TEST(SFTPBrowserModelTest, ConnectsListsHomeSortedAndHidesDotNames)
{
    Pane pane;
    pane.client->add(QStringLiteral("/home/u/b10"), fileMode);
    pane.client->add(QStringLiteral("/home/u/b9"), fileMode);
    pane.client->add(QStringLiteral("/home/u/.profile"), fileMode);
    pane.client->add(QStringLiteral("/home/u/zdir"), dirMode);
    pane.ready();
    pane.at(QStringLiteral("/home/u"));
    EXPECT_EQ(pane.model->home(), QStringLiteral("/home/u"));
    // The folder comes first although its name is last, and digits compare as numbers: "b9" before
    // "b10", the reverse of the order in which the client lists them.
    EXPECT_EQ(pane.names(), (QStringList{"zdir", ".profile", "b9", "b10"}));
    // The client offers 32 parallel transfers, of which the queue takes 4.
    EXPECT_EQ(pane.model->queue().maxConcurrent(), 4);
    pane.model->setShowHidden(false);
    // Hiding filters what is shown: of four entries, only ".profile" goes.
    EXPECT_EQ(pane.model->visibleEntries().size(), 3u);
    // The first listing has no folder before it, so there is nothing to go back to.
    EXPECT_EQ(pane.model->back(), QStringList());
}

// A connector can fail, or deliver after the pane has closed. The first must be told through the
// state, the second must leave no client open behind a closed pane.
TEST(SFTPBrowserModelTest, ConnectorFailureAndCancelledConnects)
{
    QTemporaryDir folder;
    SettingsStore settings(folder.path() + QStringLiteral("/s.conf"));
    test::MemoryPasteboard board;
    {
        SFTPBrowserModel model(QStringLiteral("x"), QStringLiteral("SFTP"),
                               [](std::stop_token) -> std::shared_ptr<RemoteFileClient> {
                                   throw SFTPError::closed(QStringLiteral("Connection refused"));
                               },
                               &board, &settings);
        model.start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return model.state().kind == SFTPBrowserModel::State::Kind::failed; }));
        EXPECT_TRUE(model.state().text.contains(QStringLiteral("Connection refused")));
        // The reason travels in the state alone. Setting the message as well would show the same
        // failure twice.
        EXPECT_FALSE(model.message());
    }
    // The pane is closed while the connector still works: the client it then delivers is
    // closed, never installed, and its later end changes nothing.
    auto client = std::make_shared<MemoryClient>();
    // Read on the connector's thread while the test sets it. Like the client, it is declared
    // before the model that uses it through a reference, and so outlives it.
    std::atomic<bool> go{false};
    SFTPBrowserModel model(QStringLiteral("x"), QStringLiteral("SFTP"),
                           [&](std::stop_token) -> std::shared_ptr<RemoteFileClient> {
                               while (!go)
                                   std::this_thread::sleep_for(std::chrono::milliseconds(5));
                               return client;
                           },
                           &board, &settings);
    model.start();
    // Closed while the connector is still looping, which is certain because `go` is set only on
    // the next line.
    model.close();
    go = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return client->closes == 1; }));
    // Leaves time for a late notice to arrive. The state checked next must still be the plain
    // closed one, without a text.
    QTest::qWait(50);
    EXPECT_EQ(model.state(), SFTPBrowserModel::State::closed(QString()));
    EXPECT_FALSE(model.hasClient());
}

TEST(SFTPBrowserModelTest, OnlyTheInstalledClientsEndCounts)
{
    Pane pane;
    pane.ready();
    // Keeps the old client within reach: the pane's pointer is about to be replaced, and the test
    // still has to end the old connection by hand.
    auto first = pane.client;
    // Reconnecting: the old client is closed and its end notice is stale.
    pane.client = std::make_shared<MemoryClient>();
    auto second = pane.client;
    auto model = pane.model.get();
    // The new client is already in place, as the connector reads the pane's pointer when it runs.
    // The next two checks come before the event loop turns, so closing the old client and going
    // back to waiting are part of the call itself.
    model->reconnect();
    EXPECT_EQ(first->closes, 1);
    EXPECT_EQ(model->state(), SFTPBrowserModel::State::waiting());
    Pane::waitFor([&] { return model->state() == SFTPBrowserModel::State::ready(); });
    // The old client still has its handler. If the model did not compare the sender with its
    // present client, this late notice would close the new connection.
    first->drop(SFTPError::closed(QStringLiteral("ancien")));
    QTest::qWait(50);
    EXPECT_EQ(model->state(), SFTPBrowserModel::State::ready());
    EXPECT_EQ(second->closes, 0);
}

TEST(SFTPBrowserModelTest, DropNoticeClosesWithItsText)
{
    Pane pane;
    pane.ready();
    pane.at(QStringLiteral("/home/u"));
    pane.client->drop(SFTPError::closed(QStringLiteral("réseau coupé")));
    Pane::waitFor([&] { return pane.model->state().kind == SFTPBrowserModel::State::Kind::closed; });
    EXPECT_TRUE(pane.model->state().text.contains(QStringLiteral("réseau coupé")));
    // Losing the connection leaves the path on display; only the client is given up.
    EXPECT_EQ(pane.model->path(), QStringLiteral("/home/u"));
    EXPECT_FALSE(pane.model->hasClient());
    // Without a client, a load changes nothing, not even the loading flag.
    const int64_t generation = pane.model->generation();
    pane.model->navigate(QStringLiteral("/"));
    EXPECT_EQ(pane.model->generation(), generation);
    EXPECT_FALSE(pane.model->isLoading());
}

// Two listings are held at once and let go in both orders. Whichever answers last, the folder
// asked for last must be the one shown.
TEST(SFTPBrowserModelTest, OnlyTheNewestLoadPublishes)
{
    Pane pane;
    pane.client->add(QStringLiteral("/a"), dirMode);
    pane.client->add(QStringLiteral("/a/fromA"), fileMode);
    pane.client->add(QStringLiteral("/b"), dirMode);
    pane.client->add(QStringLiteral("/b/fromB"), fileMode);
    pane.ready();
    pane.at(QStringLiteral("/home/u"));
    for (bool releaseAFirst : {true, false}) {
        pane.client->hold(QStringLiteral("/a"));
        pane.client->hold(QStringLiteral("/b"));
        pane.model->navigate(QStringLiteral("/a"));
        // Asked for while the listing of "/a" is still held, so this load has the higher number
        // and the answer for "/a" is out of date whenever it comes.
        pane.model->navigate(QStringLiteral("/b"));
        EXPECT_TRUE(pane.model->isLoading());
        pane.client->release(releaseAFirst ? QStringLiteral("/a") : QStringLiteral("/b"));
        QTest::qWait(50);
        // Checked only when "/a" is released first. Its answer must neither be shown nor lower the
        // loading flag, which now belongs to "/b". In the other order "/b" may rightly be on
        // display by now.
        if (releaseAFirst) {
            EXPECT_TRUE(pane.model->isLoading());
            EXPECT_NE(pane.model->path(), QStringLiteral("/a"));
        }
        pane.client->release(releaseAFirst ? QStringLiteral("/b") : QStringLiteral("/a"));
        // Gives an outdated answer time to do harm. In the second round "/b" is already shown when
        // "/a" arrives, and must not be overwritten.
        QTest::qWait(50);
        pane.at(QStringLiteral("/b"));
        EXPECT_EQ(pane.names(), QStringList{"fromB"});
        // Back to the start, so that in the next round arriving at "/b" is again a real change of
        // folder.
        pane.model->navigate(QStringLiteral("/home/u"));
        pane.at(QStringLiteral("/home/u"));
    }
}

TEST(SFTPBrowserModelTest, HistoryBackForwardAndUp)
{
    Pane pane;
    for (const char* dir : {"/a", "/b", "/c", "/c/d"})
        pane.client->add(QString::fromLatin1(dir), dirMode);
    pane.ready();
    pane.at(QStringLiteral("/home/u"));
    // Listing the folder on display again ("/b/" is "/b") adds nothing to the history.
    for (const char* dir : {"/a", "/b", "/b/", "/c"}) {
        pane.model->navigate(QString::fromLatin1(dir));
        pane.at(SFTPPath::collapse(QString::fromLatin1(dir)));
    }
    // Oldest first. Four navigations leave three entries because "/b/" is the folder already
    // shown; "/c" is the present folder and so not in the list.
    EXPECT_EQ(pane.model->back(), (QStringList{"/home/u", "/a", "/b"}));
    pane.model->goBack();
    pane.at(QStringLiteral("/b"));
    // Going back takes "/b" off the end of this list and puts the folder just left, "/c", into the
    // forward list. Going forward then empties that one again.
    EXPECT_EQ(pane.model->back(), (QStringList{"/home/u", "/a"}));
    EXPECT_EQ(pane.model->forward(), QStringList{"/c"});
    pane.model->goForward();
    pane.at(QStringLiteral("/c"));
    EXPECT_EQ(pane.model->forward(), QStringList());

    // Up: a folder under the root goes to the root, which stays.
    pane.model->navigate(QStringLiteral("/c/d"));
    pane.at(QStringLiteral("/c/d"));
    pane.model->goUp();
    pane.at(QStringLiteral("/c"));
    pane.model->goUp();
    pane.at(QStringLiteral("/"));
    pane.model->goUp();
    pane.at(QStringLiteral("/"));

    // A failing back still moves the history.
    pane.client->nodes.erase(QStringLiteral("/c"));
    pane.client->nodes.erase(QStringLiteral("/c/d"));
    const QStringList before = pane.model->back();
    pane.model->goBack();
    Pane::waitFor([&] { return pane.model->message().has_value(); });
    // The entry is used up although the listing failed; otherwise each further "back" would run
    // into the same missing folder. The path stays at "/".
    EXPECT_EQ(pane.model->back(), before.mid(0, before.size() - 1));
    EXPECT_EQ(pane.model->path(), QStringLiteral("/"));
}

TEST(SFTPBrowserModelTest, TypedPaths)
{
    Pane pane(QStringLiteral("S3"));
    Pane sftp;
    // Before the connection, "~" is the current path.
    EXPECT_EQ(sftp.model->resolveTyped(QStringLiteral("~")), QString());
    sftp.ready();
    sftp.client->add(QStringLiteral("/var"), dirMode);
    sftp.model->navigate(QStringLiteral("/var"));
    sftp.at(QStringLiteral("/var"));
    struct Case {
        const char* typed;
        const char* expected;
    };
    for (const Case& c : std::initializer_list<Case>{{"", "/home/u"},
                                                     {"~", "/home/u"},
                                                     {"  /etc\n", "/etc"},
                                                     {"~/docs/../tmp", "/home/u/tmp"},
                                                     {"logs", "/var/logs"},
                                                     {"s3://x", "/var/s3:/x"}})
        EXPECT_EQ(sftp.model->resolveTyped(QString::fromUtf8(c.typed)), QString::fromUtf8(c.expected)) << c.typed;
    // In an S3 pane the scheme is recognised in capitals too and dropped, the bucket keeps its
    // capital letter and the final slash goes. No connection is needed for this.
    EXPECT_EQ(pane.model->resolveTyped(QStringLiteral("S3://Bucket/dir/")), QStringLiteral("/Bucket/dir"));
}

TEST(SFTPBrowserModelTest, QuietAndLoudListingFailures)
{
    Pane pane;
    pane.client->add(QStringLiteral("/home/u/x"), fileMode);
    pane.client->add(QStringLiteral("/home/u/f"), fileMode);
    pane.ready();
    pane.at(QStringLiteral("/home/u"));
    pane.model->setSelection({QStringLiteral("f")});
    // A quiet failure shows nothing and keeps the listing.
    pane.model->load(QStringLiteral("/nowhere"), true, false, true);
    // A quiet failure leaves nothing to wait for, so the test allows some time and then waits for
    // the loading flag to drop.
    QTest::qWait(50);
    Pane::waitFor([&] { return !pane.model->isLoading(); });
    EXPECT_FALSE(pane.model->message());
    // A file typed as a folder.
    pane.model->navigate(QStringLiteral("/home/u/x"));
    Pane::waitFor([&] { return pane.model->message().has_value(); });
    EXPECT_EQ(*pane.model->message(), QStringLiteral("« x » n'est pas un dossier."));
    EXPECT_EQ(pane.model->path(), QStringLiteral("/home/u"));
    EXPECT_EQ(pane.names().size(), 2);
    EXPECT_EQ(pane.model->back(), QStringList());
    // A path that is not there at all: the server's own words.
    pane.model->navigate(QStringLiteral("/nowhere"));
    // The message of the step before is still there, so waiting for just any message would end at
    // once. The wait is for a different text.
    Pane::waitFor([&] { return pane.model->message() != QStringLiteral("« x » n'est pas un dossier."); });
    EXPECT_TRUE(pane.model->message()->contains(QStringLiteral("nowhere"))) << pane.model->message()->toStdString();
    // A quiet refresh leaves the message and the selection; a loud one clears the message.
    pane.model->refresh(true);
    QTest::qWait(50);
    Pane::waitFor([&] { return !pane.model->isLoading(); });
    EXPECT_TRUE(pane.model->message());
    EXPECT_EQ(pane.model->selection(), QSet<QString>{"f"});
    pane.model->refresh(false);
    Pane::waitFor([&] { return !pane.model->message(); });
    // The selection survives the loud refresh as well, since "f" is still in the new listing.
    EXPECT_EQ(pane.model->selection(), QSet<QString>{"f"});
}

TEST(SFTPBrowserModelTest, S3ObjectTypedAsAFolderKeepsTheListing)
{
    // A client whose listing of an object is empty, as S3's is.
    class S3Like final : public RemoteFileClient {
    public:
        MemoryClient inner;
        void setOnClose(CloseHandler h) override { inner.setOnClose(std::move(h)); }
        void close() override {}
        QString realPath(const QString& p, std::stop_token s) override
        {
            return p == QLatin1String(".") ? QStringLiteral("/") : inner.realPath(p, s);
        }
        // The type is asked for before the mode is removed. The model then sees an object without
        // permissions and has to understand that it is no folder.
        SFTPAttributes stat(const QString& p, bool f, std::stop_token s) override
        {
            SFTPAttributes a = inner.stat(p, f, s);
            if (!a.isDirectory())
                a.permissions.reset(); // objects carry no mode
            return a;
        }
        // For an object the listing succeeds with no entries, just as for an empty bucket. Only a
        // further question about the path itself can tell the two apart. has() and stat() take the
        // inner lock one after the other, so none is held here.
        std::vector<SFTPEntry> list(const QString& p, std::stop_token s) override
        {
            if (inner.has(p) && !inner.stat(p, true, s).isDirectory())
                return {};
            return inner.list(p, s);
        }
        // Changes do nothing in this client: the test only lists, and its one upload must be
        // refused before it gets here.
        void makeDirectory(const QString&, uint32_t, std::stop_token) override {}
        void removeFile(const QString&, std::stop_token) override {}
        void removeDirectory(const QString&, std::stop_token) override {}
        void rename(const QString&, const QString&, std::stop_token) override {}
        void renameReplacing(const QString&, const QString&, std::stop_token) override {}
        void setPermissions(const QString&, uint32_t, std::stop_token) override {}
        void createFile(const QString&, uint32_t, std::stop_token) override {}
        void download(const QString&, const QString&, const ProgressHandler&, std::stop_token) override {}
        void upload(const QString&, const QString&, const ProgressHandler&, std::stop_token) override {}
        int parallelTransfers() const override { return 1; }
    };
    auto client = std::make_shared<S3Like>();
    client->inner.add(QStringLiteral("/bucket"), dirMode);
    client->inner.add(QStringLiteral("/bucket/file.txt"), fileMode);
    client->inner.add(QStringLiteral("/empty"), dirMode);
    QTemporaryDir folder;
    SettingsStore settings(folder.path() + QStringLiteral("/s.conf"));
    test::MemoryPasteboard board;
    SFTPBrowserModel model(QStringLiteral("s3"), QStringLiteral("S3"),
                           [client](std::stop_token) -> std::shared_ptr<RemoteFileClient> { return client; }, &board,
                           &settings);
    model.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.path() == QLatin1String("/") && !model.isLoading(); }));
    // One parallel transfer is offered and one is used: the queue's usual 4 is an upper limit, not
    // a minimum.
    EXPECT_EQ(model.queue().maxConcurrent(), 1);
    model.navigate(QStringLiteral("/bucket/file.txt"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.message().has_value(); }));
    EXPECT_EQ(*model.message(), QStringLiteral("« file.txt » n'est pas un dossier."));
    // The listing that came back empty was not taken for a folder, so the pane still shows the
    // root.
    EXPECT_EQ(model.path(), QStringLiteral("/"));
    // An empty bucket is shown empty.
    model.navigate(QStringLiteral("/empty"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.path() == QLatin1String("/empty"); }));
    EXPECT_FALSE(model.message());
    // Uploads and new files at the root are refused with a hint.
    model.navigate(QStringLiteral("/"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.path() == QLatin1String("/") && !model.isLoading(); }));
    // "//" is the root in another spelling, so the refusal must work on the collapsed path. It
    // comes before anything is queued, which is why the checks below need no waiting.
    model.upload({folder.path() + QStringLiteral("/s.conf")}, QStringLiteral("//"));
    EXPECT_TRUE(model.message()->startsWith(QStringLiteral("Ouvrez d'abord un bucket")));
    EXPECT_TRUE(model.queue().snapshot().empty());
}

TEST(SFTPBrowserModelTest, LongListingsSortOffThreadTheSameWay)
{
    // Two sizes one entry apart must give the same order, wherever the sorting takes place.
    for (int count : {2000, 2001}) {
        Pane pane;
        pane.client->add(QStringLiteral("/big"), dirMode);
        // Every seventh entry is a folder. The client hands the names over in text order, "f1",
        // "f10", "f100", so the result is right only if the model really sorts.
        for (int i = count; i > 0; --i)
            pane.client->add(QStringLiteral("/big/f%1").arg(i), i % 7 ? fileMode : dirMode);
        pane.ready();
        pane.model->navigate(QStringLiteral("/big"));
        pane.at(QStringLiteral("/big"));
        const std::vector<SFTPEntry>& entries = pane.model->entries();
        ASSERT_EQ(entries.size(), size_t(count));
        // Looks at neighbours only: no entry may belong before the one ahead of it. Names are not
        // compared with a fixed list, so the check holds for both sizes.
        for (size_t i = 1; i < entries.size(); ++i)
            ASSERT_FALSE(BrowserRules::order(entries[i], entries[i - 1])) << count << " at " << i;
        // The smallest folder by number. In text order "f1001", which is 7 times 143, would come
        // first.
        EXPECT_EQ(entries.front().name, QStringLiteral("f7"));
    }
}

TEST(SFTPBrowserModelTest, ManyQueueNoticesMakeOneBoardUpdate)
{
    Pane pane;
    // Lets notices from building the model arrive before the count is read, so that they are not
    // taken for the one update expected below.
    QCoreApplication::processEvents();
    const int before = pane.model->syncCount();
    std::vector<std::thread> threads;
    // Eight threads with twenty items each make the 160 items expected at the end. The pane is not
    // connected: the queue runs work that needs no client.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i)
                pane.model->queue().enqueue(std::make_shared<TransferItem>(
                    SFTPTransfer::Kind::other, QStringLiteral("n"), false, [](TransferItem&, std::stop_token) {}));
        });
    // join() does not run the event loop, so notices can only pile up until processEvents() below,
    // where they must have merged into one.
    for (auto& thread : threads)
        thread.join();
    // Whatever the items did meanwhile, the GUI thread has not run: one update is pending.
    QCoreApplication::processEvents();
    EXPECT_EQ(pane.model->syncCount(), before + 1);
    EXPECT_EQ(pane.model->board().items().size(), 160u);
}

TEST(SFTPBrowserModelTest, OperationTitlesAndKinds)
{
    Pane pane;
    pane.client->add(QStringLiteral("/home/u/a"), fileMode, "1");
    pane.client->add(QStringLiteral("/home/u/b"), fileMode, "22");
    pane.client->add(QStringLiteral("/home/u/c"), fileMode);
    pane.ready();
    pane.at(QStringLiteral("/home/u"));
    QTemporaryDir local;
    QStringList files;
    for (const char* n : {"a", "b", "c", "d", "e"}) {
        files << local.path() + QLatin1Char('/') + QLatin1String(n);
        test::writeFile(files.back(), "xyz");
    }
    const SFTPEntry a = pane.entry("a"), b = pane.entry("b"), c = pane.entry("c");
    // Hold everything until the titles are read.
    pane.model->queue().setMaxConcurrent(1);
    // Shared by value with the item, so the flag lives as long as the work that polls it. The work
    // also watches its stop token and so can end if the test leaves early.
    auto blocker = std::make_shared<std::atomic<bool>>(false);
    pane.model->queue().enqueue(std::make_shared<TransferItem>(
        SFTPTransfer::Kind::other, QStringLiteral("bloque"), false, [blocker](TransferItem&, std::stop_token stop) {
            while (!*blocker && !stop.stop_requested())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }));
    // Uploads are one item however many files they hold, and the total is known at once: three
    // files of three bytes make 9, five make 15. Beyond three names the title ends in an ellipsis.
    pane.model->upload(files.mid(0, 3));
    pane.model->upload(files.mid(0, 5));
    // Here the sizes come from the listing, 1 and 2 bytes, hence a total of 3. Several entries are
    // titled by their number, a single one by its name.
    pane.model->download({a, b}, local.path());
    pane.model->download({a}, local.path());
    // A copy makes one item per entry, unlike an upload or download. With the blocking item, two
    // uploads, two downloads and the clipboard item this gives eight rows.
    pane.model->copy({a, b}, std::nullopt, QStringLiteral("/home/u"));
    pane.model->copyToClipboard({a, b, c}, false);
    struct Row {
        QString title;
        SFTPTransfer::Kind kind;
        std::optional<uint64_t> total;
    };
    std::vector<Row> rows;
    for (const SFTPTransfer& t : pane.model->queue().snapshot())
        rows.push_back({t.title, t.kind, t.total});
    ASSERT_EQ(rows.size(), 8u);
    using K = SFTPTransfer::Kind;
    const std::vector<std::tuple<QString, K, std::optional<uint64_t>>> expected{
        {"bloque", K::other, std::nullopt},
        {"a, b, c", K::upload, 9},
        {QStringLiteral("a, b, c") + QChar(0x2026), K::upload, 15},
        {"2 éléments", K::download, 3},
        {"a", K::download, 1},
        {"Copie de a", K::copy, std::nullopt},
        {"Copie de b", K::copy, std::nullopt},
        {"3 éléments (pour coller dans le gestionnaire de fichiers)", K::download, std::nullopt}};
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].title, std::get<0>(expected[i])) << i;
        EXPECT_EQ(rows[i].kind, std::get<1>(expected[i])) << i;
        // A total is compared only where one is expected; for the other rows it is left open.
        if (std::get<2>(expected[i]))
            EXPECT_EQ(rows[i].total, std::get<2>(expected[i])) << i;
    }
    *blocker = true;
    pane.settle();

    // The quick operations, each through its own item.
    QStringList titles;
    for (const SFTPTransfer& t : pane.model->queue().snapshot())
        titles << t.title;
    const qsizetype earlier = titles.size();
    // Finished quick operations may already have left the queue when settle() returns, so their
    // titles are collected as the board changes. A title is noted once, which works because the
    // ones expected here all differ.
    QObject::connect(&pane.model->board(), &TransferBoard::itemsChanged, [&] {
        for (const SFTPTransfer& t : pane.model->board().items())
            if (!titles.contains(t.title))
                titles << t.title;
    });
    // Two entries removed together make one item titled by their number, whereas changed
    // permissions make one item per entry.
    pane.model->remove({pane.entry("a copie"), pane.entry("b copie")});
    pane.model->setPermissions({a, b, c}, 0600, PermissionScope::none);
    // The blanks around the new name are cut: the file ends up as "c2", while the title keeps the
    // old name.
    pane.model->rename(c, QStringLiteral("  c2\t"));
    pane.model->makeDirectory(QStringLiteral("neuf"));
    pane.model->makeFile(QStringLiteral("vide"));
    pane.settle();
    EXPECT_EQ(titles.mid(earlier), (QStringList{"Suppression de 2 éléments", "Droits de a", "Droits de b", "Droits de c",
                                   "Renommage de c", "Nouveau dossier neuf", "Nouveau fichier vide"}));
    EXPECT_TRUE(pane.client->has(QStringLiteral("/home/u/c2")));
    EXPECT_TRUE(pane.client->has(QStringLiteral("/home/u/neuf")));
    EXPECT_TRUE(pane.client->has(QStringLiteral("/home/u/vide")));
    EXPECT_FALSE(pane.client->has(QStringLiteral("/home/u/a copie")));
    // The mask takes away the type bits that the client keeps when permissions change.
    EXPECT_EQ(pane.client->nodes.at(QStringLiteral("/home/u/a")).mode & 0777, 0600u);
    // Blank, "/"-holding and unchanged names are ignored.
    const int64_t count = pane.model->queue().snapshot().size();
    pane.model->rename(pane.entry("b"), QStringLiteral("b"));
    pane.model->rename(pane.entry("b"), QStringLiteral(" "));
    pane.model->makeDirectory(QStringLiteral("x/y"));
    EXPECT_EQ(int64_t(pane.model->queue().snapshot().size()), count);
}

// Before creating, moving or renaming, a name has to be known to be free. Only "no such file"
// proves that; another error must stop the operation and be shown.
TEST(SFTPBrowserModelTest, NamesAreFreeOnlyOnANoSuchFileAnswer)
{
    Pane pane;
    pane.client->add(QStringLiteral("/home/u/a.txt"), fileMode);
    pane.client->add(QStringLiteral("/home/u/sub"), dirMode);
    pane.client->add(QStringLiteral("/home/u/sub/a.txt"), fileMode);
    pane.ready();
    pane.at(QStringLiteral("/home/u"));
    const SFTPEntry a = pane.entry("a.txt");

    // Taken on the server (not in the listing): the conflict text, the item leaves the list.
    pane.client->add(QStringLiteral("/home/u/late"), fileMode);
    pane.model->makeDirectory(QStringLiteral("late"));
    pane.settle();
    EXPECT_EQ(pane.model->message(), QStringLiteral("« late » existe déjà dans /home/u."));
    EXPECT_TRUE(pane.model->queue().snapshot().empty());
    EXPECT_TRUE(pane.names().contains(QStringLiteral("late"))); // reloaded

    // A move onto a name the target holds.
    pane.model->move({a}, std::nullopt, QStringLiteral("/home/u/sub/"));
    pane.settle();
    EXPECT_EQ(pane.model->message(), QStringLiteral("« a.txt » existe déjà dans /home/u/sub."));
    EXPECT_TRUE(pane.client->has(QStringLiteral("/home/u/a.txt")));

    // The server refuses to say (permission denied): not taken as free, nothing renamed.
    pane.client->statFailure = SFTPError::status(3, QStringLiteral("Permission denied"), QStringLiteral("/home/u/b"));
    pane.model->rename(a, QStringLiteral("b.txt"));
    pane.settle();
    ASSERT_TRUE(pane.model->message());
    EXPECT_EQ(*pane.model->message(), SFTPError::status(3, QStringLiteral("Permission denied"), QStringLiteral("/home/u/b")).message());
    EXPECT_TRUE(pane.client->has(QStringLiteral("/home/u/a.txt")));
    pane.client->statFailure.reset();

    // A change of case only is renamed without asking the server.
    pane.client->log.clear();
    // On a server that ignores case, asking for "A.TXT" would find "a.txt" itself and the name
    // would seem taken. This client does distinguish case, so the proof is that the question is
    // missing from its log.
    pane.model->rename(a, QStringLiteral("A.TXT"));
    pane.settle();
    EXPECT_TRUE(pane.client->has(QStringLiteral("/home/u/A.TXT")));
    EXPECT_FALSE(pane.client->calls().contains(QStringLiteral("stat /home/u/A.TXT")));
}

TEST(SFTPBrowserModelTest, CopiesInTheSameFolderTakeFreshNamesAndElsewhereAsk)
{
    Pane pane;
    pane.client->add(QStringLiteral("/home/u/a.txt"), fileMode, "contenu");
    pane.client->add(QStringLiteral("/home/u/dest"), dirMode);
    pane.client->add(QStringLiteral("/home/u/dest/a.txt"), fileMode, "ancien");
    pane.ready();
    pane.at(QStringLiteral("/home/u"));
    const SFTPEntry a = pane.entry("a.txt");
    pane.model->copy({a}, std::nullopt, QStringLiteral("/home/u"));
    pane.settle();
    // The final slash must not make this look like another folder, or the copy would meet its own
    // source as a conflict. With "a copie.txt" taken, the next free name is "a copie 2.txt".
    pane.model->copy({a}, std::nullopt, QStringLiteral("/home/u/"));
    pane.settle();
    EXPECT_EQ(pane.client->data(QStringLiteral("/home/u/a copie.txt")), QByteArray("contenu"));
    EXPECT_EQ(pane.client->data(QStringLiteral("/home/u/a copie 2.txt")), QByteArray("contenu"));

    // Without a way to ask, a copy never overwrites what the other folder holds.
    pane.model->copy({a}, std::nullopt, QStringLiteral("/home/u/dest"));
    pane.settle();
    EXPECT_EQ(pane.client->data(QStringLiteral("/home/u/dest/a.txt")), QByteArray("ancien"));
    // The conflict stays on the item as its failure, so the user can see in the list why nothing
    // was copied.
    EXPECT_EQ(pane.model->queue().snapshot().back().state,
              SFTPTransfer::State::failed(QStringLiteral("« a.txt » existe déjà dans /home/u/dest.")));
    // With a question, the answer decides.
    std::vector<UploadConflict> asked;
    // Answers inside the call itself, so the model must be ready for a reply before its question
    // has returned.
    pane.model->setAskUploadConflict([&](const UploadConflict& c, bool, SFTPBrowserModel::ConflictReply reply) {
        asked.push_back(c);
        reply(UploadConflictChoice::replace, false);
    });
    pane.model->copy({a}, std::nullopt, QStringLiteral("/home/u/dest"));
    pane.settle();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].name, QStringLiteral("a.txt"));
    EXPECT_EQ(pane.client->data(QStringLiteral("/home/u/dest/a.txt")), QByteArray("contenu"));
    // Nothing staged is left behind.
    EXPECT_TRUE(QDir(pane.model->cacheDirectory()).entryList({QStringLiteral("copy-*")}, QDir::Dirs).isEmpty());
}

TEST(SFTPBrowserModelTest, ApplyToAllWithinOneUpload)
{
    Pane pane;
    pane.client->add(QStringLiteral("/home/u/f1"), fileMode);
    pane.client->add(QStringLiteral("/home/u/f2"), fileMode);
    // The local "d" is a folder, so this conflict is between two kinds.
    pane.client->add(QStringLiteral("/home/u/d"), fileMode); // a file where a folder goes
    // One item at a time, in the order given: the files' question comes before the folder's.
    pane.client->parallel = 1;
    pane.ready();
    pane.at(QStringLiteral("/home/u"));
    QTemporaryDir local;
    for (const char* n : {"f1", "f2"})
        test::writeFile(local.path() + QLatin1Char('/') + QLatin1String(n), "new");
    QDir(local.path()).mkdir(QStringLiteral("d"));
    test::writeFile(local.path() + QStringLiteral("/d/in"), "x");
    const QStringList items{local.path() + QStringLiteral("/f1"), local.path() + QStringLiteral("/f2"),
                            local.path() + QStringLiteral("/d")};
    struct Case {
        UploadConflictChoice first;
        int expectedQuestions;
    };
    // replace for all still asks when a folder is involved; keepBoth for all never asks again.
    for (const Case& c : {Case{UploadConflictChoice::replace, 2}, Case{UploadConflictChoice::keepBoth, 1}}) {
        int questions = 0;
        pane.model->setAskUploadConflict([&](const UploadConflict&, bool many, SFTPBrowserModel::ConflictReply reply) {
            EXPECT_TRUE(many);
            ++questions;
            // Only the first question gets the answer under test. A further one gets keepBoth, so
            // the file standing in the folder's way is left alone and the upload can end well.
            reply(questions == 1 ? c.first : UploadConflictChoice::keepBoth, true);
        });
        pane.model->queue().setMaxConcurrent(1);
        pane.model->upload(items);
        pane.settle();
        EXPECT_EQ(questions, c.expectedQuestions);
        // In the second round the list still holds the first round's items, and those must be done
        // as well.
        for (const SFTPTransfer& t : pane.model->queue().snapshot())
            EXPECT_EQ(t.state, SFTPTransfer::State::done());
    }
}

TEST(SFTPBrowserModelTest, PasteWithCurrentStaleAndForeignContent)
{
    // One clipboard for both panes, as on a real desktop: each model has to recognise whether the
    // present content is its own.
    test::MemoryPasteboard board;
    Pane one(QStringLiteral("SFTP"), &board), two(QStringLiteral("SFTP"), &board);
    for (Pane* p : {&one, &two}) {
        p->client->add(QStringLiteral("/home/u/a.txt"), fileMode, "A");
        p->client->add(QStringLiteral("/home/u/sub"), dirMode);
        p->ready();
        p->at(QStringLiteral("/home/u"));
    }
    // A copy pasted in its own pane: a copy under a new name.
    one.model->copyToClipboard({one.entry("a.txt")}, false);
    // The path is there as text at once. The file itself follows when its download has ended.
    EXPECT_EQ(board.text, QStringLiteral("/home/u/a.txt"));
    EXPECT_TRUE(one.model->canPaste());
    one.settle(); // the prefetch publishes the file
    ASSERT_EQ(board.files.size(), 1);
    EXPECT_EQ(test::readFile(board.files[0].toLocalFile()), QByteArray("A"));
    EXPECT_TRUE(QFileInfo(board.files[0].toLocalFile()).absolutePath().contains(QStringLiteral("/clip-")));
    // In the pane that made the copy, pasting works on the server's own file. The folder already
    // holds that name, so a new one is chosen.
    EXPECT_TRUE(one.model->paste());
    one.settle();
    EXPECT_TRUE(one.client->has(QStringLiteral("/home/u/a copie.txt")));

    // In the other pane: the published file is uploaded there.
    two.client->nodes.erase(QStringLiteral("/home/u/a.txt"));
    two.model->navigate(QStringLiteral("/home/u/sub"));
    two.at(QStringLiteral("/home/u/sub"));
    EXPECT_TRUE(two.model->paste());
    two.settle();
    EXPECT_EQ(two.client->data(QStringLiteral("/home/u/sub/a.txt")), QByteArray("A"));

    // A cut: pasted once, as a move, in its own pane.
    one.model->copyToClipboard({one.entry("a copie.txt")}, true);
    // Foreign before its files exist.
    EXPECT_TRUE(two.model->paste());
    EXPECT_EQ(two.model->message(), QStringLiteral("Les fichiers de l'autre serveur ne sont pas encore prêts "
                                                   "(téléchargement en cours) ou sont trop gros pour le presse-papiers."));
    one.model->navigate(QStringLiteral("/home/u/sub"));
    one.at(QStringLiteral("/home/u/sub"));
    EXPECT_TRUE(one.model->paste());
    one.settle();
    EXPECT_TRUE(one.client->has(QStringLiteral("/home/u/sub/a copie.txt")));
    EXPECT_FALSE(one.client->has(QStringLiteral("/home/u/a copie.txt")));
    // Stale: another program wrote text, then nothing to paste.
    board.writeText(QStringLiteral("autre chose"));
    EXPECT_FALSE(one.model->canPaste());
    EXPECT_FALSE(one.model->paste());
    // Files copied in the file manager are uploaded.
    QTemporaryDir local;
    test::writeFile(local.path() + QStringLiteral("/fm.txt"), "fm");
    // The second address is not a local file and has to be passed over without spoiling the first.
    board.writeFiles({QUrl::fromLocalFile(local.path() + QStringLiteral("/fm.txt")), QUrl(QStringLiteral("https://x/y"))},
                     QString());
    EXPECT_TRUE(one.model->canPaste());
    EXPECT_TRUE(one.model->paste());
    one.settle();
    EXPECT_EQ(one.client->data(QStringLiteral("/home/u/sub/fm.txt")), QByteArray("fm"));
}

TEST(SFTPBrowserModelTest, PrefetchUpToOneGibibyte)
{
    // The limit itself is still fetched, one byte more is not.
    for (uint64_t size : {SFTPBrowserModel::prefetchLimit, SFTPBrowserModel::prefetchLimit + 1}) {
        Pane pane;
        pane.client->add(QStringLiteral("/home/u/big"), fileMode, "small");
        // Only the announced size is large; the file holds five bytes. The decision must therefore
        // be taken from the size in the listing, before anything is downloaded.
        pane.client->nodes[QStringLiteral("/home/u/big")].size = size;
        pane.ready();
        pane.at(QStringLiteral("/home/u"));
        pane.model->copyToClipboard({pane.entry("big")}, false);
        pane.settle();
        const SFTPTransfer item = pane.model->queue().snapshot().at(0);
        if (size == SFTPBrowserModel::prefetchLimit) {
            EXPECT_EQ(item.state, SFTPTransfer::State::done());
            EXPECT_EQ(pane.board.files.size(), 1);
        } else {
            EXPECT_EQ(item.state, SFTPTransfer::State::failed(SFTPPrefetchSkipped().message()));
            EXPECT_TRUE(pane.board.files.isEmpty());
            // The path put there by the copy stays, so the clipboard is still of use as text when
            // no file follows.
            EXPECT_EQ(pane.board.text, QStringLiteral("/home/u/big"));
        }
    }
}

TEST(SFTPBrowserModelTest, PromisesAndEditorAccess)
{
    Pane pane;
    pane.client->add(QStringLiteral("/home/u/f.txt"), fileMode, "bonjour");
    pane.client->add(QStringLiteral("/home/u/d"), dirMode);
    pane.ready();
    pane.at(QStringLiteral("/home/u"));
    QTemporaryDir local;
    const QString destination = local.path() + QStringLiteral("/out.txt");
    test::writeFile(destination, "old");
    // Two levels: the optional is empty until the callback has run, and the pointer inside it is
    // null on success.
    std::optional<std::exception_ptr> outcome;
    pane.model->fulfillPromise(pane.entry("f.txt"), QStringLiteral("/home/u"), destination,
                               [&](std::exception_ptr e) { outcome = e; });
    Pane::waitFor([&] { return outcome.has_value(); });
    // The existing file at the destination is replaced without a question, since the receiver of a
    // promise has already chosen the place.
    EXPECT_FALSE(*outcome);
    EXPECT_EQ(test::readFile(destination), QByteArray("bonjour"));

    struct ReadCase {
        const char* path;
        std::optional<uint64_t> limit;
        const char* error; // part of the text, or null for success
    };
    // "bonjour" is 7 bytes long, so a limit of 7 still lets it through and 6 does not. A folder is
    // refused by its kind, whatever the limit.
    for (const ReadCase& c : std::initializer_list<ReadCase>{{"/home/u/f.txt", std::nullopt, nullptr},
                                                             {"/home/u/f.txt", 7, nullptr},
                                                             {"/home/u/f.txt", 6, "volumineux"},
                                                             {"/home/u/d", std::nullopt, "pas un fichier"}}) {
        std::optional<std::pair<std::optional<SFTPBrowserModel::ReadResult>, std::exception_ptr>> got;
        pane.model->readFile(QString::fromLatin1(c.path), c.limit,
                             [&](std::optional<SFTPBrowserModel::ReadResult> r, std::exception_ptr e) { got = {r, e}; });
        Pane::waitFor([&] { return got.has_value(); });
        if (!c.error) {
            ASSERT_TRUE(got->first) << c.path;
            EXPECT_EQ(got->first->data, QByteArray("bonjour"));
            EXPECT_EQ(got->first->modified, QDateTime::fromSecsSinceEpoch(1700000000));
        } else {
            ASSERT_TRUE(got->second) << c.path;
            EXPECT_TRUE(TransferQueue::describeError(got->second).contains(QString::fromUtf8(c.error)))
                << TransferQueue::describeError(got->second).toStdString();
        }
    }
    std::optional<std::pair<std::optional<QDateTime>, std::exception_ptr>> wrote;
    pane.model->writeFile("nouveau", QStringLiteral("/home/u/f.txt"),
                          [&](std::optional<QDateTime> d, std::exception_ptr e) { wrote = {d, e}; });
    Pane::waitFor([&] { return wrote.has_value(); });
    EXPECT_FALSE(wrote->second);
    // The callback returns the server's time after the write, which an editor needs to notice
    // later changes by others. This client gives the same time for every file.
    EXPECT_EQ(wrote->first, QDateTime::fromSecsSinceEpoch(1700000000));
    EXPECT_EQ(pane.client->data(QStringLiteral("/home/u/f.txt")), QByteArray("nouveau"));
    // Writing goes through a temporary folder in the cache, which must be gone once the upload has
    // ended.
    EXPECT_TRUE(QDir(pane.model->cacheDirectory()).entryList({QStringLiteral("edit-*")}, QDir::Dirs).isEmpty());
    // The cache folder is private.
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(pane.model->cacheDirectory()).constData(), &info), 0);
    // Only the owner may enter, because the folder holds copies of remote files.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // Closed: no client, the errors say so; the cache folder goes.
    const QString cache = pane.model->cacheDirectory();
    pane.model->close();
    EXPECT_FALSE(QFileInfo::exists(cache));
    std::exception_ptr refused;
    pane.model->readFile(QStringLiteral("/home/u/f.txt"), std::nullopt,
                         [&](std::optional<SFTPBrowserModel::ReadResult>, std::exception_ptr e) { refused = e; });
    // Checked without waiting: with no client there is nothing to start, so the callback is called
    // before readFile() returns.
    EXPECT_TRUE(refused);
    outcome.reset();
    pane.model->fulfillPromise(SFTPEntry{QStringLiteral("f.txt")}, QStringLiteral("/home/u"), destination,
                               [&](std::exception_ptr e) { outcome = e; });
    ASSERT_TRUE(outcome && *outcome);
    EXPECT_EQ(TransferQueue::describeError(*outcome), QStringLiteral("La connexion SFTP est fermée."));
}

TEST(SFTPBrowserModelTest, OpeningFilesAndSendingEditsBackOneAtATime)
{
    Pane pane;
    pane.client->add(QStringLiteral("/home/u/notes.txt"), fileMode, "v0");
    pane.client->add(QStringLiteral("/home/u/run.sh"), fileMode, "#!");
    pane.client->add(QStringLiteral("/home/u/dir"), dirMode);
    // Put in directly because add() leaves the folder flag off.
    pane.client->nodes[QStringLiteral("/home/u/lnk")] = {linkMode, {}, std::nullopt, true};
    pane.client->add(QStringLiteral("/home/u/dir/in"), fileMode);
    pane.ready();
    pane.at(QStringLiteral("/home/u"));
    pane.model->setWatchInterval(50);
    QStringList opened;
    pane.model->setLauncher([&](const QString& local, const std::optional<QString>&) { opened << local; });
    QStringList asked;
    pane.model->setConfirmSystemOpen([&](const QString& name) {
        asked << name;
        return false;
    });
    // A file that may run commands asks first; declined, nothing is downloaded.
    pane.model->open(pane.entry("run.sh"));
    EXPECT_EQ(asked, QStringList{"run.sh"});
    EXPECT_TRUE(pane.model->queue().snapshot().empty());
    // A link to a folder is entered.
    pane.model->open(pane.entry("lnk"));
    // This client cannot list a link, so a message is as good a sign as arriving: either shows
    // that the link was entered as a folder and not opened as a file.
    Pane::waitFor([&] { return pane.model->path() == QLatin1String("/home/u/lnk") || pane.model->message(); });
    pane.model->navigate(QStringLiteral("/home/u"));
    pane.at(QStringLiteral("/home/u"));

    pane.model->open(pane.entry("notes.txt"));
    Pane::waitFor([&] { return opened.size() == 1; });
    EXPECT_EQ(asked.size(), 1); // a text file is opened without a question
    EXPECT_EQ(test::readFile(opened[0]), QByteArray("v0"));
    EXPECT_EQ(pane.model->watcherCount(), 1);

    // Saves while an upload is in flight wait for it: never two uploads of one copy at once,
    // and the last content wins.
    pane.client->uploadLatency = std::chrono::milliseconds(300);
    // Some file systems keep times in whole seconds. Waiting longer than one makes sure the first
    // save shows up as a change.
    QTest::qWait(1100); // a new modification time
    test::writeFile(opened[0], "v1");
    Pane::waitFor([&] { return pane.client->uploadsNow == 1; });
    for (const char* content : {"v2", "v3"}) {
        QTest::qWait(120);
        test::writeFile(opened[0], content);
        ::utimensat(AT_FDCWD, QFile::encodeName(opened[0]).constData(), nullptr, 0);
    }
    // The upload in flight read "v1" at its start, so "v3" can reach the server only through a
    // later one.
    Pane::waitFor([&] { return pane.client->data(QStringLiteral("/home/u/notes.txt")) == "v3"; });
    pane.settle();
    // One upload at most at any moment. Two at once could finish in the wrong order and leave
    // older content on the server.
    EXPECT_EQ(pane.client->uploadsMost, 1);
    EXPECT_EQ(pane.client->data(QStringLiteral("/home/u/notes.txt")), QByteArray("v3"));
    EXPECT_EQ(pane.model->queue().snapshot().back().title, QStringLiteral("notes.txt (modifié)"));

    // A handler installed by the application takes files.
    std::optional<QString> handled;
    // With a handler installed, run.sh is handed over directly: no question, no download, and so
    // nothing to wait for.
    pane.model->setOpenFileHandler([&](const SFTPEntry&, const QString& remote, const std::optional<FileOpenChoice>&) {
        handled = remote;
    });
    pane.model->open(pane.entry("run.sh"));
    EXPECT_EQ(handled, QStringLiteral("/home/u/run.sh"));
    pane.model->close();
    // Closing ends the watching too; later saves of the opened copy have no connection to go to.
    EXPECT_EQ(pane.model->watcherCount(), 0);
}

TEST(SFTPBrowserModelTest, TheFileOpenedIsTheOneNamedWhateverFolderThePaneShowsMeanwhile)
{
    Pane pane;
    pane.client->add(QStringLiteral("/home/u/app.sh"), fileMode, "ici");
    pane.client->add(QStringLiteral("/home/u/etc"), dirMode);
    pane.client->add(QStringLiteral("/home/u/etc/app.sh"), fileMode, "ailleurs");
    pane.ready();
    pane.at(QStringLiteral("/home/u"));
    QStringList opened;
    pane.model->setLauncher([&](const QString& local, const std::optional<QString>&) { opened << local; });
    // The warning is answered after the pane has followed the shell into another folder.
    pane.model->setConfirmSystemOpen([&](const QString&) {
        pane.model->navigate(QStringLiteral("/home/u/etc"));
        pane.at(QStringLiteral("/home/u/etc"));
        return true;
    });
    const SFTPEntry shown = pane.entry("app.sh");
    pane.model->openExternally(shown);
    Pane::waitFor([&] { return opened.size() == 1; });
    // The two files differ in content, so this shows which one was fetched.
    EXPECT_EQ(test::readFile(opened[0]), QByteArray("ici"));

    // An editor tab's file is named by its path, whatever the pane shows now.
    pane.model->setConfirmSystemOpen([](const QString&) { return true; });
    // The pane now shows "/home/u/etc", so the entry's name alone would lead to the wrong file.
    // The explicit path decides.
    pane.model->openExternally(shown, std::nullopt, QStringLiteral("/home/u/app.sh"));
    Pane::waitFor([&] { return opened.size() == 2; });
    EXPECT_EQ(test::readFile(opened[1]), QByteArray("ici"));
}

TEST(SFTPBrowserModelTest, FilesThatMayRunCommands)
{
    // A name without an extension counts as one that may run, and only the last extension matters:
    // "a.TXT.exe" is judged by "exe".
    for (const char* name : {"run.sh", "README", "x.desktop", "a.TXT.exe", "..."})
        EXPECT_TRUE(SFTPBrowserModel::canRunCommands(QString::fromLatin1(name))) << name;
    // Case is ignored, and blanks and dots at the ends are cut first, so " rapport.pdf. " is
    // judged by "pdf".
    for (const char* name : {"notes.txt", "photo.JPG", "archive.tar.gz", " rapport.pdf. "})
        EXPECT_FALSE(SFTPBrowserModel::canRunCommands(QString::fromLatin1(name))) << name;
}

TEST(SFTPBrowserModelTest, StaleCachesGoAtStart)
{
    const QString old = SFTPBrowserModel::cacheRoot() + QStringLiteral("/OLD/clip-1");
    QDir().mkpath(old);
    test::writeFile(old + QStringLiteral("/secret"), "x");
    SFTPBrowserModel::removeStaleCaches();
    // The whole folder of the earlier run must go, not just the part that was filled.
    EXPECT_FALSE(QFileInfo::exists(SFTPBrowserModel::cacheRoot() + QStringLiteral("/OLD")));
}

TEST(SFTPBrowserModelTest, PromptRefreshesAtMostEveryTwoSeconds)
{
    Pane pane;
    ManualClock clock;
    pane.model->setClock(&clock);
    pane.ready();
    pane.at(QStringLiteral("/home/u"));
    pane.model->setFollowTerminal(true);
    const int64_t start = clock.monotonicMs();
    // Read after the first listing, so the lambda below counts only the refreshes made from here
    // on.
    int64_t loads = pane.model->generation();
    auto refreshes = [&] { return pane.model->generation() - loads; };
    // Prompts at 0, 0.5, 1.0 and 1.5 s: one refresh at once, one deferred to 2.0 s.
    for (int i = 0; i < 4; ++i) {
        if (i)
            clock.advance(500);
        // The final slash is there on purpose: the prompt still names the folder on display.
        pane.model->terminalPromptShown(QStringLiteral("/home/u/"));
    }
    // The prompt at 0 refreshes at once. Those at 0.5, 1.0 and 1.5 s share a single deferred
    // refresh instead of queuing one each.
    EXPECT_EQ(refreshes(), 1);
    EXPECT_TRUE(pane.model->promptRefreshQueued());
    clock.advance(500);
    Pane::waitFor([&] { return !pane.model->promptRefreshQueued(); });
    EXPECT_EQ(refreshes(), 2);
    // The next two seconds count from this refresh and not from the prompts that asked for it.
    // That is why a prompt at 2.5 s waits until 4.0 s and not 4.5 s.
    EXPECT_EQ(pane.model->lastPromptRefresh(), start + 2000);
    // One at 2.5 s waits until 4.0 s.
    clock.advance(500);
    pane.model->terminalPromptShown(QStringLiteral("/home/u"));
    EXPECT_EQ(refreshes(), 2);
    clock.advance(1500);
    Pane::waitFor([&] { return !pane.model->promptRefreshQueued(); });
    EXPECT_EQ(refreshes(), 3);
    EXPECT_EQ(pane.model->lastPromptRefresh(), start + 4000);
    // A deferred refresh that falls due once following is off does nothing.
    clock.advance(500);
    pane.model->terminalPromptShown(QStringLiteral("/home/u"));
    // Switched off while a refresh is waiting, so the setting must be looked at again when it
    // falls due and not only when the prompt came.
    pane.model->setFollowTerminal(false);
    Pane::waitFor([&] { return !pane.model->promptRefreshQueued(); });
    EXPECT_EQ(refreshes(), 3);
}

TEST(SFTPBrowserModelTest, TerminalHooksActOnlyWhenFollowingAndReady)
{
    Pane pane;
    pane.client->add(QStringLiteral("/tmp"), dirMode);
    pane.client->add(QStringLiteral("/private"), dirMode);
    pane.client->add(QStringLiteral("/private/tmp"), dirMode);
    // Nothing before the pane is ready, nor with following off.
    pane.model->setFollowTerminal(true);
    pane.model->terminalDirectoryChanged(QStringLiteral("/tmp"));
    // No load was even numbered, so the change of folder was dropped, not kept for later.
    EXPECT_EQ(pane.model->generation(), 0);
    pane.model->setFollowTerminal(false);
    pane.ready();
    pane.at(QStringLiteral("/home/u"));
    pane.model->terminalDirectoryChanged(QStringLiteral("/tmp"));
    pane.model->terminalPromptShown(QStringLiteral("/home/u"));
    // Still the one load of the home folder: with following off, neither hook starts anything.
    EXPECT_EQ(pane.model->generation(), 1);

    pane.model->setFollowTerminal(true);
    pane.model->setSelection({QStringLiteral("x")});
    pane.model->setMessage(QStringLiteral("bannière"));
    pane.model->terminalDirectoryChanged(QStringLiteral("/tmp"));
    pane.at(QStringLiteral("/tmp"));
    // Following the terminal is a normal step in the history, so the user can go back from it.
    EXPECT_EQ(pane.model->back(), QStringList{"/home/u"});
    EXPECT_EQ(pane.model->message(), QStringLiteral("bannière")); // quiet
    struct Case {
        const char* prompt;
        bool wanted;
    };
    // On macOS "/tmp" is a link into "/private", so a shell may report either form for one folder.
    // The prefix has to be a whole path component: "/privatetmp" is something else.
    for (const Case& c : std::initializer_list<Case>{{"/tmp", true}, {"/tmp/", true}, {"/private/tmp", true},
                                                     {"/private/tmp/", true}, {"/var", false}, {"/privatetmp", false}})
        EXPECT_EQ(pane.model->promptRefreshWanted(QString::fromLatin1(c.prompt)), c.wanted) << c.prompt;
    // The terminal's folder is taken as it is written.
    pane.model->terminalDirectoryChanged(QStringLiteral("/private/tmp"));
    pane.at(QStringLiteral("/private/tmp"));
    // A folder the server will not list leaves the pane where it is, without a word.
    pane.model->terminalDirectoryChanged(QStringLiteral("/nowhere"));
    QTest::qWait(50);
    Pane::waitFor([&] { return !pane.model->isLoading(); });
    EXPECT_EQ(pane.model->path(), QStringLiteral("/private/tmp"));
    EXPECT_EQ(pane.model->message(), QStringLiteral("bannière"));
}

TEST(SFTPBrowserModelTest, OneQuestionAtATimeAndEachUploadItsOwnAnswers)
{
    Pane pane;
    pane.client->add(QStringLiteral("/home/u/f1"), fileMode, "old");
    pane.client->add(QStringLiteral("/home/u/f2"), fileMode, "old");
    pane.ready();
    pane.at(QStringLiteral("/home/u"));
    QTemporaryDir local;
    for (const char* n : {"f1", "f2"})
        test::writeFile(local.path() + QLatin1Char('/') + QLatin1String(n), "new");
    // Replies are kept and called later, so a question can stay open while the test looks at what
    // the other upload does.
    std::vector<std::pair<UploadConflict, SFTPBrowserModel::ConflictReply>> open;
    pane.model->setAskUploadConflict([&](const UploadConflict& c, bool many, SFTPBrowserModel::ConflictReply reply) {
        EXPECT_FALSE(many);
        open.emplace_back(c, reply);
    });
    // Two separate calls of one file each, so the question does not speak of several items.
    pane.model->upload({local.path() + QStringLiteral("/f1")});
    pane.model->upload({local.path() + QStringLiteral("/f2")});
    Pane::waitFor([&] { return open.size() == 1; });
    QTest::qWait(200);
    EXPECT_EQ(open.size(), 1u); // the other upload waits for this answer
    // Both uploads may run at once, and which asks first is not fixed. The name is taken from the
    // question instead of being assumed.
    const QString first = open[0].first.name;
    // The answer is "for all", yet this upload has only the one file. The second must not inherit
    // it.
    open[0].second(UploadConflictChoice::keepBoth, true);
    // The second upload asks for itself: the first one's "for all" is not its own.
    Pane::waitFor([&] { return open.size() == 2; });
    EXPECT_NE(open[1].first.name, first);
    open[1].second(UploadConflictChoice::replace, false);
    pane.settle();
    const QString second = open[1].first.name;
    // KeepBoth leaves the old file and puts the new one beside it with " (1)" added; replace puts
    // the new content under the old name.
    EXPECT_EQ(pane.client->data(QStringLiteral("/home/u/") + first), QByteArray("old"));
    EXPECT_EQ(pane.client->data(QStringLiteral("/home/u/") + first + QStringLiteral(" (1)")), QByteArray("new"));
    EXPECT_EQ(pane.client->data(QStringLiteral("/home/u/") + second), QByteArray("new"));
}

// While a folder download's conflict question is open, the list says the transfer waits for the
// answer instead of counting a file as on its way; once answered it counts again.
TEST(SFTPBrowserModelTest, ATransferHeldByItsConflictQuestionSaysItWaitsForTheAnswer)
{
    Pane pane;
    pane.client->add(QStringLiteral("/home/u/d"), dirMode);
    for (const char* n : {"x", "y", "z"})
        pane.client->add(QStringLiteral("/home/u/d/") + QLatin1String(n), fileMode, "serveur");
    pane.ready();
    pane.at(QStringLiteral("/home/u"));
    QTemporaryDir local;
    QDir(local.path()).mkdir(QStringLiteral("d"));
    // Only "y" exists on the local side, so of three files exactly one raises a question.
    test::writeFile(local.path() + QStringLiteral("/d/y"), "poste");
    std::vector<SFTPBrowserModel::ConflictReply> open;
    pane.model->setAskUploadConflict(
        [&](const UploadConflict&, bool, SFTPBrowserModel::ConflictReply reply) { open.push_back(reply); });
    pane.model->download({pane.entry(QStringLiteral("d"))}, local.path());
    Pane::waitFor([&] { return open.size() == 1; });
    // What the list shows as the question opens.
    const std::vector<SFTPTransfer> shown = pane.model->board().items();
    ASSERT_EQ(shown.size(), 1u);
    const SFTPTransfer& held = shown.front();
    // The transfer still counts as running; the waiting is a separate flag, so only the texts
    // change. The left text says it waits, and the file counter and right text stay empty.
    EXPECT_EQ(held.state, SFTPTransfer::State::running());
    EXPECT_EQ(held.filesTotal, 3);
    EXPECT_EQ(TransferText::left(held), QStringLiteral("En attente de votre réponse"));
    EXPECT_EQ(TransferText::files(held), std::nullopt);
    EXPECT_EQ(TransferText::right(held), QString());

    open[0](UploadConflictChoice::keepBoth, false);
    pane.settle();
    const SFTPTransfer ended = pane.model->queue().snapshot().front();
    // The flag must be lowered by the answer, or the finished transfer would go on saying that it
    // waits.
    EXPECT_FALSE(ended.awaitingAnswer);
    EXPECT_EQ(TransferText::files(ended), QStringLiteral("fichier 3 / 3"));
    // The local file keeps its content: keepBoth puts the server's version under another name, and
    // it still counts as the third file.
    EXPECT_EQ(test::readFile(local.path() + QStringLiteral("/d/y")), "poste");
}

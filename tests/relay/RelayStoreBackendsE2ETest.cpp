// The relay's two stores, SQLite and PostgreSQL, answering the same table of operations; and what
// only several nodes on one PostgreSQL database can show: compare-and-swap and box limits raced
// through two stores, the expiry sweep run by both, migrations, and a database restarted in the
// middle of writes.
#include "PostgresRelayStore.h"
#include "RelayDigest.h"
#include "SqliteRelayStore.h"

#include "peers/PostgresPeer.h"
#include "support/ErrorOf.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <libpq-fe.h>
#include <mutex>
#include <sqlite3.h>
#include <thread>

using namespace kol::relay;
using kol::test::PostgresPeer;

namespace {

constexpr std::int64_t hour = 3600LL * 1000;
const BoxLimits limits{1000, 3, 2500};

std::string name(int n)
{
    char text[33];
    std::snprintf(text, sizeof text, "%032x", n);
    return text;
}

BoxAddress box(int n, BoxKind kind = BoxKind::sync)
{
    return BoxAddress{kind, name(n)};
}

PutRequest putOf(const BoxAddress& address, const std::string& file, const std::string& token, const std::string& data,
                 std::int64_t now = 1000, std::optional<std::string> ifMatch = std::nullopt)
{
    PutRequest request;
    request.address = address;
    request.name = file;
    request.tokenHash = tokenHash(token);
    request.ifMatch = std::move(ifMatch);
    request.data = data;
    request.etag = sha256Hex(data);
    request.now = now;
    request.expiresAt = now + hour;
    request.limits = limits;
    return request;
}

std::shared_ptr<RelayStore> makeStore(const std::string& backend, QTemporaryDir& folder)
{
    if (backend == "sqlite")
        return std::make_shared<SqliteRelayStore>(folder.filePath(QStringLiteral("relay.sqlite3")).toStdString());
    return std::make_shared<PostgresRelayStore>(PostgresPeer::shared().newDatabase().toStdString());
}

class RelayStoreBackends : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override { store = makeStore(GetParam(), folder); }
    QTemporaryDir folder;
    std::shared_ptr<RelayStore> store;
};

TEST_P(RelayStoreBackends, TokensBindABoxAtItsFirstWriteAndAnOtherTokenLearnsNothing)
{
    const BoxAddress address = box(1);
    const auto hash = tokenHash("owner");
    EXPECT_EQ(store->list(address, hash, 1000).outcome, StoreOutcome::done);  // nobody wrote: empty
    EXPECT_EQ(store->read(address, name(7), hash, 1000).outcome, StoreOutcome::notFound);
    EXPECT_EQ(store->remove(address, name(7), hash, 1000), StoreOutcome::notFound);

    const PutResult first = store->put(putOf(address, name(7), "owner", "abc"));
    ASSERT_EQ(first.outcome, StoreOutcome::done);
    EXPECT_EQ(first.entry.etag, sha256Hex("abc"));
    EXPECT_EQ(first.entry.size, 3);

    const auto stranger = tokenHash("stranger");
    EXPECT_EQ(store->put(putOf(address, name(8), "stranger", "x")).outcome, StoreOutcome::unauthorized);
    EXPECT_EQ(store->list(address, stranger, 1000).outcome, StoreOutcome::unauthorized);
    EXPECT_EQ(store->read(address, name(7), stranger, 1000).outcome, StoreOutcome::unauthorized);
    EXPECT_EQ(store->read(address, name(99), stranger, 1000).outcome, StoreOutcome::unauthorized);
    EXPECT_EQ(store->remove(address, name(7), stranger, 1000), StoreOutcome::unauthorized);
    // The same box id of the other kind is another box.
    EXPECT_EQ(store->put(putOf(box(1, BoxKind::team), name(7), "stranger", "y")).outcome, StoreOutcome::done);

    const StoredFile read = store->read(address, name(7), hash, 1000);
    ASSERT_EQ(read.outcome, StoreOutcome::done);
    EXPECT_EQ(read.data, "abc");
    EXPECT_EQ(read.entry, first.entry);
    // The same look, the bytes left out where the store can.
    const StoredFile found = store->stat(address, name(7), hash, 1000);
    EXPECT_EQ(found.outcome, StoreOutcome::done);
    EXPECT_EQ(found.entry, first.entry);
    EXPECT_EQ(found.data, GetParam() == "sqlite" ? "" : "abc");
    EXPECT_EQ(store->stat(address, name(7), stranger, 1000).outcome, StoreOutcome::unauthorized);
    EXPECT_EQ(store->stat(address, name(99), hash, 1000).outcome, StoreOutcome::notFound);
    const Listing listing = store->list(address, hash, 1000);
    ASSERT_EQ(listing.files.size(), 1u);
    EXPECT_EQ(listing.files[0], first.entry);
    EXPECT_EQ(store->remove(address, name(7), hash, 1000), StoreOutcome::done);
    EXPECT_EQ(store->remove(address, name(7), hash, 1000), StoreOutcome::notFound);
}

// A reader that holds a file's bytes names their tag and is sent the bytes only when the file now
// has others; everything else is answered as a read.
TEST_P(RelayStoreBackends, AReadNamingTheHeldTagIsSentTheBytesOnlyWhenTheyChanged)
{
    const BoxAddress address = box(4, BoxKind::team);
    const auto hash = tokenHash("owner");
    const std::string bytes(300, 'h');
    const PutResult first = store->put(putOf(address, name(1), "owner", bytes));
    ASSERT_EQ(first.outcome, StoreOutcome::done);

    const StoredFile held = store->readUnless(address, name(1), hash, 1000, first.entry.etag);
    EXPECT_EQ(held.outcome, StoreOutcome::done);
    EXPECT_EQ(held.entry, first.entry);
    EXPECT_EQ(held.data, "");
    EXPECT_EQ(store->readUnless(address, name(1), hash, 1000, sha256Hex("other")).data, bytes);

    const PutResult second = store->put(putOf(address, name(1), "owner", "changed"));
    ASSERT_EQ(second.outcome, StoreOutcome::done);
    const StoredFile changed = store->readUnless(address, name(1), hash, 1000, first.entry.etag);
    EXPECT_EQ(changed.entry, second.entry);
    EXPECT_EQ(changed.data, "changed");

    // The tag a reader holds opens nothing: another token, a missing file, an expired one.
    EXPECT_EQ(store->readUnless(address, name(1), tokenHash("stranger"), 1000, second.entry.etag).outcome,
              StoreOutcome::unauthorized);
    EXPECT_EQ(store->readUnless(address, name(2), hash, 1000, second.entry.etag).outcome, StoreOutcome::notFound);
    EXPECT_EQ(store->readUnless(address, name(1), hash, 1000 + 2 * hour, second.entry.etag).outcome,
              StoreOutcome::notFound);
}

TEST_P(RelayStoreBackends, AConditionalRemovalDeletesOnlyTheTagItNames)
{
    const BoxAddress address = box(9);
    const auto hash = tokenHash("owner");
    ASSERT_EQ(store->put(putOf(address, name(1), "owner", "old")).outcome, StoreOutcome::done);
    ASSERT_EQ(store->put(putOf(address, name(1), "owner", "new")).outcome, StoreOutcome::done);
    EXPECT_EQ(store->remove(address, name(1), hash, 1000, sha256Hex("old")), StoreOutcome::preconditionFailed);
    EXPECT_EQ(store->read(address, name(1), hash, 1000).data, "new");
    EXPECT_EQ(store->remove(address, name(1), tokenHash("stranger"), 1000, sha256Hex("new")),
              StoreOutcome::unauthorized);
    EXPECT_EQ(store->remove(address, name(1), hash, 1000, sha256Hex("new")), StoreOutcome::done);
    EXPECT_EQ(store->read(address, name(1), hash, 1000).outcome, StoreOutcome::notFound);
    // Gone is gone, whatever the condition.
    EXPECT_EQ(store->remove(address, name(1), hash, 1000, sha256Hex("new")), StoreOutcome::notFound);
    ASSERT_EQ(store->put(putOf(address, name(2), "owner", "x")).outcome, StoreOutcome::done);
    EXPECT_EQ(store->remove(address, name(2), hash, 1000, std::string("*")), StoreOutcome::done);
}

TEST_P(RelayStoreBackends, ConditionalWritesLimitsAndTotals)
{
    const BoxAddress address = box(2);
    struct Case {
        const char* what;
        int file;
        std::string data;
        std::optional<std::string> ifMatch;
        StoreOutcome expected;
    };
    const std::string tagOfA = sha256Hex("a");
    const std::vector<Case> cases{
        {"if-match on a missing file", 1, "a", "*", StoreOutcome::preconditionFailed},
        {"new file", 1, "a", std::nullopt, StoreOutcome::done},
        {"stale tag", 1, "b", sha256Hex("zz"), StoreOutcome::preconditionFailed},
        {"current tag", 1, "b", tagOfA, StoreOutcome::done},
        {"the old tag again", 1, "c", tagOfA, StoreOutcome::preconditionFailed},
        {"any existing file", 1, "c", "*", StoreOutcome::done},
        {"second file", 2, std::string(1000, 'x'), std::nullopt, StoreOutcome::done},
        {"third file, at the count", 3, std::string(1000, 'y'), std::nullopt, StoreOutcome::done},
        {"fourth file, past the count", 4, "d", std::nullopt, StoreOutcome::tooManyFiles},
        {"a replacement at the count", 3, std::string(400, 'y'), std::nullopt, StoreOutcome::done},
        {"a replacement past the box total", 3, std::string(1500, 'z'), std::nullopt, StoreOutcome::quotaExceeded},
        {"a replacement at the box total", 3, std::string(1499, 'z'), std::nullopt, StoreOutcome::done},
    };
    for (const Case& c : cases)
        EXPECT_EQ(store->put(putOf(address, name(c.file), "owner", c.data, 1000, c.ifMatch)).outcome, c.expected) << c.what;
    const Listing listing = store->list(address, tokenHash("owner"), 1000);
    ASSERT_EQ(listing.files.size(), 3u);
    EXPECT_EQ(listing.files[0].etag, sha256Hex("c"));
    EXPECT_EQ(listing.files[2].size, 1499);
}

// A write that may only create: the first one stores its bytes, a second finds the file and
// changes nothing, and a file whose retention ended counts as absent.
TEST_P(RelayStoreBackends, AWriteThatOnlyCreatesStoresOnlyTheFirst)
{
    const BoxAddress address = box(5);
    auto create = [&](const std::string& data, std::int64_t now) {
        PutRequest request = putOf(address, name(1), "owner", data, now);
        request.onlyIfAbsent = true;
        return store->put(request).outcome;
    };
    EXPECT_EQ(create("first", 1000), StoreOutcome::done);
    EXPECT_EQ(create("second", 1000), StoreOutcome::preconditionFailed);
    StoredFile kept = store->read(address, name(1), tokenHash("owner"), 1000);
    ASSERT_EQ(kept.outcome, StoreOutcome::done);
    EXPECT_EQ(kept.data, "first");
    EXPECT_EQ(create("after expiry", 1000 + hour), StoreOutcome::done);
    EXPECT_EQ(store->read(address, name(1), tokenHash("owner"), 1000 + hour).data, "after expiry");
}

TEST_P(RelayStoreBackends, ExpiredFilesVanishAWriteRenewsAndTheSweepFreesEmptyBoxes)
{
    const BoxAddress kept = box(3);
    const BoxAddress left = box(4);
    ASSERT_EQ(store->put(putOf(kept, name(1), "owner", "old", 1000)).outcome, StoreOutcome::done);
    ASSERT_EQ(store->put(putOf(kept, name(2), "owner", "renewed", 1000)).outcome, StoreOutcome::done);
    ASSERT_EQ(store->put(putOf(left, name(1), "owner", "gone", 1000)).outcome, StoreOutcome::done);
    ASSERT_EQ(store->put(putOf(kept, name(2), "owner", "renewed", 1000 + hour / 2)).outcome, StoreOutcome::done);

    const std::int64_t later = 1000 + hour;  // the first writes' expiry
    EXPECT_EQ(store->read(kept, name(1), tokenHash("owner"), later).outcome, StoreOutcome::notFound);
    EXPECT_EQ(store->list(kept, tokenHash("owner"), later).files.size(), 1u);
    const SweepResult swept = store->sweep(later);
    EXPECT_EQ(swept.files, 2);
    EXPECT_EQ(swept.boxes, 1);
    EXPECT_EQ(store->sweep(later).files, 0);
    EXPECT_EQ(store->read(kept, name(2), tokenHash("owner"), later).data, "renewed");
    // The emptied box went with its token: a new first writer binds it.
    EXPECT_EQ(store->put(putOf(left, name(1), "newcomer", "mine", later)).outcome, StoreOutcome::done);
    EXPECT_TRUE(store->healthy());
}

// A box made with a seal, once retired, takes no change from its token, not even after its files
// expired and the sweep ran: nobody can make it again as a box of their own either.
TEST_P(RelayStoreBackends, ARetiredBoxTakesNoChangeEvenOnceItsFilesExpired)
{
    const BoxAddress sealed = box(5, BoxKind::team);
    const BoxAddress plain = box(6, BoxKind::team);
    const std::string keeper(64, 'e');
    const auto owner = tokenHash("owner");
    ASSERT_EQ(store->seal(sealed, owner, {keeper, std::string(64, 'f')}, 1000), StoreOutcome::done);
    EXPECT_EQ(store->seal(sealed, tokenHash("other"), {keeper}, 1000), StoreOutcome::boxExists);
    EXPECT_EQ(store->list(sealed, tokenHash("other"), 1000).outcome, StoreOutcome::unauthorized);
    ASSERT_EQ(store->put(putOf(sealed, name(1), "owner", "pointer", 1000)).outcome, StoreOutcome::done);
    ASSERT_EQ(store->put(putOf(plain, name(1), "owner", "old way", 1000)).outcome, StoreOutcome::done);

    const BoxSeal seal = store->sealOf(sealed, owner, 1000);
    EXPECT_EQ(seal.outcome, StoreOutcome::done);
    EXPECT_EQ(seal.keepers, (std::vector<std::string>{keeper, std::string(64, 'f')}));
    EXPECT_FALSE(seal.retired);
    EXPECT_TRUE(store->sealOf(plain, owner, 1000).keepers.empty());
    EXPECT_EQ(store->sealOf(sealed, tokenHash("other"), 1000).outcome, StoreOutcome::unauthorized);
    EXPECT_EQ(store->seal(plain, owner, {keeper}, 1000), StoreOutcome::boxExists);

    EXPECT_EQ(store->retire(sealed, tokenHash("other"), 1000), StoreOutcome::unauthorized);
    EXPECT_EQ(store->retire(plain, owner, 1000), StoreOutcome::unsupported);
    ASSERT_EQ(store->retire(sealed, owner, 1000), StoreOutcome::done);
    EXPECT_TRUE(store->sealOf(sealed, owner, 1000).retired);
    EXPECT_TRUE(store->list(sealed, owner, 1000).retired);
    EXPECT_FALSE(store->list(plain, owner, 1000).retired);
    EXPECT_EQ(store->put(putOf(sealed, name(2), "owner", "forged", 1000)).outcome, StoreOutcome::retired);
    EXPECT_EQ(store->put(putOf(sealed, name(1), "owner", "forged", 1000, "*")).outcome, StoreOutcome::retired);
    EXPECT_EQ(store->remove(sealed, name(1), owner, 1000), StoreOutcome::retired);
    EXPECT_EQ(store->remove(sealed, name(1), owner, 1000, "*"), StoreOutcome::retired);
    EXPECT_EQ(store->read(sealed, name(1), owner, 1000).data, "pointer");
    EXPECT_EQ(store->remove(plain, name(1), owner, 1000), StoreOutcome::done);

    const std::int64_t later = 1000 + hour;
    store->sweep(later);
    EXPECT_EQ(store->put(putOf(sealed, name(1), "owner", "forged", later)).outcome, StoreOutcome::retired);
    EXPECT_EQ(store->put(putOf(sealed, name(1), "newcomer", "mine", later)).outcome, StoreOutcome::unauthorized);
    EXPECT_TRUE(store->list(sealed, owner, later).retired);
}

INSTANTIATE_TEST_SUITE_P(Stores, RelayStoreBackends, testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

// Rows of `table` in one SQLite file, read beside the store as a backup would.
std::int64_t rowsIn(const std::string& file, const char* table)
{
    sqlite3* db = nullptr;
    std::int64_t rows = -1;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* query = nullptr;
        if (sqlite3_prepare_v2(db, (std::string("SELECT COUNT(*) FROM ") + table).c_str(), -1, &query, nullptr)
                == SQLITE_OK
            && sqlite3_step(query) == SQLITE_ROW)
            rows = sqlite3_column_int64(query, 0);
        sqlite3_finalize(query);
    }
    sqlite3_close(db);
    return rows;
}

TEST(RelayStoreSqlite, BoxesSpreadOverTheFilesCountedAtCreationWhateverLaterOpeningsAsk)
{
    QTemporaryDir folder;
    const std::string path = folder.filePath(QStringLiteral("relay.sqlite3")).toStdString();
    const int boxes = 40;
    {
        SqliteRelayStore store(path, 4);
        ASSERT_EQ(store.files().size(), 4u);
        for (int n = 0; n < boxes; ++n)
            ASSERT_EQ(store.put(putOf(box(n, n % 2 ? BoxKind::team : BoxKind::sync), name(1), "owner",
                                      "file " + std::to_string(n)))
                          .outcome,
                      StoreOutcome::done);
    }
    for (const int asked : {1, 8}) {
        SqliteRelayStore store(path, asked);
        ASSERT_EQ(store.files().size(), 4u) << asked;
        std::int64_t spread = 0;
        for (const std::string& file : store.files()) {
            const std::int64_t rows = rowsIn(file, "files");
            EXPECT_GT(rows, 0) << file;  // every file takes a share
            EXPECT_EQ(rowsIn(file, "boxes"), rows) << file;  // a box and its file together
            spread += rows;
        }
        EXPECT_EQ(spread, boxes);
        for (int n = 0; n < boxes; ++n) {
            const BoxAddress address = box(n, n % 2 ? BoxKind::team : BoxKind::sync);
            EXPECT_EQ(store.read(address, name(1), tokenHash("owner"), 1000).data, "file " + std::to_string(n)) << n;
            EXPECT_EQ(store.read(address, name(1), tokenHash("other"), 1000).outcome, StoreOutcome::unauthorized);
        }
        const StoreFigures figures = store.figures();
        EXPECT_EQ(figures.syncBoxes + figures.teamBoxes, boxes);
        EXPECT_EQ(figures.syncFiles, boxes / 2);
        EXPECT_EQ(figures.teamFiles, boxes / 2);
    }
    {
        SqliteRelayStore store(path, 2);
        const SweepResult swept = store.sweep(1000 + hour);
        EXPECT_EQ(swept.files, boxes);
        EXPECT_EQ(swept.boxes, boxes);
        EXPECT_EQ(store.figures().bytes, 0);
    }
    // A file of the store gone: refused, rather than its boxes made again empty for anyone to take.
    ASSERT_TRUE(QFile::remove(QString::fromStdString(path + ".shard2")));
    const auto refused = kol::test::errorOf<std::runtime_error>([&] { SqliteRelayStore store(path, 4); });
    ASSERT_TRUE(refused);
    EXPECT_NE(std::string(refused->what()).find("relay.sqlite3.shard2 is missing"), std::string::npos)
        << refused->what();
}

TEST(RelayStoreSqlite, AStoreMadeAsOneFileStaysOneFile)
{
    QTemporaryDir folder;
    const std::string path = folder.filePath(QStringLiteral("relay.sqlite3")).toStdString();
    {
        SqliteRelayStore store(path, 1);
        for (int n = 0; n < 5; ++n)
            ASSERT_EQ(store.put(putOf(box(n), name(1), "owner", "kept")).outcome, StoreOutcome::done);
    }
    // As a store made before the count was recorded: only its tables.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "DROP TABLE store_settings", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);

    SqliteRelayStore store(path, 8);
    EXPECT_EQ(store.files(), std::vector<std::string>{path});
    for (int n = 0; n < 5; ++n)
        EXPECT_EQ(store.read(box(n), name(1), tokenHash("owner"), 1000).data, "kept") << n;
    for (int n = 5; n < 10; ++n)
        ASSERT_EQ(store.put(putOf(box(n), name(1), "owner", "new")).outcome, StoreOutcome::done);
    EXPECT_EQ(rowsIn(path, "files"), 10);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(path + ".shard1")));
}

// Two relay nodes: two stores of their own on one database.
struct TwoNodes {
    TwoNodes() : uri(PostgresPeer::shared().newDatabase().toStdString()),
                 a(std::make_shared<PostgresRelayStore>(uri)), b(std::make_shared<PostgresRelayStore>(uri)) {}
    std::string uri;
    std::shared_ptr<RelayStore> a;
    std::shared_ptr<RelayStore> b;
    RelayStore& node(int i) { return i % 2 ? *b : *a; }
};

TEST(RelayStorePostgres, ThirtyTwoWritersThroughTwoNodesHaveOneWinnerPerTag)
{
    TwoNodes nodes;
    const BoxAddress address = box(10);
    std::string tag = nodes.a->put(putOf(address, name(1), "owner", "round 0")).entry.etag;
    for (int round = 1; round <= 3; ++round) {
        std::atomic<int> winners{0};
        std::atomic<int> refused{0};
        std::mutex lock;
        std::string winningTag;
        std::vector<std::jthread> writers;
        for (int i = 0; i < 32; ++i)
            writers.emplace_back([&, i] {
                const std::string data = "round " + std::to_string(round) + " writer " + std::to_string(i);
                const PutResult result = nodes.node(i).put(putOf(address, name(1), "owner", data, 1000, tag));
                if (result.outcome == StoreOutcome::done) {
                    ++winners;
                    std::lock_guard guard(lock);
                    winningTag = result.entry.etag;
                } else if (result.outcome == StoreOutcome::preconditionFailed) {
                    ++refused;
                }
            });
        writers.clear();
        EXPECT_EQ(winners, 1) << "round " << round;
        EXPECT_EQ(refused, 31) << "round " << round;
        EXPECT_EQ(nodes.b->read(address, name(1), tokenHash("owner"), 1000).entry.etag, winningTag);
        tag = winningTag;
    }
}

TEST(RelayStorePostgres, TwoNodesFillingOneBoxNeverPassItsLimits)
{
    TwoNodes nodes;
    // Files: 3 at most, raced by 24 writers of distinct files.
    std::atomic<int> stored{0};
    {
        std::vector<std::jthread> writers;
        for (int i = 0; i < 24; ++i)
            writers.emplace_back([&, i] {
                if (nodes.node(i).put(putOf(box(11), name(i), "owner", "f")).outcome == StoreOutcome::done)
                    ++stored;
            });
    }
    EXPECT_EQ(stored, 3);
    EXPECT_EQ(nodes.a->list(box(11), tokenHash("owner"), 1000).files.size(), 3u);
    // Bytes: 2,500 at most, raced by writers of 600 bytes each: four fit.
    stored = 0;
    {
        std::vector<std::jthread> writers;
        for (int i = 0; i < 16; ++i)
            writers.emplace_back([&, i] {
                PutRequest request = putOf(box(12), name(i % 8), "owner", std::string(600, char('a' + i)));
                request.limits.files = 100;
                if (nodes.node(i).put(request).outcome == StoreOutcome::done)
                    ++stored;
            });
    }
    std::int64_t total = 0;
    for (const StoredEntry& entry : nodes.b->list(box(12), tokenHash("owner"), 1000).files)
        total += entry.size;
    EXPECT_LE(total, 2500);
    EXPECT_EQ(total, 2400);
    // Two first writers of one box with different tokens: one binds it, the other is refused.
    std::atomic<int> bound{0};
    {
        std::vector<std::jthread> writers;
        for (int i = 0; i < 8; ++i)
            writers.emplace_back([&, i] {
                if (nodes.node(i).put(putOf(box(13), name(i), "token " + std::to_string(i), "x")).outcome == StoreOutcome::done)
                    ++bound;
            });
    }
    EXPECT_EQ(bound, 1);
}

TEST(RelayStorePostgres, TheSweepOnTwoNodesRemovesEachExpiredFileOnceAndKeepsRenewedOnes)
{
    TwoNodes nodes;
    for (int b = 0; b < 20; ++b)
        for (int f = 0; f < 3; ++f)
            ASSERT_EQ(nodes.a->put(putOf(box(100 + b), name(f), "owner", "x", 1000)).outcome, StoreOutcome::done);
    // One file renewed in each of the first five boxes.
    for (int b = 0; b < 5; ++b)
        ASSERT_EQ(nodes.b->put(putOf(box(100 + b), name(0), "owner", "y", 2000)).outcome, StoreOutcome::done);

    const std::int64_t clock = 1000 + hour;
    SweepResult first;
    SweepResult second;
    {
        std::jthread one([&] { first = nodes.a->sweep(clock); });
        std::jthread two([&] { second = nodes.b->sweep(clock); });
    }
    EXPECT_EQ(first.files + second.files, 55);
    EXPECT_EQ(first.boxes + second.boxes, 15);
    for (int b = 0; b < 5; ++b)
        EXPECT_EQ(nodes.a->read(box(100 + b), name(0), tokenHash("owner"), clock).data, "y");
    EXPECT_EQ(nodes.a->sweep(clock).files + nodes.b->sweep(clock).files, 0);
}

TEST(RelayStorePostgres, NodesStartingTogetherMigrateOnceAndANewerDatabaseIsRefused)
{
    const std::string uri = PostgresPeer::shared().newDatabase().toStdString();
    std::atomic<int> started{0};
    {
        std::vector<std::jthread> nodes;
        for (int i = 0; i < 6; ++i)
            nodes.emplace_back([&] {
                try {
                    PostgresRelayStore store(uri);
                    ++started;
                } catch (const std::exception& error) {
                    ADD_FAILURE() << error.what();
                }
            });
    }
    EXPECT_EQ(started, 6);

    PGconn* connection = PQconnectdb(uri.c_str());
    ASSERT_EQ(PQstatus(connection), CONNECTION_OK);
    PQclear(PQexec(connection, "UPDATE relay_schema SET version = version + 1"));
    PQfinish(connection);
    try {
        PostgresRelayStore store(uri);
        FAIL() << "a database of a newer schema was opened";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("newer kolvenmark-relay"), std::string::npos) << error.what();
    }
}

TEST(RelayStorePostgres, PasswordsStayOutOfMessages)
{
    EXPECT_EQ(withoutPassword("postgresql://relay:s3cret@db.example:5432/relay"), "postgresql://relay:***@db.example:5432/relay");
    EXPECT_EQ(withoutPassword("postgresql://db/relay?sslmode=require&password=s3cret"),
              "postgresql://db/relay?sslmode=require&password=***");
    EXPECT_EQ(withoutPassword("host=db password=s3cret dbname=relay"), "host=db password=*** dbname=relay");
    try {
        PostgresRelayStore store("postgresql://relay:s3cret@127.0.0.1:1/relay?connect_timeout=2");
        FAIL() << "connected to nothing";
    } catch (const StoreUnavailable& error) {
        EXPECT_EQ(std::string(error.what()).find("s3cret"), std::string::npos) << error.what();
    }
}

// The database restarted as after a crash while a node writes: every write the node acknowledged is
// there afterwards, what failed failed as "unavailable" (never as a wrong answer), and the same
// store works again without being made anew.
TEST(RelayStorePostgres, ADatabaseRestartLosesNoAcknowledgedWriteAndTheNodeRecovers)
{
    PostgresPeer own;
    const std::string uri = own.newDatabase().toStdString();
    auto store = std::make_shared<PostgresRelayStore>(uri);
    std::mutex lock;
    std::vector<std::pair<std::string, std::string>> acknowledged;  // name, tag
    std::atomic<int> unavailable{0};
    std::atomic<int> wrong{0};
    std::atomic<bool> stop{false};
    std::vector<std::jthread> writers;
    for (int w = 0; w < 4; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; i < 2000 && !stop; ++i) {
                const std::string file = name(w * 10000 + i);
                PutRequest request = putOf(box(20 + w), file, "owner", "write " + file);
                request.limits = BoxLimits{1000, 100000, 1 << 30};
                try {
                    const PutResult result = store->put(request);
                    if (result.outcome == StoreOutcome::done) {
                        std::lock_guard guard(lock);
                        acknowledged.emplace_back(file, result.entry.etag);
                    } else {
                        ++wrong;
                    }
                } catch (const StoreUnavailable&) {
                    ++unavailable;
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            }
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(own.restartImmediately()) << own.log().toStdString();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop = true;
    writers.clear();

    EXPECT_EQ(wrong, 0);
    EXPECT_GT(unavailable, 0) << "the restart was never seen by a writer";
    ASSERT_FALSE(acknowledged.empty());
    for (const auto& [file, tag] : acknowledged) {
        const int writer = int(std::stoll(file, nullptr, 16) / 10000);
        const StoredFile read = store->read(box(20 + writer), file, tokenHash("owner"), 1000);
        ASSERT_EQ(read.outcome, StoreOutcome::done) << file;
        EXPECT_EQ(read.entry.etag, tag);
    }
    EXPECT_EQ(store->put(putOf(box(30), name(1), "owner", "after")).outcome, StoreOutcome::done);
    EXPECT_TRUE(store->healthy());
}

} // namespace

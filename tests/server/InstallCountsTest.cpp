// The install counter keeps a file of its own, apart from the relay store's main file (whose
// writer it would otherwise wait for, and hold up): the counts an earlier version kept in that
// file are added to it once, and that file is never written again.
#include "ServerUnderTest.h"
#include "SqliteRelayStore.h"
#include "UpdateService.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

using namespace kol::relay;
using namespace kol::test;

namespace {

// The rows of the table "installs" of `path`, read with a connection of the test's own.
std::vector<InstallCount> installsIn(const std::string& path)
{
    sqlite3* db = nullptr;
    std::vector<InstallCount> rows;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* query = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT version, day, count FROM installs ORDER BY version, day", -1, &query, nullptr)
            == SQLITE_OK)
            while (sqlite3_step(query) == SQLITE_ROW)
                rows.push_back({reinterpret_cast<const char*>(sqlite3_column_text(query, 0)),
                                reinterpret_cast<const char*>(sqlite3_column_text(query, 1)), sqlite3_column_int64(query, 2)});
        sqlite3_finalize(query);
    }
    sqlite3_close(db);
    return rows;
}

} // namespace

TEST(InstallCountsTest, CountsLiveInAFileOfTheirOwnAndEarlierCountsAreAddedOnce)
{
    TemporaryFolder folder;
    const std::string store = folder.path() + "/relay.sqlite3";
    const std::string counts = folder.path() + "/installs.sqlite3";
    // What an earlier version counted in the store's main file.
    SqliteRelayStore relay(store, 2);
    {
        SqliteInstallCounts earlier(store);
        earlier.add("1.2.0", "2026-12-01");
        earlier.add("1.2.0", "2026-12-01");
        earlier.add("1.3.0", "2026-12-02");
    }
    const std::vector<InstallCount> before = installsIn(store);
    ASSERT_EQ(before.size(), 2u);
    {
        SqliteInstallCounts now(counts, store);
        EXPECT_EQ(now.all(), (std::vector<InstallCount>{{"1.2.0", "2026-12-01", 2}, {"1.3.0", "2026-12-02", 1}}));
        now.add("1.3.0", "2026-12-02");
        now.add("1.4.0", "2026-12-03");
    }
    // Opened again, the earlier counts are not added a second time; the store's file is as it was.
    SqliteInstallCounts again(counts, store);
    EXPECT_EQ(again.all(), (std::vector<InstallCount>{
                               {"1.2.0", "2026-12-01", 2}, {"1.3.0", "2026-12-02", 2}, {"1.4.0", "2026-12-03", 1}}));
    EXPECT_EQ(installsIn(store), before);
    // A node that never counted anywhere else starts from nothing.
    SqliteInstallCounts fresh(folder.path() + "/other.sqlite3", folder.path() + "/absent.sqlite3");
    EXPECT_TRUE(fresh.all().empty());
}

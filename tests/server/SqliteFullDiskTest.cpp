// The SQLite store on a disk that runs full (a small tmpfs mounted for the test: root only; the
// test is skipped, saying so, where mounting is not allowed). Its files share the disk and one
// state of it: once a write or a removal goes through in any of them, the store takes writes
// again, and the log says once when the disk ran full and once when it had room again.
#include "RelayDigest.h"
#include "RelayBoxes.h"
#include "ServerUnderTest.h"
#include "SqliteRelayStore.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <sys/mount.h>

using namespace kol::relay;
using namespace kol::test;

namespace {

constexpr std::size_t mebibyte = 1024 * 1024;

class SmallDisk {
public:
    explicit SmallDisk(std::size_t bytes)
    {
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
        mounted_ = ::mount("tmpfs", folder_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
        if (!mounted_)
            error_ = std::strerror(errno);
    }
    ~SmallDisk()
    {
        if (mounted_)
            ::umount2(folder_.path().c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }
    std::string file(const char* name) const { return folder_.path() + "/" + name; }

private:
    TemporaryFolder folder_;
    bool mounted_ = false;
    std::string error_;
};

PutRequest put(int box, int n)
{
    char id[40];
    PutRequest request;
    std::snprintf(id, sizeof id, "%032x", box);
    request.address = {BoxKind::team, id};
    std::snprintf(id, sizeof id, "%032x", n);
    request.name = id;
    request.tokenHash = tokenHash("owner");
    request.data = std::string(mebibyte, char(n));
    request.etag = sha256Hex(request.data);
    request.now = 1'800'000'000'000;
    request.expiresAt = request.now + retentionMs;
    request.limits = defaultLimits(BoxKind::team);
    return request;
}

} // namespace

TEST(SqliteFullDiskTest, ARemovalInAnyFileMakesTheWholeStoreWritableAgainAndTheLogSaysSoOnce)
{
    SmallDisk disk(24 * mebibyte);
    if (!disk.mounted())
        GTEST_SKIP() << "a tmpfs cannot be mounted here (" << disk.error() << ")";
    SqliteRelayStore store(disk.file("relay.sqlite3"), 2);
    std::mutex lock;
    std::vector<std::string> lines;
    store.logTo([&](const std::string& line) {
        std::lock_guard guard(lock);
        lines.push_back(line);
    });
    std::vector<PutRequest> stored;
    bool full = false;
    for (int n = 0; n < 64 && !full; ++n) {
        try {
            PutRequest request = put(n % 8, n);
            ASSERT_EQ(store.put(request).outcome, StoreOutcome::done);
            stored.push_back(std::move(request));
        } catch (const StoreFull&) {
            full = true;
        }
    }
    ASSERT_TRUE(full);
    ASSERT_FALSE(stored.empty());
    // Writes to other boxes until a dozen in a row are refused, so that both files have found the
    // disk full (some may go through first, in room the refusals gave back).
    int refusedInARow = 0;
    for (int box = 100; box < 400 && refusedInARow < 12; ++box) {
        try {
            PutRequest request = put(box, box);
            store.put(request);
            stored.push_back(std::move(request));
            refusedInARow = 0;
        } catch (const StoreFull&) {
            ++refusedInARow;
        }
    }
    ASSERT_EQ(refusedInARow, 12);
    EXPECT_FALSE(store.writable());
    // One removal, in whichever file holds it.
    const PutRequest& first = stored.front();
    ASSERT_EQ(store.remove(first.address, first.name, first.tokenHash, first.now), StoreOutcome::done);
    EXPECT_TRUE(store.writable());
    // Each time the disk ran full is told once, and so is its end.
    std::lock_guard guard(lock);
    ASSERT_FALSE(lines.empty());
    for (std::size_t n = 0; n < lines.size(); ++n)
        EXPECT_NE(lines[n].find(n % 2 == 0 ? "the disk is full" : "room on the disk again"), std::string::npos)
            << ::testing::PrintToString(lines);
    EXPECT_EQ(lines.size() % 2, 0u) << ::testing::PrintToString(lines);
}

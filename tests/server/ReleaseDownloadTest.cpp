// Release archives sent to slow or vanishing readers: each download is read from its file a piece
// at a time (twenty readers of a large release cost the server no copy of it each), downloads at
// once are bounded, and the log counts the bytes that really left, not the file's size.
#include "RawHttp.h"
#include "ServerUnderTest.h"
#include "UpdateService.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <regex>
#include <thread>
#include <vector>

using namespace kol::relay;
using namespace kol::test;

namespace {

constexpr std::uint64_t mebibyte = 1024 * 1024;

std::uint64_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0;
    std::uint64_t resident = 0;
    statm >> size >> resident;
    return resident * std::uint64_t(::sysconf(_SC_PAGESIZE));
}

class ReleaseServer {
public:
    explicit ReleaseServer(int downloadsAtOnce)
    {
        std::filesystem::create_directories(folder_.path() + "/updates/releases");
        std::ofstream release(folder_.path() + "/updates/releases/big.tar.gz", std::ios::binary);
        const std::string block(mebibyte, 'r');
        for (std::uint64_t n = 0; n < releaseSize / mebibyte; ++n)
            release.write(block.data(), std::streamsize(block.size()));
        release.close();
        auto router = std::make_shared<Router>();
        UpdateService::add(*router, folder_.path() + "/updates",
                           std::make_shared<SqliteInstallCounts>(folder_.path() + "/relay.sqlite3"),
                           [] { return std::int64_t(1'800'000'000'000); }, downloadsAtOnce);
        server_ = std::make_unique<ServerUnderTest>(ServerOptions{}, router);
    }
    int port() const { return server_->port(); }
    std::string log() const { return server_->log(); }

    static constexpr std::uint64_t releaseSize = 48 * mebibyte;

private:
    TemporaryFolder folder_;
    std::unique_ptr<ServerUnderTest> server_;
};

const std::string download = "GET /releases/big.tar.gz HTTP/1.1\r\nHost: t\r\n\r\n";

} // namespace

TEST(ReleaseDownloadTest, TwentyReadersOfALargeReleaseCostNoCopyOfItAndTheLogCountsWhatLeft)
{
    ReleaseServer server(64);
    const std::uint64_t before = residentBytes();
    std::vector<std::unique_ptr<RawConnection>> readers;
    for (int n = 0; n < 20; ++n) {
        readers.push_back(std::make_unique<RawConnection>(server.port(), std::chrono::seconds(10)));
        ASSERT_TRUE(readers.back()->send(download));
        // Each reads the head and the first bytes, then stops reading.
        const RawResponse head = readers.back()->read(true);
        ASSERT_EQ(head.status, 200) << n;
        EXPECT_EQ(head.header("Content-Length"), std::optional<std::string>(std::to_string(ReleaseServer::releaseSize)));
    }
    // Twenty copies would be close to a gibibyte; pieces read as the readers take them are a few
    // mebibytes in all.
    const std::uint64_t grown = residentBytes() - std::min(before, residentBytes());
    EXPECT_LT(grown, 200 * mebibyte) << grown / mebibyte << " MiB";
    // They go away: each download is logged with what it really sent, far short of the file.
    readers.clear();
    std::string log;
    const std::regex line(R"(GET /releases/big\.tar\.gz 200 in=0 out=(\d+) )");
    for (int waited = 0; waited < 1000; ++waited) {
        log = server.log();
        if (std::distance(std::sregex_iterator(log.begin(), log.end(), line), std::sregex_iterator()) == 20)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    int lines = 0;
    for (auto found = std::sregex_iterator(log.begin(), log.end(), line); found != std::sregex_iterator(); ++found) {
        ++lines;
        EXPECT_LT(std::stoull((*found)[1].str()), ReleaseServer::releaseSize) << found->str();
    }
    EXPECT_EQ(lines, 20) << log;
}

TEST(ReleaseDownloadTest, DownloadsAtOnceAreBoundedAndAPlaceFreesWhenADownloadEnds)
{
    ReleaseServer server(2);
    std::vector<std::unique_ptr<RawConnection>> readers;
    for (int n = 0; n < 2; ++n) {
        readers.push_back(std::make_unique<RawConnection>(server.port(), std::chrono::seconds(10)));
        ASSERT_TRUE(readers.back()->send(download));
        ASSERT_EQ(readers.back()->read(true).status, 200);
    }
    RawConnection third(server.port(), std::chrono::seconds(10));
    ASSERT_TRUE(third.send(download));
    const RawResponse busy = third.read();
    EXPECT_EQ(busy.status, 503);
    EXPECT_TRUE(busy.header("Retry-After").has_value());
    // One reader leaves: its place comes free once the server sees it gone.
    readers.front().reset();
    int status = 0;
    for (int tries = 0; tries < 500 && status != 200; ++tries) {
        RawConnection again(server.port(), std::chrono::seconds(10));
        status = again.send(download) ? again.read(true).status : 0;
        if (status != 200)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(status, 200);
}

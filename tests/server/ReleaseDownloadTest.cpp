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

class ReleaseServer {
public:
    explicit ReleaseServer(int downloadsAtOnce, ServerOptions options = {})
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
        server_ = std::make_unique<ServerUnderTest>(options, router);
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
        // Each from an address of its own: one address holds only a few places.
        const std::string from = "127.0.0." + std::to_string(10 + n);
        readers.push_back(std::make_unique<RawConnection>(server.port(), std::chrono::seconds(10), from.c_str()));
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

TEST(ReleaseDownloadTest, SlowReadersOfOneAddressLeaveEveryOtherClientItsDownload)
{
    ReleaseServer server(64);
    // 64 readers from one address read the head and stop: that address holds its part of the
    // places, the others are told to come back.
    std::vector<std::unique_ptr<RawConnection>> readers;
    int served = 0;
    for (int n = 0; n < 64; ++n) {
        readers.push_back(std::make_unique<RawConnection>(server.port(), std::chrono::seconds(10), "127.0.0.2"));
        ASSERT_TRUE(readers.back()->send(download));
        const RawResponse head = readers.back()->read(true);
        ASSERT_TRUE(head.status == 200 || head.status == 503) << head.status;
        served += head.status == 200;
    }
    EXPECT_EQ(served, UpdateService::defaultDownloadsPerAddress);
    // Another client downloads the whole release meanwhile.
    RawConnection other(server.port(), std::chrono::seconds(10));
    ASSERT_TRUE(other.send(download));
    const RawResponse whole = other.read();
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body.size(), ReleaseServer::releaseSize);
}

TEST(ReleaseDownloadTest, ADownloadThatKeepsMovingIsNeverCutAndOneThatStallsIs)
{
    ServerOptions options;
    options.writeTimeout = std::chrono::milliseconds(1000);
    options.minimumRate = 256 * 1024;
    ReleaseServer server(64, options);
    // A reader on a slow line: the whole release over longer than one window, well above the
    // minimum rate.
    RawConnection slowLine(server.port(), std::chrono::seconds(10));
    ASSERT_TRUE(slowLine.send(download));
    const RawResponse head = slowLine.read(true);
    ASSERT_EQ(head.status, 200);
    std::uint64_t received = slowLine.buffered();
    std::uint64_t sincePause = 0;
    std::vector<char> block(256 * 1024);
    // Pauses of 100 ms every mebibyte for the first two seconds, two windows' worth; then the rest
    // at once.
    const auto slowUntil = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (received < ReleaseServer::releaseSize) {
        const ssize_t got = ::recv(slowLine.fd(), block.data(), block.size(), 0);
        if (got <= 0)
            break;
        received += std::uint64_t(got);
        if ((sincePause += std::uint64_t(got)) >= mebibyte && std::chrono::steady_clock::now() < slowUntil) {
            sincePause = 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    EXPECT_EQ(received, ReleaseServer::releaseSize);
    // One that stops reading is cut, and the log says so.
    RawConnection stalled(server.port(), std::chrono::seconds(10));
    ASSERT_TRUE(stalled.send(download));
    ASSERT_EQ(stalled.read(true).status, 200);
    std::string log;
    for (int waited = 0; waited < 1000 && log.find("cut: too slow") == std::string::npos; ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        log = server.log();
    }
    EXPECT_NE(log.find("GET /releases/big.tar.gz 200 in=0 out="), std::string::npos) << log;
    EXPECT_NE(log.find("cut: too slow"), std::string::npos) << log;
    EXPECT_EQ(log.find("cut", log.find("cut") + 1), std::string::npos) << "only the stalled download is cut: " << log;
}

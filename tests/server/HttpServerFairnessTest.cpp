// What a few slow clients can take from everyone else: a body holds what it really sent, a reply
// what its client really reads, and one client address no more than its share of either; a
// transfer that keeps a minimum rate is never cut and one that stalls soon is. Slow clients come
// from other loopback addresses than the well-behaved one, which must keep being served.
#include "RateLimiter.h"
#include "RawHttp.h"
#include "RelayBoxes.h"
#include "ServerSetup.h"
#include "ServerUnderTest.h"
#include "SqliteRelayStore.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <thread>
#include <vector>

using namespace kol::relay;
using namespace kol::test;

namespace {

constexpr std::uint64_t mebibyte = 1024 * 1024;

std::string teamFile(int box, int file)
{
    char text[96];
    std::snprintf(text, sizeof text, "/api/v1/team/%032x/%032x", box, file);
    return text;
}

std::string putHead(const std::string& target, std::uint64_t length, const char* token, bool waitToContinue = false)
{
    return "PUT " + target + " HTTP/1.1\r\nHost: t\r\nAuthorization: Bearer " + token + "\r\n"
           + (waitToContinue ? "Expect: 100-continue\r\n" : "") + "Content-Length: " + std::to_string(length) + "\r\n\r\n";
}

std::string getHead(const std::string& target, const char* token)
{
    return "GET " + target + " HTTP/1.1\r\nHost: t\r\nAuthorization: Bearer " + token + "\r\n\r\n";
}

// The program's own routes over a store of the test's, team files up to `teamFileBytes`.
class Program {
public:
    explicit Program(ServerOptions options, std::int64_t teamFileBytes = 16 * mebibyte)
        : store_(std::make_shared<SqliteRelayStore>(folder_.path() + "/relay.sqlite3", 1))
    {
        BoxLimits team = defaultLimits(BoxKind::team);
        team.fileBytes = teamFileBytes;
        server_ = std::make_unique<ServerUnderTest>(
            options, makeRouter(store_, [] { return std::int64_t(1'800'000'000'000); }, defaultLimits(BoxKind::sync), team));
    }
    int port() const { return server_->port(); }
    std::string log() const { return server_->log(); }

private:
    TemporaryFolder folder_;
    std::shared_ptr<SqliteRelayStore> store_;
    std::unique_ptr<ServerUnderTest> server_;
};

// A well-behaved client's round: a write and a read of it, each answered 200 within the
// connection's time-out.
void expectServed(RawConnection& client, const std::string& target, const std::string& bytes)
{
    ASSERT_TRUE(client.send(putHead(target, bytes.size(), "good") + bytes));
    EXPECT_EQ(client.read().status, 200) << target;
    ASSERT_TRUE(client.send(getHead(target, "good")));
    const RawResponse read = client.read();
    EXPECT_EQ(read.status, 200) << target;
    EXPECT_TRUE(read.body == bytes) << target;
}

} // namespace

TEST(HttpServerFairnessTest, SlowBodiesLeaveEveryOtherClientItsWrites)
{
    ServerOptions options;
    options.bufferedBodyBytesPerAddress = 16 * mebibyte;
    Program program(options);
    // 64 bodies from one address, each a 16 MiB team file announced on a box of its own, of which
    // one byte comes. Each is told to go on, so its head has been taken in.
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int n = 0; n < 64; ++n) {
        slow.push_back(std::make_unique<RawConnection>(program.port(), std::chrono::seconds(10), "127.0.0.2"));
        ASSERT_TRUE(slow.back()->send(putHead(teamFile(1000 + n, 1), 16 * mebibyte, "slow", true))) << n;
        ASSERT_EQ(slow.back()->read().status, 100) << n;
        ASSERT_TRUE(slow.back()->send("x"));
    }
    // From another, whole bodies but their last byte: that address holds its share (four of
    // them), no more; the others are refused, from their head or as they pass it.
    std::vector<std::unique_ptr<RawConnection>> withheld;
    for (int n = 0; n < 8; ++n) {
        withheld.push_back(std::make_unique<RawConnection>(program.port(), std::chrono::seconds(10), "127.0.0.3"));
        ASSERT_TRUE(withheld.back()->send(putHead(teamFile(2000 + n, 1), 4 * mebibyte, "withheld", true)));
        const RawResponse first = withheld.back()->read();
        if (first.status == 503) {
            EXPECT_TRUE(first.header("Retry-After").has_value());
            continue;
        }
        ASSERT_EQ(first.status, 100) << n;
        withheld.back()->sendFiller(4 * mebibyte - 1);
    }
    const std::regex refusal(R"(127\.0\.0\.3 PUT /api/v1/team/\w+/\w+ 503 )");
    const auto refusals = [&] {
        const std::string log = program.log();
        return std::distance(std::sregex_iterator(log.begin(), log.end(), refusal), std::sregex_iterator());
    };
    for (int waited = 0; waited < 1000 && refusals() < 4; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(refusals(), 4) << program.log();
    // Meanwhile a client of its own address writes and reads as usual.
    const std::uint64_t before = residentBytes();
    RawConnection good(program.port(), std::chrono::seconds(10));
    for (int round = 0; round < 5; ++round)
        expectServed(good, teamFile(1, round), std::string(mebibyte, char('a' + round)));
    // Held is what came: some 16 MiB a sender at most here, not 16 MiB a body announced.
    const std::uint64_t grown = residentBytes() - std::min(before, residentBytes());
    EXPECT_LT(grown, 160 * mebibyte) << grown / mebibyte << " MiB";
}

TEST(HttpServerFairnessTest, ABodyThatKeepsMovingIsNeverCutAndOneThatStallsIs)
{
    ServerOptions options;
    options.bodyTimeout = std::chrono::milliseconds(1000);
    options.minimumRate = 64 * 1024;
    auto router = std::make_shared<Router>();
    router->add("/put", std::make_shared<FunctionEndpoint>([](const RequestHead& head, std::string_view) {
                    return acceptingBodies(head, 16 * mebibyte);
                }));
    ServerUnderTest server(options, router);
    // Longer in all than the time a window gives, at some twenty times the minimum rate.
    RawConnection moving(server.port(), std::chrono::seconds(10));
    const std::uint64_t size = 2 * mebibyte;
    ASSERT_TRUE(moving.send("PUT /put HTTP/1.1\r\nHost: t\r\nAuthorization: Bearer good\r\nContent-Length: "
                            + std::to_string(size) + "\r\n\r\n"));
    for (std::uint64_t sent = 0; sent < size; sent += 64 * 1024) {
        ASSERT_TRUE(moving.sendFiller(64 * 1024));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const RawResponse done = moving.read();
    EXPECT_EQ(done.status, 200);
    EXPECT_EQ(done.body, std::to_string(size));
    // A body that stops coming loses its connection.
    RawConnection stalled(server.port(), std::chrono::seconds(10));
    ASSERT_TRUE(stalled.send("PUT /put HTTP/1.1\r\nHost: t\r\nAuthorization: Bearer good\r\nContent-Length: "
                             + std::to_string(size) + "\r\n\r\n"));
    ASSERT_TRUE(stalled.sendFiller(100 * 1024));
    EXPECT_TRUE(stalled.closedByPeer());
}

TEST(HttpServerFairnessTest, SlowReadersOfBoxFilesHoldTheirShareOfMemoryNotAFileEach)
{
    ServerOptions options;
    options.bufferedReplyBytesPerAddress = 40 * mebibyte;
    // Files larger than the cache keeps: each reply would otherwise be a copy of its own.
    Program program(options, 20 * mebibyte);
    const std::string target = teamFile(7, 7);
    const std::string bytes(17 * mebibyte, 'f');
    RawConnection good(program.port(), std::chrono::seconds(10));
    ASSERT_TRUE(good.send(putHead(target, bytes.size(), "good") + bytes));
    ASSERT_EQ(good.read().status, 200);
    const std::uint64_t before = residentBytes();
    // 100 readers from one address ask for it and read nothing past the head.
    std::vector<std::unique_ptr<RawConnection>> readers;
    int served = 0;
    for (int n = 0; n < 100; ++n) {
        readers.push_back(std::make_unique<RawConnection>(program.port(), std::chrono::seconds(10), "127.0.0.2"));
        ASSERT_TRUE(readers.back()->send(getHead(target, "good")));
        const RawResponse head = readers.back()->read(true);
        ASSERT_TRUE(head.status == 200 || head.status == 503) << head.status;
        if (head.status == 200)
            ++served;
        else
            EXPECT_TRUE(head.header("Retry-After").has_value());
    }
    EXPECT_GE(served, 1);
    EXPECT_LE(served, 2);
    // The well-behaved client reads and writes meanwhile.
    ASSERT_TRUE(good.send(getHead(target, "good")));
    const RawResponse read = good.read();
    EXPECT_EQ(read.status, 200);
    EXPECT_TRUE(read.body == bytes);
    expectServed(good, teamFile(7, 8), std::string(mebibyte, 'g'));
    // A hundred copies would be 1.7 GB; the readers' share is 40 MiB, the reads of the test's
    // own client some 50.
    const std::uint64_t grown = residentBytes() - std::min(before, residentBytes());
    EXPECT_LT(grown, 300 * mebibyte) << grown / mebibyte << " MiB";
    // The readers leave: the replies they did not take are logged as cut, with what left.
    readers.clear();
    const std::regex cut("GET " + target + R"( 200 in=0 out=\d+ \d+ms cut)");
    std::string log;
    for (int waited = 0; waited < 1000; ++waited) {
        log = program.log();
        if (std::distance(std::sregex_iterator(log.begin(), log.end(), cut), std::sregex_iterator()) == served)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(std::distance(std::sregex_iterator(log.begin(), log.end(), cut), std::sregex_iterator()), served) << log;
}

TEST(HttpServerFairnessTest, AnIpv6ClientIsCountedByItsSlash64)
{
    struct Case {
        const char* address;
        const char* group;
    };
    const Case cases[] = {
        {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
        {"2001:db8:1:2::ffff", "2001:db8:1:2::/64"},
        {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
        {"::ffff:192.0.2.7", "192.0.2.7"},
        {"192.0.2.7", "192.0.2.7"},
        {"::1", "::/64"},
        {"?", "?"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(addressGroup(c.address), c.group) << c.address;

    // Through a proxy that names its clients: one request at once per client, and two addresses
    // of one /64 are one client.
    ServerOptions options;
    options.trustProxy = true;
    options.rate = 0.001;
    options.burst = 1;
    auto router = std::make_shared<Router>();
    router->add("/put", std::make_shared<FunctionEndpoint>([](const RequestHead& head, std::string_view) {
                    return acceptingBodies(head, 1024);
                }));
    ServerUnderTest server(options, router);
    const auto statusFrom = [&](const char* address) {
        RawConnection client(server.port(), std::chrono::seconds(5));
        client.send(std::string("PUT /put HTTP/1.1\r\nHost: t\r\nAuthorization: Bearer good\r\nX-Real-IP: ") + address
                    + "\r\nContent-Length: 0\r\n\r\n");
        return client.read().status;
    };
    EXPECT_EQ(statusFrom("2001:db8:1:2::1"), 200);
    EXPECT_EQ(statusFrom("2001:db8:1:2:ffff:ffff:ffff:ffff"), 429);
    EXPECT_EQ(statusFrom("2001:db8:1:3::1"), 200);
    EXPECT_EQ(statusFrom("192.0.2.7"), 200);
    EXPECT_EQ(statusFrom("::ffff:192.0.2.7"), 429);
}

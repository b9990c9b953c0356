// What a few slow clients can take from everyone else: a body holds what it really sent, a reply
// what its client really reads, and one client address no more than its share of either; a
// transfer that keeps a minimum rate is never cut and one that stalls soon is. Slow clients come
// from other loopback addresses than the well-behaved one, which must keep being served.
#include "Metrics.h"
#include "RateLimiter.h"
#include "RawHttp.h"
#include "RelayBoxes.h"
#include "ServerSetup.h"
#include "ServerUnderTest.h"
#include "SqliteRelayStore.h"

#include <gtest/gtest.h>

#include <memory>
#include <poll.h>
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

// A figure of the node's metrics: the value on the line `name`, -1 when absent.
std::int64_t figureOf(const Metrics& metrics, const std::string& name)
{
    const std::string text = "\n" + metrics.render(std::nullopt);
    const std::size_t at = text.find("\n" + name + " ");
    return at == std::string::npos ? -1 : std::stoll(text.substr(at + name.size() + 2));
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

TEST(HttpServerFairnessTest, AReaderTakingItsReplySteadilyIsNeverCutThoughTheKernelFreesRoomInLargeSteps)
{
    // A window of a second, 16 KiB in each; the reader takes 512 KiB a second, 32 times that,
    // through a small receive buffer: what the kernel holds for it is the server's send buffer,
    // which frees room for the next write only in large steps, seconds apart at this pace.
    ServerOptions options;
    options.writeTimeout = std::chrono::milliseconds(1000);
    options.minimumRate = 16 * 1024;
    options.metrics = std::make_shared<Metrics>();
    static constexpr std::uint64_t size = 8 * mebibyte;
    auto router = std::make_shared<Router>();
    router->add("/file", std::make_shared<FunctionEndpoint>([](const RequestHead&, std::string_view) {
                    Routed routed;
                    routed.work = [](std::string) {
                        Reply reply;
                        reply.sharedBody = std::make_shared<const std::string>(size, 'f');
                        return reply;
                    };
                    return routed;
                }));
    ServerUnderTest server(options, router);
    RawConnection reader(server.port(), std::chrono::seconds(10), nullptr, 16 * 1024);
    ASSERT_TRUE(reader.send("GET /file HTTP/1.1\r\nHost: t\r\n\r\n"));
    const RawResponse head = reader.read(true);
    ASSERT_EQ(head.status, 200);
    std::uint64_t received = reader.buffered();
    std::vector<char> block(16 * 1024);
    const auto start = std::chrono::steady_clock::now();
    for (int step = 1; received < size; ++step) {
        const ssize_t got = ::recv(reader.fd(), block.data(), block.size(), 0);
        if (got <= 0)
            break;
        received += std::uint64_t(got);
        std::this_thread::sleep_until(start + step * std::chrono::microseconds(31'250));
    }
    EXPECT_EQ(received, size);
    std::string log;
    for (int waited = 0; waited < 1000 && log.find("GET /file 200") == std::string::npos; ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        log = server.log();
    }
    EXPECT_NE(log.find("GET /file 200 in=0 out=" + std::to_string(size)), std::string::npos) << log;
    EXPECT_EQ(log.find("cut"), std::string::npos) << log;
    EXPECT_EQ(figureOf(*options.metrics, "kolvenmark_relay_cut_too_slow_total"), 0);
    // One that takes nothing more is cut, and counted.
    RawConnection stalled(server.port(), std::chrono::seconds(10), nullptr, 16 * 1024);
    ASSERT_TRUE(stalled.send("GET /file HTTP/1.1\r\nHost: t\r\n\r\n"));
    ASSERT_EQ(stalled.read(true).status, 200);
    for (int waited = 0; waited < 1000 && figureOf(*options.metrics, "kolvenmark_relay_cut_too_slow_total") < 1; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(figureOf(*options.metrics, "kolvenmark_relay_cut_too_slow_total"), 1);
    EXPECT_NE(server.log().find("cut: too slow"), std::string::npos) << server.log();
}

TEST(HttpServerFairnessTest, AChunkedBodyWhoseFramingAloneMovesIsCut)
{
    ServerOptions options;
    options.bodyTimeout = std::chrono::milliseconds(1000);
    options.minimumRate = 1024;
    auto router = std::make_shared<Router>();
    router->add("/put", std::make_shared<FunctionEndpoint>([](const RequestHead& head, std::string_view) {
                    return acceptingBodies(head, 16 * mebibyte);
                }));
    ServerUnderTest server(options, router);
    struct Case {
        const char* what;
        std::string opening;  // after the head
        std::string more;     // then sent again and again: bytes of framing, a body byte at most
    };
    const Case cases[] = {
        {"one-byte chunks under long extensions", "", "1;" + std::string(1100, 'v') + "\r\nb\r\n"},
        {"one-byte chunks under long sizes", "", std::string(240, '0') + "1\r\nb\r\n"},
        {"an extension that never ends", "1;" + std::string(256 * 1024, 'v'), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawConnection client(server.port(), std::chrono::seconds(10));
        ASSERT_TRUE(client.send("PUT /put HTTP/1.1\r\nHost: t\r\nAuthorization: Bearer good\r\n"
                                "Transfer-Encoding: chunked\r\n\r\n"));
        bool ended = !client.send(c.opening);
        // Framing alone at more than the minimum rate, for up to 20 windows: the server ends it
        // well before.
        for (int sent = 0; sent < 200 && !ended && !c.more.empty(); ++sent) {
            ended = !client.send(c.more);
            ::pollfd wait{client.fd(), POLLIN, 0};
            ended = ended || ::poll(&wait, 1, 100) != 0;
        }
        const RawResponse answer = client.read();
        if (c.more.empty())
            EXPECT_EQ(answer.status, 400);
        else
            EXPECT_TRUE(ended);
        EXPECT_TRUE(answer.status == 0 || answer.status == 400) << answer.status;
    }
}

// What many client addresses together can take from a new client: each pool of a node (request
// bodies in memory, reply bodies in memory, places among the downloads at once) keeps room that
// 32 addresses, each holding all it may, cannot take; a body many read is in memory, and counted,
// once; and 20 clients behind one address are served at once with the node's defaults. The
// attackers come from 127.0.0.10 and on, the new client from 127.0.0.2.
#include "Metrics.h"
#include "RawHttp.h"
#include "ServerSetup.h"
#include "ServerUnderTest.h"
#include "SqliteRelayStore.h"
#include "UpdateService.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <thread>
#include <vector>

using namespace kol::relay;
using namespace kol::test;

namespace {

constexpr std::uint64_t mebibyte = 1024 * 1024;
constexpr int attackers = 32;
// What an attacker's socket keeps of a reply it does not read: next to nothing, so the reply
// stays in the server's hands.
constexpr int smallReceiveBuffer = 8 * 1024;

std::string attacker(int n)
{
    return "127.0.0." + std::to_string(10 + n);
}

// A figure of the node's metrics: the value on the line `name` (labels included), -1 when absent.
std::int64_t figure(const Metrics& metrics, const std::string& name)
{
    const std::string text = "\n" + metrics.render(std::nullopt);
    const std::size_t at = text.find("\n" + name + " ");
    return at == std::string::npos ? -1 : std::stoll(text.substr(at + name.size() + 2));
}

// Waits (bounded) until the figure has the value; returns the last value seen.
std::int64_t awaitFigure(const Metrics& metrics, const std::string& name, std::int64_t wanted)
{
    std::int64_t seen = figure(metrics, name);
    for (int waited = 0; waited < 1000 && seen != wanted; ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        seen = figure(metrics, name);
    }
    return seen;
}

std::string putHead(const std::string& target, std::uint64_t length, bool waitToContinue)
{
    return "PUT " + target + " HTTP/1.1\r\nHost: t\r\nAuthorization: Bearer good\r\n"
           + (waitToContinue ? "Expect: 100-continue\r\n" : "") + "Content-Length: " + std::to_string(length) + "\r\n\r\n";
}

std::string getHead(const std::string& target)
{
    return "GET " + target + " HTTP/1.1\r\nHost: t\r\nAuthorization: Bearer good\r\n\r\n";
}

std::string boxFile(const char* kind, int box, int file)
{
    char text[112];
    std::snprintf(text, sizeof text, "/api/v1/%s/%032x/%032x", kind, box, file);
    return text;
}

// Opens connections from `from` one after another, each making its request and holding it, until
// one is refused with 503 (Retry-After) or `most` are held; returns how many are held.
template <typename Open>
int holdUntilRefused(std::vector<std::unique_ptr<RawConnection>>& held, int most, Open open)
{
    for (int n = 0; n < most; ++n) {
        auto connection = open();
        if (!connection)
            return n;
        held.push_back(std::move(connection));
    }
    return most;
}

} // namespace

TEST(HttpServerSharesTest, ThirtyTwoAddressesHoldingBodiesLeaveANewClientItsWrites)
{
    ServerOptions options;
    options.bufferedBodyBytes = 64 * mebibyte;
    options.bufferedBodyBytesPerAddress = 16 * mebibyte;
    options.metrics = std::make_shared<Metrics>();
    auto router = std::make_shared<Router>();
    router->add("/put", std::make_shared<FunctionEndpoint>([](const RequestHead& head, std::string_view) {
                    return acceptingBodies(head, 16 * mebibyte);
                }));
    ServerUnderTest server(options, router);
    // Each attacker sends bodies of 1 MiB but their last byte, one after the other, until told to
    // come back: each held body is in the node's hands before the next is asked for.
    std::vector<std::unique_ptr<RawConnection>> held;
    std::int64_t holding = 0;
    for (int a = 0; a < attackers; ++a) {
        const std::string from = attacker(a);
        holdUntilRefused(held, 24, [&]() -> std::unique_ptr<RawConnection> {
            auto sender = std::make_unique<RawConnection>(server.port(), std::chrono::seconds(10), from.c_str());
            EXPECT_TRUE(sender->send(putHead("/put", mebibyte, true)));
            const RawResponse first = sender->read();
            if (first.status != 100) {
                EXPECT_EQ(first.status, 503) << from;
                EXPECT_TRUE(first.header("Retry-After").has_value());
                return nullptr;
            }
            EXPECT_TRUE(sender->sendFiller(mebibyte - 1));
            holding += std::int64_t(mebibyte);
            EXPECT_EQ(awaitFigure(*options.metrics, "kolvenmark_relay_body_bytes_held", holding), holding) << from;
            return sender;
        });
    }
    // Every attacker was refused once it held its share, and what they hold leaves room.
    EXPECT_EQ(figure(*options.metrics, "kolvenmark_relay_unavailable_total{reason=\"bodies\"}"), attackers);
    EXPECT_LE(holding, std::int64_t(60 * mebibyte)) << holding / mebibyte << " MiB";
    // The new client writes at once, a small body and one of the floor's size.
    RawConnection good(server.port(), std::chrono::seconds(10), "127.0.0.2");
    for (const std::uint64_t size : {std::uint64_t(64 * 1024), mebibyte}) {
        ASSERT_TRUE(good.send(putHead("/put", size, false) + std::string(size, 'g')));
        const RawResponse written = good.read();
        EXPECT_EQ(written.status, 200) << size;
        EXPECT_EQ(written.body, std::to_string(size));
    }
    // Once the attackers go, nothing is counted any more.
    held.clear();
    EXPECT_EQ(awaitFigure(*options.metrics, "kolvenmark_relay_body_bytes_held", 0), 0);
}

TEST(HttpServerSharesTest, ThirtyTwoAddressesReadingSlowlyLeaveANewClientItsRead)
{
    constexpr std::uint64_t bodySize = 4 * mebibyte;
    // Four bodies many may read at once (a cache's), and bodies of their own for each reply.
    std::vector<std::shared_ptr<const std::string>> common;
    for (int n = 0; n < 4; ++n)
        common.push_back(std::make_shared<const std::string>(bodySize, char('a' + n)));
    struct Case {
        const char* what;
        const char* attackersRead;
        bool inMemoryOnce;  // the attackers' bodies are the four common ones
    };
    const Case cases[] = {
        {"bodies of their own", "/own", false},
        {"four common bodies", "/common", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ServerOptions options;
        options.bufferedReplyBytes = 256 * mebibyte;
        options.bufferedReplyBytesPerAddress = 64 * mebibyte;
        options.metrics = std::make_shared<Metrics>();
        auto router = std::make_shared<Router>();
        router->add("/own", std::make_shared<FunctionEndpoint>([&](const RequestHead&, std::string_view) {
                        Routed routed;
                        routed.work = [&](std::string) {
                            Reply reply;
                            reply.body = std::string(bodySize, 'o');
                            return reply;
                        };
                        return routed;
                    }));
        router->add("/common", std::make_shared<FunctionEndpoint>([&](const RequestHead&, std::string_view rest) {
                        Routed routed;
                        routed.work = [&, n = rest.empty() ? 0 : std::atoi(std::string(rest.substr(1)).c_str())](std::string) {
                            Reply reply;
                            reply.sharedBody = common[std::size_t(n) % common.size()];
                            return reply;
                        };
                        return routed;
                    }));
        ServerUnderTest server(options, router);
        // Each attacker asks for replies and reads nothing past their heads, until refused.
        std::vector<std::unique_ptr<RawConnection>> readers;
        int reading = 0;
        for (int a = 0; a < attackers; ++a) {
            const std::string from = attacker(a);
            int n = 0;
            reading += holdUntilRefused(readers, 24, [&]() -> std::unique_ptr<RawConnection> {
                auto reader = std::make_unique<RawConnection>(server.port(), std::chrono::seconds(10), from.c_str(),
                                                              smallReceiveBuffer);
                const std::string target = c.inMemoryOnce ? "/common/" + std::to_string(n++) : "/own";
                EXPECT_TRUE(reader->send(getHead(target)));
                const RawResponse head = reader->read(true);
                if (head.status != 200) {
                    EXPECT_EQ(head.status, 503) << from;
                    EXPECT_TRUE(head.header("Retry-After").has_value());
                    return nullptr;
                }
                return reader;
            });
        }
        // Each attacker reading bodies of its own was refused once it held its share; one reading
        // the common ones may hold them all.
        if (!c.inMemoryOnce)
            EXPECT_EQ(figure(*options.metrics, "kolvenmark_relay_unavailable_total{reason=\"replies\"}"), attackers);
        // The node counts what it has in memory: each reply's own body, or the four common ones once.
        const std::int64_t inMemory = std::int64_t(c.inMemoryOnce ? common.size() : std::size_t(reading)) * std::int64_t(bodySize);
        EXPECT_EQ(figure(*options.metrics, "kolvenmark_relay_reply_bytes_held"), inMemory);
        // The new client reads a whole body of its own at once.
        RawConnection good(server.port(), std::chrono::seconds(10), "127.0.0.2");
        ASSERT_TRUE(good.send(getHead("/own")));
        const RawResponse read = good.read();
        EXPECT_EQ(read.status, 200);
        EXPECT_EQ(read.body.size(), bodySize);
        readers.clear();
        EXPECT_EQ(awaitFigure(*options.metrics, "kolvenmark_relay_reply_bytes_held", 0), 0);
    }
}

TEST(HttpServerSharesTest, ThirtyTwoAddressesDownloadingSlowlyLeaveANewClientItsDownload)
{
    TemporaryFolder folder;
    constexpr std::uint64_t releaseSize = 16 * mebibyte;
    std::filesystem::create_directories(folder.path() + "/updates/releases");
    {
        std::ofstream release(folder.path() + "/updates/releases/big.tar.gz", std::ios::binary);
        const std::string block(mebibyte, 'r');
        for (std::uint64_t n = 0; n < releaseSize / mebibyte; ++n)
            release.write(block.data(), std::streamsize(block.size()));
    }
    auto metrics = std::make_shared<Metrics>();
    auto router = std::make_shared<Router>();
    UpdateService::add(*router, folder.path() + "/updates",
                       std::make_shared<SqliteInstallCounts>(folder.path() + "/installs.sqlite3"),
                       [] { return std::int64_t(1'800'000'000'000); }, UpdateService::defaultDownloadsAtOnce,
                       UpdateService::defaultDownloadsPerAddress, metrics);
    ServerOptions options;
    options.metrics = metrics;
    ServerUnderTest server(options, router);
    const std::string download = "GET /releases/big.tar.gz HTTP/1.1\r\nHost: t\r\n\r\n";
    std::vector<std::unique_ptr<RawConnection>> readers;
    int downloading = 0;
    for (int a = 0; a < attackers; ++a) {
        const std::string from = attacker(a);
        downloading += holdUntilRefused(readers, 24, [&]() -> std::unique_ptr<RawConnection> {
            auto reader = std::make_unique<RawConnection>(server.port(), std::chrono::seconds(10), from.c_str(),
                                                          smallReceiveBuffer);
            EXPECT_TRUE(reader->send(download));
            const RawResponse head = reader->read(true);
            if (head.status != 200) {
                EXPECT_EQ(head.status, 503) << from;
                EXPECT_TRUE(head.header("Retry-After").has_value());
                return nullptr;
            }
            return reader;
        });
    }
    EXPECT_EQ(figure(*metrics, "kolvenmark_relay_unavailable_total{reason=\"downloads\"}"), attackers);
    EXPECT_EQ(figure(*metrics, "kolvenmark_relay_downloads_taken"), downloading);
    EXPECT_LT(downloading, UpdateService::defaultDownloadsAtOnce);
    // The new client downloads the whole release at once.
    RawConnection good(server.port(), std::chrono::seconds(10), "127.0.0.2");
    ASSERT_TRUE(good.send(download));
    const RawResponse whole = good.read();
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body.size(), releaseSize);
    readers.clear();
    EXPECT_EQ(awaitFigure(*metrics, "kolvenmark_relay_downloads_taken", 0), 0);
}

TEST(HttpServerSharesTest, TwentyClientsBehindOneAddressAreServedAtOnceWithTheDefaults)
{
    TemporaryFolder folder;
    auto store = std::make_shared<SqliteRelayStore>(folder.path() + "/relay.sqlite3", 1);
    ServerUnderTest server(ServerOptions{}, makeRouter(store, [] { return std::int64_t(1'800'000'000'000); }));
    const char* office = "127.0.0.5";
    // Twenty users each send a full sync file (4 MiB) at once: every body is in the node's hands
    // but its last byte before the first ends.
    constexpr std::uint64_t syncFile = 4 * mebibyte;
    std::vector<std::unique_ptr<RawConnection>> users;
    for (int n = 0; n < 20; ++n) {
        users.push_back(std::make_unique<RawConnection>(server.port(), std::chrono::seconds(20), office));
        ASSERT_TRUE(users.back()->send(putHead(boxFile("sync", 100 + n, 1), syncFile, true)));
        ASSERT_EQ(users.back()->read().status, 100) << n;
        ASSERT_TRUE(users.back()->sendFiller(syncFile - 1)) << n;
    }
    for (auto& user : users) {
        ASSERT_TRUE(user->send("x"));
        EXPECT_EQ(user->read().status, 200);
    }
    users.clear();
    // Eight read team files of 16 MiB, each another, at once: each reply is in the node's hands
    // while the others are asked for.
    constexpr std::uint64_t teamFile = 16 * mebibyte;
    {
        RawConnection writer(server.port(), std::chrono::seconds(20), office);
        for (int n = 0; n < 8; ++n) {
            ASSERT_TRUE(writer.send(putHead(boxFile("team", 200 + n, 1), teamFile, false)));
            ASSERT_TRUE(writer.sendFiller(teamFile));
            ASSERT_EQ(writer.read().status, 200) << n;
        }
    }
    for (int n = 0; n < 8; ++n) {
        users.push_back(std::make_unique<RawConnection>(server.port(), std::chrono::seconds(20), office, smallReceiveBuffer));
        ASSERT_TRUE(users.back()->send(getHead(boxFile("team", 200 + n, 1))));
        EXPECT_EQ(users.back()->read(true).status, 200) << n;
    }
    for (auto& user : users) {
        std::uint64_t received = user->buffered();
        std::vector<char> block(256 * 1024);
        while (received < teamFile) {
            const ssize_t got = ::recv(user->fd(), block.data(), block.size(), 0);
            if (got <= 0)
                break;
            received += std::uint64_t(got);
        }
        EXPECT_EQ(received, teamFile);
    }
}

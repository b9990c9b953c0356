// What a stranger can make the server hold: a refused request is answered from its head and its
// body never kept; accepted bodies share a bound on the bytes held at once; connections are
// capped per client address and in all. Each case would otherwise leave the client waiting for an
// answer that comes only once the body is in (or never), which the bounded reads here see.
#include "RawHttp.h"
#include "ServerSetup.h"
#include "ServerUnderTest.h"
#include "SqliteRelayStore.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

using namespace kol::relay;
using namespace kol::test;

namespace {

constexpr std::uint64_t mebibyte = 1024 * 1024;

std::shared_ptr<Router> puttingRouter()
{
    auto router = std::make_shared<Router>();
    router->add("/put", std::make_shared<FunctionEndpoint>([](const RequestHead& head, std::string_view) {
                    return acceptingBodies(head, 16 * mebibyte);
                }));
    return router;
}

std::string putHead(std::uint64_t length, const char* token = "good", const char* method = "PUT")
{
    return std::string(method) + " /put HTTP/1.1\r\nHost: t\r\nAuthorization: Bearer " + token
           + "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

} // namespace

TEST(HttpServerLimitsTest, ARefusedRequestIsAnsweredFromItsHeadAndItsBodyNeverWaitedFor)
{
    struct Case {
        const char* name;
        ServerOptions options;
        std::string spend;  // sent (and answered) first on the same connection
        std::string head;
        int status;
    };
    ServerOptions rate;
    rate.rate = 0.001;
    rate.burst = 1;
    ServerOptions budget;
    budget.bufferedBodyBytes = mebibyte;
    const std::string file = "/api/v1/team/" + std::string(32, 'a') + "/" + std::string(32, 'b');
    const auto head = [&](const char* method, const char* authorization, std::uint64_t length) {
        return std::string(method) + " " + file + " HTTP/1.1\r\nHost: t\r\n" + authorization
               + "Content-Length: " + std::to_string(length) + "\r\n\r\n";
    };
    const char* token = "Authorization: Bearer k\r\n";
    const Case cases[] = {
        {"no token", {}, "", head("PUT", "", 16 * mebibyte - 1), 401},
        {"a method the route does not take", {}, "", head("POST", token, 16 * mebibyte - 1), 405},
        {"past the client's rate", rate, "GET " + file + " HTTP/1.1\r\nHost: t\r\n" + token + "\r\n",
         head("PUT", token, 16 * mebibyte - 1), 429},
        {"larger than the route takes", {}, "", head("PUT", token, 16 * mebibyte + 1), 413},
        {"past the bytes the node holds", budget, "", head("PUT", token, mebibyte + 1), 503},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The program's own routes, over a store of the test's.
        TemporaryFolder folder;
        auto store = std::make_shared<SqliteRelayStore>(folder.path() + "/relay.sqlite3", 1);
        ServerUnderTest server(c.options, makeRouter(store, [] { return std::int64_t(1'800'000'000'000); }));
        RawConnection client(server.port(), std::chrono::seconds(5));
        ASSERT_TRUE(client.connected());
        if (!c.spend.empty()) {
            ASSERT_TRUE(client.send(c.spend));
            ASSERT_NE(client.read().status, 0);
        }
        // The head alone: the answer must not wait for the 16 MiB it announces.
        ASSERT_TRUE(client.send(c.head));
        const RawResponse answer = client.read();
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.header("Connection"), std::optional<std::string>("close"));
        if (c.status == 429 || c.status == 503) {
            EXPECT_TRUE(answer.header("Retry-After").has_value());
        }
        // What the client still sends is dropped, and the connection ends once it stops.
        EXPECT_TRUE(client.sendFiller(256 * 1024));
        client.shutdownSending();
        EXPECT_TRUE(client.closedByPeer());
        // Nothing of the body was counted as received (the line is written before the close).
        EXPECT_NE(server.log().find(std::to_string(c.status) + " in=0 "), std::string::npos) << server.log();
    }
}

TEST(HttpServerLimitsTest, BodiesHeldAtOnceShareOneBoundAndGiveItBackWhenDone)
{
    ServerOptions options;
    options.bufferedBodyBytes = mebibyte;
    // One I/O thread: a head routed is a head whose share is taken before any other head is read.
    options.ioThreads = 1;
    std::promise<void> routed;
    bool first = true;
    auto router = std::make_shared<Router>();
    router->add("/put", std::make_shared<FunctionEndpoint>([&](const RequestHead& head, std::string_view) {
                    if (std::exchange(first, false))
                        routed.set_value();
                    return acceptingBodies(head, 16 * mebibyte);
                }));
    ServerUnderTest server(options, router);
    const std::uint64_t part = 600 * 1024;
    // The first body is under way: its share is taken for as long as it is held.
    RawConnection holder(server.port(), std::chrono::seconds(5));
    ASSERT_TRUE(holder.send(putHead(part) + std::string(1000, 'a')));
    ASSERT_EQ(routed.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // A second would pass the bound: refused at once. A bodiless request still goes through.
    RawConnection second(server.port(), std::chrono::seconds(5));
    ASSERT_TRUE(second.send(putHead(part)));
    const RawResponse refused = second.read();
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.header("Retry-After"), std::optional<std::string>("1"));
    RawConnection third(server.port(), std::chrono::seconds(5));
    ASSERT_TRUE(third.send("PUT /put HTTP/1.1\r\nHost: t\r\nAuthorization: Bearer good\r\nContent-Length: 0\r\n\r\n"));
    EXPECT_EQ(third.read().body, "0");
    // The first body ends and is answered; its share comes back, and the same body now passes.
    ASSERT_TRUE(holder.sendFiller(part - 1000));
    const RawResponse done = holder.read();
    EXPECT_EQ(done.status, 200);
    EXPECT_EQ(done.body, std::to_string(part));
    ASSERT_TRUE(third.send(putHead(part)));
    ASSERT_TRUE(third.sendFiller(part));
    EXPECT_EQ(third.read().body, std::to_string(part));
    // Bytes received are those read, the refused bodies' none.
    EXPECT_NE(server.log().find(" 200 in=" + std::to_string(part) + " "), std::string::npos) << server.log();
}

TEST(HttpServerLimitsTest, ConnectionsAreCappedPerAddressAndInAll)
{
    struct Case {
        const char* name;
        int perAddress;
        int total;
        std::vector<const char*> held;  // the addresses of connections kept open
        const char* refused;            // a further connection from there is closed at once
        const char* served;             // while one from there is served; nullptr: none is
        const char* logged;
    };
    const Case cases[] = {
        {"one address", 3, 100, {"127.0.0.1", "127.0.0.1", "127.0.0.1"}, "127.0.0.1", "127.0.0.2",
         "3 open from 127.0.0.1"},
        {"in all", 100, 3, {"127.0.0.1", "127.0.0.2", "127.0.0.3"}, "127.0.0.4", nullptr, "3 open, the most"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServerOptions options;
        options.connectionsPerAddress = c.perAddress;
        options.connections = c.total;
        ServerUnderTest server(options, puttingRouter());
        const std::string request = "PUT /put HTTP/1.1\r\nHost: t\r\nAuthorization: Bearer good\r\nContent-Length: 1\r\n\r\nx";
        std::vector<std::unique_ptr<RawConnection>> held;
        for (const char* from : c.held) {
            held.push_back(std::make_unique<RawConnection>(server.port(), std::chrono::seconds(5), from));
            // Answered: the server counts it.
            ASSERT_TRUE(held.back()->send(request));
            ASSERT_EQ(held.back()->read().status, 200);
        }
        for (int round = 0; round < 2; ++round) {
            RawConnection refused(server.port(), std::chrono::seconds(5), c.refused);
            ASSERT_TRUE(refused.connected());
            EXPECT_TRUE(refused.closedByPeer());
        }
        if (c.served) {
            RawConnection other(server.port(), std::chrono::seconds(5), c.served);
            ASSERT_TRUE(other.send(request));
            EXPECT_EQ(other.read().status, 200);
        }
        // Said once in the log, however many were refused.
        const std::string log = server.log();
        const auto first = log.find(c.logged);
        EXPECT_NE(first, std::string::npos) << log;
        EXPECT_EQ(log.find(c.logged, first + 1), std::string::npos) << log;
        // A held connection closes: its place is free again.
        held.front().reset();
        bool servedAgain = false;
        for (int tries = 0; tries < 500 && !servedAgain; ++tries) {
            RawConnection again(server.port(), std::chrono::seconds(5), c.refused);
            servedAgain = again.send(request) && again.read().status == 200;
            if (!servedAgain)  // the server has yet to see the close
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(servedAgain);
    }
}

// What a stranger can make the server hold: a refused request is answered from its head and its
// body never kept; accepted bodies share a bound on the bytes held at once; connections are
// capped per client address and in all. Each case would otherwise leave the client waiting for an
// answer that comes only once the body is in (or never), which the bounded reads here see.
#include "RawHttp.h"
#include "ServerSetup.h"
#include "ServerUnderTest.h"
#include "SqliteRelayStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <mutex>
#include <sys/resource.h>
#include <sys/socket.h>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

using namespace kol::relay;
using namespace kol::test;

namespace {

constexpr std::uint64_t mebibyte = 1024 * 1024;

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
    // The first body is under way, all of it but its last bytes: what came takes its share for as
    // long as it is held.
    RawConnection holder(server.port(), std::chrono::seconds(5));
    ASSERT_TRUE(holder.send(putHead(part) + std::string(part - 1000, 'a')));
    ASSERT_EQ(routed.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // A second would pass the bound once those bytes are in: refused at once, from its head
    // (until the server has read them, it is told to go on, and given up). A bodiless request
    // still goes through.
    RawResponse refused;
    for (int tries = 0; tries < 500 && refused.status != 503; ++tries) {
        RawConnection second(server.port(), std::chrono::seconds(5));
        ASSERT_TRUE(second.send("PUT /put HTTP/1.1\r\nHost: t\r\nAuthorization: Bearer good\r\nExpect: 100-continue\r\n"
                                "Content-Length: " + std::to_string(part) + "\r\n\r\n"));
        refused = second.read();
        if (refused.status != 503)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.header("Retry-After"), std::optional<std::string>("1"));
    RawConnection third(server.port(), std::chrono::seconds(5));
    ASSERT_TRUE(third.send("PUT /put HTTP/1.1\r\nHost: t\r\nAuthorization: Bearer good\r\nContent-Length: 0\r\n\r\n"));
    EXPECT_EQ(third.read().body, "0");
    // The first body ends and is answered; its share comes back, and the same body now passes.
    ASSERT_TRUE(holder.sendFiller(1000));
    const RawResponse done = holder.read();
    EXPECT_EQ(done.status, 200);
    EXPECT_EQ(done.body, std::to_string(part));
    ASSERT_TRUE(third.send(putHead(part)));
    ASSERT_TRUE(third.sendFiller(part));
    EXPECT_EQ(third.read().body, std::to_string(part));
    // Bytes received are those read, the refused bodies' none.
    EXPECT_NE(server.log().find(" 200 in=" + std::to_string(part) + " "), std::string::npos) << server.log();
}

// Counts the heads the router sees, and lets a test wait for a number of them.
class HeadCount {
public:
    void add()
    {
        std::lock_guard guard(lock_);
        ++count_;
        changed_.notify_all();
    }
    bool reached(int count)
    {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, std::chrono::seconds(10), [&] { return count_ >= count; });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    int count_ = 0;
};

std::shared_ptr<Router> countingRouter(HeadCount& heads)
{
    auto router = std::make_shared<Router>();
    router->add("/put", std::make_shared<FunctionEndpoint>([&heads](const RequestHead& head, std::string_view) {
                    heads.add();
                    return acceptingBodies(head, 16 * mebibyte);
                }));
    return router;
}

const std::string smallPut = "PUT /put HTTP/1.1\r\nHost: t\r\nAuthorization: Bearer good\r\nContent-Length: 1\r\n\r\nx";

TEST(HttpServerLimitsTest, ConnectionsAreCappedPerAddressAndInAll)
{
    struct Case {
        const char* name;
        int perAddress;
        int total;
        std::vector<const char*> held;  // the addresses of connections kept busy (a body under way)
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
        HeadCount heads;
        ServerUnderTest server(options, countingRouter(heads));
        std::vector<std::unique_ptr<RawConnection>> held;
        for (const char* from : c.held) {
            held.push_back(std::make_unique<RawConnection>(server.port(), std::chrono::seconds(5), from));
            ASSERT_TRUE(held.back()->send(putHead(10)));
        }
        // Each held connection's head is read: none is idle, none may give way.
        ASSERT_TRUE(heads.reached(int(c.held.size())));
        for (int round = 0; round < 2; ++round) {
            RawConnection refused(server.port(), std::chrono::seconds(5), c.refused);
            ASSERT_TRUE(refused.connected());
            EXPECT_TRUE(refused.closedByPeer());
        }
        if (c.served) {
            RawConnection other(server.port(), std::chrono::seconds(5), c.served);
            ASSERT_TRUE(other.send(smallPut));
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
            servedAgain = again.send(smallPut) && again.read().status == 200;
            if (!servedAgain)  // the server has yet to see the close
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(servedAgain);
    }
}

TEST(HttpServerLimitsTest, AtItsLimitTheNodeClosesItsOldestIdleConnectionForANewOne)
{
    ServerOptions options;
    options.connections = 4;
    HeadCount heads;
    ServerUnderTest server(options, countingRouter(heads));
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int n = 0; n < 4; ++n) {
        idle.push_back(std::make_unique<RawConnection>(server.port(), std::chrono::seconds(5)));
        ASSERT_TRUE(idle.back()->send(smallPut));
        ASSERT_EQ(idle.back()->read().status, 200);  // and now waits for its next request
    }
    // Which connections the server closed, looked at without waiting on any: each connection
    // goes idle on its own thread once its reply is written, so which of two answered in quick
    // succession counts as the older one is the server's to say.
    std::vector<bool> closed(idle.size(), false);
    const auto closedCount = [&] {
        for (std::size_t i = 0; i < idle.size(); ++i) {
            char byte;
            const ssize_t got = ::recv(idle[i]->fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
            closed[i] = closed[i] || got == 0 || (got < 0 && errno == ECONNRESET);
        }
        return int(std::count(closed.begin(), closed.end(), true));
    };
    std::vector<std::unique_ptr<RawConnection>> newcomers;
    for (int n = 0; n < 2; ++n) {
        newcomers.push_back(std::make_unique<RawConnection>(server.port(), std::chrono::seconds(5)));
        ASSERT_TRUE(newcomers.back()->send(smallPut));
        EXPECT_EQ(newcomers.back()->read().status, 200) << n;
        // An idle connection made room for each newcomer, one each.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (closedCount() < n + 1 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(closedCount(), n + 1) << n;
    }
    // The two left still serve.
    for (std::size_t i = 0; i < idle.size(); ++i) {
        if (closed[i])
            continue;
        ASSERT_TRUE(idle[i]->send(smallPut)) << i;
        EXPECT_EQ(idle[i]->read().status, 200) << i;
    }
}

namespace {

// The process's descriptors used up but for what the test frees, and its limit lowered so that
// takes few of them; both undone at the end.
class DescriptorsUsedUp {
public:
    DescriptorsUsedUp()
    {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        int open = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
            ++open;
        ::rlimit lowered = saved_;
        lowered.rlim_cur = rlim_t(open + 200);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    void fill()
    {
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            taken_.push_back(fd);
    }
    void free(std::size_t count)
    {
        for (; count > 0 && !taken_.empty(); --count) {
            ::close(taken_.back());
            taken_.pop_back();
        }
    }
    ~DescriptorsUsedUp()
    {
        free(taken_.size());
        ::setrlimit(RLIMIT_NOFILE, &saved_);
    }

private:
    ::rlimit saved_{};
    std::vector<int> taken_;
};

double processorSeconds()
{
    ::rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

TEST(HttpServerLimitsTest, OutOfFileDescriptorsTheListenerPausesSaysSoOnceAndMakesRoom)
{
    DescriptorsUsedUp descriptors;
    HeadCount heads;
    ServerUnderTest server(ServerOptions{}, countingRouter(heads));
    descriptors.fill();
    descriptors.free(1);
    // Connected (the kernel's queue took it), but the server has no descriptor to accept it with.
    RawConnection waiting(server.port(), std::chrono::seconds(5));
    ASSERT_TRUE(waiting.connected());
    ASSERT_TRUE(waiting.send(smallPut));
    // Meanwhile the listener does not spin on the error: a second of it costs little processor.
    const double before = processorSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_LT(processorSeconds() - before, 0.5);
    const std::string said = "cannot accept";
    const std::string log = server.log();
    const auto first = log.find(said);
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(said, first + 1), std::string::npos) << log;
    // A descriptor comes free: the waiting connection is taken and served.
    descriptors.free(1);
    EXPECT_EQ(waiting.read().status, 200) << server.log();
    // Out of descriptors again, a newcomer is served in the place of the idle connection.
    descriptors.free(1);
    RawConnection newcomer(server.port(), std::chrono::seconds(5));
    ASSERT_TRUE(newcomer.connected());
    ASSERT_TRUE(newcomer.send(smallPut));
    EXPECT_EQ(newcomer.read().status, 200);
    EXPECT_TRUE(waiting.closedByPeer());
}

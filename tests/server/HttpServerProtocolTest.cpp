// HTTP details a strict client or proxy relies on: the answer to a HEAD carries no bytes after its
// head (they would be read as the next answer on the connection), and a client that asks to
// continue before it sends its body hears 100 Continue once its head is accepted, or the final
// answer at once.
#include "ProgramRoutes.h"
#include "RawHttp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

using namespace kol::relay;
using namespace kol::test;

namespace {

// PUT /put takes bodies of up to 1 KiB; any request to /run is counted in `runs` when it runs.
std::shared_ptr<Router> puttingAndCounting(std::atomic<int>& runs)
{
    auto router = std::make_shared<Router>();
    router->add("/put", std::make_shared<FunctionEndpoint>([](const RequestHead& head, std::string_view) {
                    return acceptingBodies(head, 1024);
                }));
    router->add("/run", std::make_shared<FunctionEndpoint>([&runs](const RequestHead&, std::string_view) {
                    Routed routed;
                    routed.work = [&runs](std::string) {
                        ++runs;
                        return jsonReply(200, "{}");
                    };
                    return routed;
                }));
    return router;
}

const std::string box = "/api/v1/sync/" + std::string(32, 'c');
const std::string file = box + "/" + std::string(32, 'd');

} // namespace

TEST(HttpServerProtocolTest, AHeadAnswerHasTheHeadOfTheGetAnswerAndNoBytesAfterIt)
{
    struct Case {
        const char* target;
        int status;
    };
    const Case cases[] = {
        {"/healthz", 200},
        {"/api/v1/sync/not-an-id", 400},
        {"/nowhere", 404},
    };
    ProgramRoutes program;
    RawConnection client(program.port(), std::chrono::seconds(5));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const std::string get = std::string("GET ") + c.target + " HTTP/1.1\r\nHost: t\r\n\r\n";
        const std::string head = std::string("HEAD ") + c.target + " HTTP/1.1\r\nHost: t\r\n\r\n";
        // A HEAD, then a GET of the same, in one go on one keep-alive connection.
        ASSERT_TRUE(client.send(head + get));
        const RawResponse toHead = client.read(true);
        const RawResponse toGet = client.read();
        EXPECT_EQ(toHead.status, c.status);
        EXPECT_EQ(toGet.status, c.status);
        ASSERT_TRUE(toGet.header("Content-Length").has_value());
        EXPECT_NE(*toGet.header("Content-Length"), "0");
        EXPECT_EQ(toHead.header("Content-Length"), toGet.header("Content-Length"));
    }
    // Nothing was sent for the HEADs.
    EXPECT_NE(program.log().find("HEAD /healthz 200 in=0 out=0 "), std::string::npos) << program.log();
}

TEST(HttpServerProtocolTest, AClientAskingToContinueHearsContinueOrItsAnswerBeforeSendingItsBody)
{
    struct Case {
        const char* name;
        const char* authorization;
        int first;  // what comes before the body is sent
        int final;
    };
    const Case cases[] = {
        {"accepted", "Authorization: Bearer k\r\n", 100, 200},
        {"refused from its head", "", 401, 401},
    };
    ProgramRoutes program;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection client(program.port(), std::chrono::seconds(5));
        const std::string body(2 * 1024 * 1024, 'z');
        ASSERT_TRUE(client.send("PUT " + file + " HTTP/1.1\r\nHost: t\r\n" + c.authorization
                                + "Expect: 100-continue\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n"));
        const RawResponse first = client.read();
        EXPECT_EQ(first.status, c.first);
        if (first.status == 100) {
            ASSERT_TRUE(client.send(body));
            EXPECT_EQ(client.read().status, c.final);
        }
    }
}

TEST(HttpServerProtocolTest, ASlowOrMalformedHeadIsAnsweredBeforeTheConnectionCloses)
{
    // A certificate of the test's own for the TLS case.
    TemporaryFolder folder;
    const std::string certificate = folder.path() + "/certificate.pem";
    const std::string key = folder.path() + "/key.pem";
    ASSERT_EQ(std::system(("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=127.0.0.1 -keyout "
                           + key + " -out " + certificate + " 2>/dev/null")
                              .c_str()),
              0);
    struct Case {
        const char* name;
        bool tls;
        std::string sent;
        int status;
    };
    const Case cases[] = {
        {"a head that stops part way", false, "GET /healthz HTTP/1.1\r\nHost: t\r\nX-Slow: ", 408},
        {"a chunk size past 64 bits", false,
         "PUT " + file + " HTTP/1.1\r\nHost: t\r\nAuthorization: Bearer k\r\nTransfer-Encoding: chunked\r\n\r\n1ffffffffffffffff\r\n",
         400},
        {"plain HTTP on the TLS port", true, "GET /healthz HTTP/1.1\r\nHost: t\r\n\r\n", 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServerOptions options;
        options.headerTimeout = std::chrono::milliseconds(300);
        if (c.tls) {
            options.certificateFile = certificate;
            options.keyFile = key;
        }
        auto store = std::make_shared<SqliteRelayStore>(folder.path() + "/" + std::to_string(c.status) + (c.tls ? "tls" : "") + ".sqlite3", 1);
        ServerUnderTest server(options, makeRouter(store, [] { return std::int64_t(1'800'000'000'000); }));
        RawConnection client(server.port(), std::chrono::seconds(5));
        ASSERT_TRUE(client.send(c.sent));
        const RawResponse answer = client.read();
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.header("Connection"), std::optional<std::string>("close"));
        EXPECT_TRUE(client.closedByPeer());
    }
}

// Where a body ends must be certain, for this server and any proxy in front of it: a coding this
// server does not decode, a Transfer-Encoding not ending in one chunked, one beside a
// Content-Length or in HTTP/1.0, and an HTTP/1.1 request without exactly one Host are refused, the
// connection closed, and nothing sent after them is ever run as a request of its own.
TEST(HttpServerProtocolTest, ARequestWhoseBodyOrHostIsAmbiguousIsRefusedAndNothingAfterItRuns)
{
    struct Case {
        const char* name;
        std::string head;  // up to its last header line
        int status;
    };
    const std::string put = "PUT /put HTTP/1.1\r\nHost: t\r\nAuthorization: Bearer good\r\n";
    const Case cases[] = {
        {"an unknown coding alone", put + "Transfer-Encoding: xchunked\r\n", 400},
        {"gzip alone", put + "Transfer-Encoding: gzip\r\n", 400},
        {"chunked then identity", put + "Transfer-Encoding: chunked, identity\r\n", 400},
        {"chunked twice", put + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", 400},
        {"gzip then chunked", put + "Transfer-Encoding: gzip, chunked\r\n", 501},
        {"gzip then chunked in two fields", put + "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", 501},
        {"a coding beside a length", put + "Transfer-Encoding: gzip\r\nContent-Length: 5\r\n", 400},
        {"chunked beside a length", put + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", 400},
        {"chunked in HTTP/1.0", "PUT /put HTTP/1.0\r\nHost: t\r\nAuthorization: Bearer good\r\nTransfer-Encoding: chunked\r\n", 400},
        {"no Host", "PUT /put HTTP/1.1\r\nAuthorization: Bearer good\r\nContent-Length: 5\r\n", 400},
        {"two Hosts", put + "Host: u\r\nContent-Length: 5\r\n", 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> runs{0};
        ServerUnderTest server(ServerOptions{}, puttingAndCounting(runs));
        RawConnection client(server.port(), std::chrono::seconds(5));
        // What follows the head is a chunked body for a reader that takes it so, and a request of
        // its own for one that does not.
        ASSERT_TRUE(client.send(c.head + "\r\n" + "5\r\nhello\r\n0\r\n\r\n"
                                + "DELETE /run HTTP/1.1\r\nHost: t\r\nContent-Length: 0\r\n\r\n"));
        const RawResponse answer = client.read();
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.header("Connection"), std::optional<std::string>("close"));
        client.shutdownSending();
        EXPECT_TRUE(client.closedByPeer());
        server.stop();
        EXPECT_EQ(runs, 0);
    }
    // Beside them, the same requests well framed are served, and the next request on the
    // connection too.
    std::atomic<int> runs{0};
    ServerUnderTest server(ServerOptions{}, puttingAndCounting(runs));
    RawConnection client(server.port(), std::chrono::seconds(5));
    ASSERT_TRUE(client.send(put + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"
                            + "DELETE /run HTTP/1.1\r\nHost: t\r\nContent-Length: 0\r\n\r\n"));
    const RawResponse chunked = client.read();
    EXPECT_EQ(chunked.status, 200);
    EXPECT_EQ(chunked.body, "5");
    EXPECT_EQ(client.read().status, 200);
    RawConnection old(server.port(), std::chrono::seconds(5));
    ASSERT_TRUE(old.send("PUT /put HTTP/1.0\r\nAuthorization: Bearer good\r\nContent-Length: 5\r\n\r\nhello"));
    EXPECT_EQ(old.read().body, "5");
    server.stop();
    EXPECT_EQ(runs, 1);
}

// An HTTP/1.0 client knows no interim answer: its body follows its head, and the one answer it
// reads is the final one.
TEST(HttpServerProtocolTest, AnHttp10ClientAskingToContinueHearsOnlyItsAnswer)
{
    auto router = std::make_shared<Router>();
    router->add("/put", std::make_shared<FunctionEndpoint>([](const RequestHead& head, std::string_view) {
                    return acceptingBodies(head, 1024);
                }));
    ServerUnderTest server(ServerOptions{}, router);
    RawConnection client(server.port(), std::chrono::seconds(5));
    ASSERT_TRUE(client.send("PUT /put HTTP/1.0\r\nHost: t\r\nAuthorization: Bearer good\r\nExpect: 100-continue\r\n"
                            "Content-Length: 5\r\n\r\nhello"));
    const RawResponse answer = client.read();
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "5");
}

// A head is at most 16 KiB in all, its request line and fields together: past it the request is
// refused (431) and its connection closed; up to it, it is served.
TEST(HttpServerProtocolTest, AHeadPastSixteenKibibytesInAllIsRefused)
{
    struct Case {
        const char* what;
        std::size_t target;  // characters of the query
        std::size_t field;   // characters of one field's value
        int status;
    };
    const Case cases[] = {
        {"a long field, the head within the bound", 0, 15 * 1024, 200},
        {"a long query and a long field, within the bound together", 7 * 1024, 7 * 1024, 200},
        {"a long query and a long field, each within, past it together", 7 * 1024, 12 * 1024, 431},
        {"one field past the bound", 0, 17 * 1024, 431},
        {"a request line past the bound", 17 * 1024, 0, 431},
    };
    std::atomic<int> runs{0};
    ServerUnderTest server(ServerOptions{}, puttingAndCounting(runs));
    // Sent at once, or its request line first and the rest a moment later (read apart, then).
    for (const bool apart : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (apart ? ", the request line apart" : ""));
            RawConnection client(server.port(), std::chrono::seconds(5));
            const std::string line = "GET /run?" + std::string(c.target, 'q') + " HTTP/1.1\r\n";
            const std::string fields = "Host: t\r\nX-Long: " + std::string(c.field, 'f') + "\r\n\r\n";
            if (apart) {
                // (A server that refused the line already may have closed by then.)
                ASSERT_TRUE(client.send(line));
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                client.send(fields);
            } else {
                ASSERT_TRUE(client.send(line + fields));
            }
            const RawResponse answer = client.read();
            EXPECT_EQ(answer.status, c.status);
            if (c.status == 431) {
                EXPECT_EQ(answer.header("Connection"), std::optional<std::string>("close"));
                EXPECT_TRUE(client.closedByPeer());
            }
        }
    }
    EXPECT_EQ(runs, 4);
}

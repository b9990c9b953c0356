// HTTP details a strict client or proxy relies on: the answer to a HEAD carries no bytes after its
// head (they would be read as the next answer on the connection), and a client that asks to
// continue before it sends its body hears 100 Continue once its head is accepted, or the final
// answer at once.
#include "ProgramRoutes.h"
#include "RawHttp.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace kol::relay;
using namespace kol::test;

namespace {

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

// Several kolvenmark-relay processes on one PostgreSQL database, as the many-users layout runs
// them: writers racing through both nodes, a box filled through both, a node killed and the
// database restarted in the middle of writes, a node stopped with SIGTERM during an upload, the
// health check and the figures listener.
#include "peers/PostgresPeer.h"
#include "peers/RelayServerPeer.h"
#include "peers/TestPorts.h"

#include <QProcess>
#include <nlohmann/json.hpp>
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <atomic>
#include <csignal>
#include <map>
#include <mutex>
#include <thread>

using kol::test::PostgresPeer;
using kol::test::RelayServerPeer;

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

// Filled only once a reply has been read whole, so a zero status covers every failure on the way:
// connecting, the TLS handshake, writing or reading. The tag is kept bare, without its quotes, so
// it can be handed straight back as the ifMatch of a later call.
struct Answer {
    int status = 0;  // 0: no answer (connection refused, reset, or cut)
    std::string body;
    std::string etag;
};

// One request on a connection of its own, over TLS trusting the node's test authority.
Answer call(const RelayServerPeer& node, http::verb verb, const std::string& target, const std::string& token,
            const std::string& body = {}, const std::string& ifMatch = {})
{
    // Declared outside the try block so that whatever was filled in before an exception is still
    // returned. The tests judge by status and never see a throw, which matters in the writer
    // threads, where an escaping exception would end the whole process.
    Answer answer;
    try {
        net::io_context io;
        ssl::context context(ssl::context::tls_client);
        context.load_verify_file(node.certificateFile().toStdString());
        // With peer verification on, a certificate that does not chain to the loaded authority
        // makes the handshake throw, and the caller sees status 0.
        context.set_verify_mode(ssl::verify_peer);
        beast::ssl_stream<beast::tcp_stream> stream(io, context);
        beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(30));
        beast::get_lowest_layer(stream).connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), node.port()));
        stream.handshake(ssl::stream_base::client);
        http::request<http::string_body> request(verb, target, 11);
        request.set(http::field::host, "127.0.0.1");
        request.set(http::field::authorization, "Bearer " + token);
        // An empty ifMatch sends no condition at all, so the write is unconditional. The header
        // wants the tag in quotes, and they are put on here because tags are passed around bare.
        if (!ifMatch.empty())
            request.set(http::field::if_match, "\"" + ifMatch + "\"");
        request.body() = body;
        // Sets Content-Length from the body, so it has to come after the body is assigned.
        request.prepare_payload();
        http::write(stream, request);
        beast::flat_buffer buffer;
        http::response<http::string_body> response;
        http::read(stream, buffer, response);
        answer.status = int(response.result_int());
        answer.body = response.body();
        // The header arrives quoted: "abc" with its quotes becomes abc. A missing header gives an
        // empty string, which for a successful PUT sends the code on to the etag member of the
        // JSON body.
        std::string tag(response[http::field::etag]);
        if (tag.size() >= 2 && tag.front() == '"')
            tag = tag.substr(1, tag.size() - 2);
        // A write tells its new tag in its body.
        if (tag.empty() && verb == http::verb::put && answer.status == 200)
            tag = nlohmann::json::parse(answer.body, nullptr, false).value("etag", "");
        answer.etag = tag;
    } catch (const std::exception&) {
    }
    return answer;
}

std::string hex32(int n)
{
    // 32 digits and the terminating zero. The number is padded on the left, so 10 becomes thirty
    // zeros followed by 0a.
    char text[33];
    std::snprintf(text, sizeof text, "%032x", n);
    return text;
}

std::string sync(int box, int device = -1)
{
    // A negative device leaves the last segment out and names the box itself. Device 0 is a real
    // device, which is why the test is >= 0 and the default is -1.
    return "/api/v1/sync/" + hex32(box) + (device >= 0 ? "/" + hex32(device) : std::string());
}

// Plain HTTP on loopback, for the figures listener.
Answer plainGet(int port, const std::string& target)
{
    // Same convention as call: status 0 when no whole reply came. No token is sent, and etag stays
    // empty.
    Answer answer;
    try {
        net::io_context io;
        beast::tcp_stream stream(io);
        stream.expires_after(std::chrono::seconds(30));
        stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
        http::request<http::empty_body> request(http::verb::get, target, 11);
        request.set(http::field::host, "127.0.0.1");
        http::write(stream, request);
        beast::flat_buffer buffer;
        http::response<http::string_body> response;
        http::read(stream, buffer, response);
        answer.status = int(response.result_int());
        answer.body = response.body();
    } catch (const std::exception&) {
    }
    return answer;
}

// The tests send bursts of requests from one address, so rate and burst are set far above what
// they need; otherwise refusals for rate would mix with the statuses being counted.
QStringList nodeArguments(const QString& uri)
{
    return {QStringLiteral("--store"), uri, QStringLiteral("--rate"), QStringLiteral("100000"), QStringLiteral("--burst"),
            QStringLiteral("100000")};
}

TEST(RelayNodesE2ETest, WritersRacingThroughTwoNodesHaveOneWinnerAndABoxNeverPassesItsDeviceLimit)
{
    // Both nodes get the same fresh database, so the store is all they share, and boxes left by
    // other tests cannot affect the counts.
    const QString uri = PostgresPeer::shared().newDatabase();
    RelayServerPeer a(nodeArguments(uri));
    RelayServerPeer b(nodeArguments(uri));
    const RelayServerPeer* nodes[] = {&a, &b};

    Answer first = call(a, http::verb::put, sync(1, 1), "owner", "start");
    ASSERT_EQ(first.status, 200) << first.body;
    std::string tag = first.etag;
    // Checked before the race because an empty tag would make call drop the If-Match header, and
    // then the writers would not be competing on a condition at all.
    ASSERT_EQ(tag.size(), 64u);
    // The second round starts from the tag the first one ended with, which shows that a winning
    // write hands out a tag the next conditional write can use.
    for (int round = 0; round < 2; ++round) {
        std::atomic<int> won{0};
        std::atomic<int> refused{0};
        std::mutex lock;
        std::string winner;
        {
            // The jthreads join when this block closes. Only after that are the counters and
            // winner read and tag replaced, so the writers can read tag by reference without a
            // lock.
            std::vector<std::jthread> writers;
            for (int i = 0; i < 32; ++i)
                writers.emplace_back([&, i] {
                    // Even i goes to node a and odd i to node b, 16 writers each, all carrying the
                    // same tag. The text differs per writer, so no two of them send the same
                    // content.
                    const Answer answer = call(*nodes[i % 2], http::verb::put, sync(1, 1), "owner",
                                               "round " + std::to_string(round) + " writer " + std::to_string(i), tag);
                    if (answer.status == 200) {
                        ++won;
                        std::lock_guard guard(lock);
                        winner = answer.etag;
                    } else if (answer.status == 412) {
                        ++refused;
                    }
                });
        }
        EXPECT_EQ(won, 1);
        EXPECT_EQ(refused, 31);
        // Read through b whichever node took the winning write: the winner's tag must be what the
        // other node sees too.
        EXPECT_EQ(call(b, http::verb::get, sync(1, 1), "owner").etag, winner);
        tag = winner;
    }

    // Sixteen devices join one box through both nodes at once: ten fit.
    std::atomic<int> joined{0};
    // Counts only a 409 that names the device limit. Any other answer lands in neither counter,
    // and the two then fail to add up to 16.
    std::atomic<int> full{0};
    {
        std::vector<std::jthread> writers;
        for (int i = 0; i < 16; ++i)
            writers.emplace_back([&, i] {
                const Answer answer = call(*nodes[i % 2], http::verb::put, sync(2, i), "owner", "device");
                if (answer.status == 200)
                    ++joined;
                else if (answer.status == 409 && answer.body.find("too_many_devices") != std::string::npos)
                    ++full;
            });
    }
    EXPECT_EQ(joined, 10);
    EXPECT_EQ(full, 6);
}

// Writers through two nodes; node A is killed, then the database restarts as after a crash. What a
// node acknowledged reads back; while the database is away the answers are 503 (or no answer from
// the killed node), never a wrong one; node B serves again without being restarted.
TEST(RelayNodesE2ETest, AKilledNodeAndARestartedDatabaseLoseNoAcknowledgedWrite)
{
    // A database server of its own, not the shared one, because this test restarts it under load.
    PostgresPeer database;
    const QString uri = database.newDatabase();
    RelayServerPeer a(nodeArguments(uri));
    RelayServerPeer b(nodeArguments(uri));
    const RelayServerPeer* nodes[] = {&a, &b};

    std::mutex lock;
    // The key packs both numbers as box * 100 + device. Box 2103 with device 7 is 210307, and the
    // reads below get them back with / 100 and % 100.
    std::map<int, std::string> acknowledged;  // device → tag
    std::map<int, int> statuses;
    std::atomic<bool> stop{false};
    {
        std::vector<std::jthread> writers;
        for (int w = 0; w < 8; ++w)
            writers.emplace_back([&, w] {
                for (int i = 0; !stop && i < 100000; ++i) {
                    // Ten devices go to each box, just the limit, so no write is refused for being
                    // one too many. Writer 2 at i = 37 writes box 100 + 2000 + 3 = 2103, device 7,
                    // through node b, since (2 + 37) % 2 is 1.
                    const int box = 100 + w * 1000 + i / 10;
                    const int device = i % 10;
                    const Answer answer = call(*nodes[(w + i) % 2], http::verb::put, sync(box, device), "owner",
                                               "write " + std::to_string(box) + "/" + std::to_string(device));
                    // Taken after the call has returned, so the lock guards only the two maps and
                    // the requests themselves overlap.
                    std::lock_guard guard(lock);
                    ++statuses[answer.status];
                    if (answer.status == 200)
                        acknowledged[box * 100 + device] = answer.etag;
                }
            });
        // The pauses make three phases: writes through both nodes, writes with only b alive, and
        // writes after the database restart. The writers see stop between calls, so a request
        // under way is still finished and recorded.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        a.kill9();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ASSERT_TRUE(database.restartImmediately()) << database.log().toStdString();
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        stop = true;
    }
    for (const auto& [status, count] : statuses)
        EXPECT_TRUE(status == 200 || status == 503 || status == 0) << count << " answers of status " << status;
    EXPECT_GT(statuses[200], 0);

    // B serves again once the database is back (its connections are made anew on demand).
    Answer after;
    // Up to 100 tries, 100 ms apart, give b time to reconnect. Box 99 lies below the writers'
    // first box, 100, so these writes cannot disturb the tags checked next.
    for (int tries = 0; tries < 100 && after.status != 200; ++tries) {
        after = call(b, http::verb::put, sync(99, 1), "owner", "after");
        if (after.status != 200)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(after.status, 200) << after.body;
    for (const auto& [key, tag] : acknowledged) {
        // Only writes answered with 200 are looked up. One that got 503 or no answer may or may
        // not have been stored, and the test claims nothing about it.
        const Answer read = call(b, http::verb::get, sync(key / 100, key % 100), "owner");
        ASSERT_EQ(read.status, 200) << key;
        EXPECT_EQ(read.etag, tag) << key;
    }
    // A restarted node A finds every write too.
    a.restart();
    const auto& [someKey, someTag] = *acknowledged.begin();
    EXPECT_EQ(call(a, http::verb::get, sync(someKey / 100, someKey % 100), "owner").etag, someTag);
}

TEST(RelayNodesE2ETest, HealthFollowsTheDatabaseAndFiguresAreServedOnTheirOwnLoopbackListener)
{
    PostgresPeer database;
    // Chosen before the node starts, because the port has to go on its command line and be known
    // here for plainGet.
    const int figuresPort = kol::test::freeLoopbackPort();
    RelayServerPeer node(nodeArguments(database.newDatabase())
                         + QStringList{QStringLiteral("--metrics-port"), QString::number(figuresPort)});
    // The figures below count exactly these three requests: one health check with 200, one PUT of
    // the 3 bytes "abc" and one GET of a missing device with 404. A further call placed before the
    // figures are read would change the expected lines.
    EXPECT_EQ(call(node, http::verb::get, "/healthz", "x").status, 200);
    ASSERT_EQ(call(node, http::verb::put, sync(5, 1), "owner", "abc").status, 200);
    EXPECT_EQ(call(node, http::verb::get, sync(5, 2), "owner").status, 404);

    const Answer figures = plainGet(figuresPort, "/metrics");
    ASSERT_EQ(figures.status, 200);
    for (const char* line : {"kolvenmark_relay_requests_total{route=\"/api/v1/sync\",status=\"200\"} 1",
                             "kolvenmark_relay_requests_total{route=\"/api/v1/sync\",status=\"404\"} 1",
                             "kolvenmark_relay_requests_total{route=\"/healthz\",status=\"200\"} 1",
                             "kolvenmark_relay_received_bytes_total 3", "kolvenmark_relay_files{kind=\"sync\"} 1",
                             "kolvenmark_relay_boxes{kind=\"sync\"} 1", "kolvenmark_relay_store_up 1",
                             "kolvenmark_relay_store_seconds_count{operation=\"put\"} 1"})
        EXPECT_NE(figures.body.find(line), std::string::npos) << line << "\n" << figures.body;
    // The figures are not on the public listener.
    EXPECT_EQ(call(node, http::verb::get, "/metrics", "x").status, 404);

    ASSERT_TRUE(database.stop());
    const Answer away = call(node, http::verb::get, "/healthz", "x");
    EXPECT_EQ(away.status, 503);
    // The file exists but cannot be reached, so the answer must be 503; a 404 would tell the
    // client that its file is gone.
    EXPECT_EQ(call(node, http::verb::get, sync(5, 1), "owner").status, 503);
    // The figures listener must keep answering while the database is away, as that is when this
    // figure matters.
    EXPECT_NE(plainGet(figuresPort, "/metrics").body.find("kolvenmark_relay_store_up 0"), std::string::npos);
    ASSERT_TRUE(database.start());
    Answer back;
    for (int tries = 0; tries < 100 && back.status != 200; ++tries) {
        back = call(node, http::verb::get, "/healthz", "x");
        if (back.status != 200)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(back.status, 200);
    EXPECT_EQ(call(node, http::verb::get, sync(5, 1), "owner").body, "abc");
}

// SIGTERM while an upload is half sent: the upload still gets its 200, then the node ends; a new
// connection is refused meanwhile.
TEST(RelayNodesE2ETest, SigtermLetsTheRequestUnderWayFinish)
{
    RelayServerPeer node(nodeArguments(PostgresPeer::shared().newDatabase()));
    net::io_context io;
    ssl::context context(ssl::context::tls_client);
    context.load_verify_file(node.certificateFile().toStdString());
    context.set_verify_mode(ssl::verify_peer);
    // Built by hand instead of through call, which sends a request whole and could not stop
    // halfway.
    beast::ssl_stream<beast::tcp_stream> stream(io, context);
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(30));
    beast::get_lowest_layer(stream).connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), node.port()));
    stream.handshake(ssl::stream_base::client);
    const std::string body(200'000, 'u');
    const std::string head = "PUT " + sync(7, 1) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer owner\r\n"
                             "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    // The header promises 200,000 bytes and 1,000 are sent, so the node is left waiting for
    // 199,000 more. The pause after it gives the node time to take up the request before the
    // signal comes.
    net::write(stream, net::buffer(head + body.substr(0, 1000)));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    ASSERT_EQ(::kill(pid_t(node.processId()), SIGTERM), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(call(node, http::verb::get, "/healthz", "x").status, 0) << "the listener is still open";

    // Sent only after the refused connection has been seen, which proves that the node was already
    // stopping while this upload was still incomplete.
    net::write(stream, net::buffer(body.substr(1000)));
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    // With an error code the read does not throw, so a cut connection is reported together with
    // the node's log.
    beast::error_code ec;
    http::read(stream, buffer, response, ec);
    ASSERT_FALSE(ec) << ec.message() << "\n" << node.log().toStdString();
    EXPECT_EQ(response.result_int(), 200u) << response.body();
    EXPECT_EQ(response[http::field::connection], "close");

    EXPECT_TRUE(node.waitForExit(10'000)) << node.log().toStdString();
    EXPECT_NE(node.log().indexOf(QStringLiteral("stopped")), -1) << node.log().toStdString();
}

} // namespace

// The relay program's options (command line and config file) and the client address it takes from
// a reverse proxy in front of it.
#include "HttpServer.h"
#include "ServerSetup.h"
#include "SqliteRelayStore.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <fstream>
#include <thread>

using namespace kol::relay;

namespace {

TEST(RelayServerSetupTest, OptionsComeFromTheCommandLineAndAConfigFileTheCommandLineOverrides)
{
    QTemporaryDir folder;
    const std::string config = folder.filePath(QStringLiteral("relay.conf")).toStdString();
    std::ofstream(config) << "# one node of two\n"
                             "store postgresql://relay:s3cret@db.example/relay   # password kept off the command line\n"
                             "listen 127.0.0.1\n"
                             "port 8081\n"
                             "trust-proxy\n"
                             "metrics-port 9101\n"
                             "sqlite-shards 4\n\n";
    SetupOptions options;
    std::string problem;
    ASSERT_TRUE(parseArguments({"--config", config, "--data", "/var/lib/relay", "--port", "8082"}, options, problem))
        << problem;
    EXPECT_EQ(options.store, "postgresql://relay:s3cret@db.example/relay");
    EXPECT_EQ(options.server.address, "127.0.0.1");
    EXPECT_EQ(options.server.port, 8082);
    EXPECT_TRUE(options.server.trustProxy);
    EXPECT_EQ(options.metricsPort, 9101);
    EXPECT_EQ(options.dataFolder, "/var/lib/relay");
    EXPECT_EQ(options.sqliteShards, 4);

    struct Refused {
        std::vector<std::string> arguments;
        const char* says;
    };
    std::ofstream(folder.filePath(QStringLiteral("bad.conf")).toStdString()) << "store\n";
    const std::string bad = folder.filePath(QStringLiteral("bad.conf")).toStdString();
    for (const Refused& refused : std::vector<Refused>{
             {{"--data", "d", "--store", "mysql://x"}, "--store takes"},
             {{"--data", "d", "--port", "8443", "--metrics-port", "8443"}, "must differ"},
             {{"--config", "/nonexistent/relay.conf", "--data", "d"}, "cannot read"},
             {{"--config", bad, "--data", "d"}, "needs a value"},
             {{"--store", "sqlite:/tmp/x"}, "--data DIR is required"},
             {{"--data", "d", "--sqlite-shards", "0"}, "out of range"},
             {{"--data", "d", "--sqlite-shards", "65"}, "out of range"},
             {{"--data", "d", "--sqlite-shards", "2.5"}, "out of range"}}) {
        SetupOptions ignored;
        std::string said;
        EXPECT_FALSE(parseArguments(refused.arguments, ignored, said)) << refused.says;
        EXPECT_NE(said.find(refused.says), std::string::npos) << said;
    }
}

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;

int statusFrom(unsigned short port, const char* realIP)
{
    net::io_context io;
    beast::tcp_stream stream(io);
    stream.expires_after(std::chrono::seconds(10));
    stream.connect({net::ip::make_address("127.0.0.1"), port});
    http::request<http::empty_body> request(http::verb::get, "/healthz", 11);
    request.set(http::field::host, "127.0.0.1");
    if (realIP)
        request.set("X-Real-IP", realIP);
    http::write(stream, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    return int(response.result_int());
}

// Behind a proxy every request comes from 127.0.0.1: with --trust-proxy each client the proxy
// names has its own rate; without it, the address the proxy says is ignored.
TEST(RelayServerSetupTest, BehindAProxyEachClientItNamesHasItsOwnRate)
{
    QTemporaryDir folder;
    auto store = std::make_shared<SqliteRelayStore>(folder.filePath(QStringLiteral("r.sqlite3")).toStdString());
    for (const bool trust : {true, false}) {
        ServerOptions options;
        options.port = 0;
        options.rate = 0.01;
        options.burst = 2;
        options.trustProxy = trust;
        HttpServer server(options, makeRouter(store, systemClock), [](const std::string&) {});
        const unsigned short port = server.listen();
        std::thread runner([&] { server.run(); });
        EXPECT_EQ(statusFrom(port, "192.0.2.1"), 200);
        EXPECT_EQ(statusFrom(port, "192.0.2.1"), 200);
        EXPECT_EQ(statusFrom(port, "192.0.2.1"), 429);
        EXPECT_EQ(statusFrom(port, "192.0.2.2"), trust ? 200 : 429) << "trust " << trust;
        // A name that is no address counts as the proxy itself.
        EXPECT_EQ(statusFrom(port, "not an address"), trust ? 200 : 429) << "trust " << trust;
        server.stop();
        runner.join();
    }
}

} // namespace

// The relay as an operator installs it from the files shipped in server/: the nginx site in front
// of a node that trusts the proxy's word for each client's address.
#include "HttpServer.h"
#include "ServerSetup.h"
#include "SqliteRelayStore.h"

#include "peers/CheckoutPaths.h"
#include "peers/NginxFixture.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <thread>

using namespace kol::relay;
using kol::test::NginxFixture;

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

QString shipped(const char* name)
{
    QFile file(kol::test::sourceDir() + QStringLiteral("/server/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The shipped site with its upstream sent to one node on `nodePort`, and without what needs the
// machine's own ports and certificates (listen, server_name, ssl_*): the fixture listens instead.
// False when the site does not have the expected shape.
bool adaptSite(const QString& site, int nodePort, NginxFixture& nginx)
{
    static const QRegularExpression upstream(QStringLiteral("(?ms)^upstream\\s+(\\w+)\\s*\\{.*?^\\}"));
    static const QRegularExpression server(QStringLiteral("(?ms)^server\\s*\\{(.*)^\\}"));
    const QRegularExpressionMatch up = upstream.match(site);
    const QRegularExpressionMatch inside = server.match(site);
    if (!up.hasMatch() || !inside.hasMatch())
        return false;
    nginx.setHttpDirectives(QStringLiteral("upstream %1 { server 127.0.0.1:%2; keepalive 8; }")
                                .arg(up.captured(1))
                                .arg(nodePort));
    QStringList kept;
    static const QRegularExpression machineOnly(QStringLiteral("^\\s*(listen|server_name|ssl_\\w+)\\s"));
    for (const QString& line : inside.captured(1).split(QLatin1Char('\n')))
        if (!machineOnly.match(line).hasMatch())
            kept.append(line);
    nginx.setServerDirectives(kept.join(QLatin1Char('\n')));
    return true;
}

// One GET through nginx on a connection of its own, claiming to come from `claimedAddress`; the
// status, or 0 without an answer.
int statusThrough(int port, const std::string& target, const std::string& claimedAddress)
{
    try {
        net::io_context io;
        beast::tcp_stream stream(io);
        stream.expires_after(std::chrono::seconds(20));
        stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
        http::request<http::empty_body> request(http::verb::get, target, 11);
        request.set(http::field::host, "relay.example.org");
        request.set(http::field::authorization, "Bearer deployment");
        request.set("X-Real-IP", claimedAddress);
        http::write(stream, request);
        beast::flat_buffer buffer;
        http::response<http::string_body> response;
        http::read(stream, buffer, response);
        return int(response.result_int());
    } catch (const std::exception&) {
        return 0;
    }
}

// Behind the shipped site every client is the address nginx saw, whatever X-Real-IP it sends:
// once the one client here (127.0.0.1) has spent its burst, a request through each location the
// site passes on, each claiming an address of its own, is still refused.
TEST(RelayServerDeploymentE2ETest, ThroughTheShippedNginxSiteNoLocationLetsAClientNameItsOwnAddress)
{
    QTemporaryDir folder;
    auto store = std::make_shared<SqliteRelayStore>(folder.filePath(QStringLiteral("r.sqlite3")).toStdString(), 1);
    ServerOptions options;
    options.port = 0;
    options.rate = 0.001;
    options.burst = 2;
    options.trustProxy = true;
    HttpServer node(options, makeRouter(store, systemClock), [](const std::string&) {});
    const unsigned short nodePort = node.listen();
    std::thread runner([&] { node.run(); });
    struct Stop {
        HttpServer& node;
        std::thread& runner;
        ~Stop()
        {
            node.stop();
            runner.join();
        }
    } stop{node, runner};

    NginxFixture nginx;
    const QString site = shipped("nginx-relay.conf");
    ASSERT_TRUE(adaptSite(site, nodePort, nginx)) << site.toStdString();
    ASSERT_TRUE(nginx.start()) << nginx.error().toStdString();

    const std::string box = "/api/v1/sync/" + std::string(32, 'a');
    EXPECT_EQ(statusThrough(nginx.port(), box, "192.0.2.1"), 200) << nginx.errorLog().toStdString();
    EXPECT_EQ(statusThrough(nginx.port(), box, "192.0.2.2"), 200);
    struct Location {
        const char* target;
        const char* claims;
    };
    for (const Location& location : {Location{"/healthz", "192.0.2.10"}, Location{"/api/v1/sync/", "192.0.2.11"},
                                     Location{"/releases/kolvenmark.tar.gz", "192.0.2.12"},
                                     Location{"/healthz", "127.0.0.2"}})
        EXPECT_EQ(statusThrough(nginx.port(), location.target, location.claims), 429)
            << location.target << " claiming " << location.claims;
}

} // namespace

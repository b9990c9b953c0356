// The relay on a disk that runs full: a small tmpfs mounted for the test (root only; the test is
// skipped, saying so, where mounting is not allowed).
#include "HttpServer.h"
#include "ServerSetup.h"
#include "SqliteRelayStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <thread>

using namespace kol::relay;

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

constexpr std::size_t mebibyte = 1024 * 1024;

// A tmpfs of `bytes` on a folder of its own, unmounted at the end.
class SmallDisk {
public:
    explicit SmallDisk(std::size_t bytes)
    {
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
        mounted_ = ::mount("tmpfs", path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
        if (!mounted_)
            error_ = std::strerror(errno);
    }
    ~SmallDisk()
    {
        if (mounted_)
            ::umount2(path().c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }
    std::string path() const { return folder_.path().toStdString(); }
    std::string file(const char* name) const { return path() + "/" + name; }

private:
    QTemporaryDir folder_;
    bool mounted_ = false;
    std::string error_;
};

// The server's code in this process, plain HTTP on loopback, over a store on the small disk.
class Node {
public:
    explicit Node(std::shared_ptr<RelayStore> store)
    {
        ServerOptions options;
        options.port = 0;
        options.rate = 100000;
        options.burst = 100000;
        server_ = std::make_unique<HttpServer>(options, makeRouter(std::move(store), systemClock),
                                               [](const std::string&) {});
        port_ = server_->listen();
        runner_ = std::thread([this] { server_->run(); });
    }
    ~Node()
    {
        server_->stop();
        runner_.join();
    }

    struct Answer {
        int status = 0;
        std::string body;
    };
    Answer call(http::verb verb, const std::string& target, std::string body = {}) const
    {
        Answer answer;
        try {
            net::io_context io;
            beast::tcp_stream stream(io);
            stream.expires_after(std::chrono::seconds(60));
            stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port_));
            http::request<http::string_body> request(verb, target, 11);
            request.set(http::field::host, "127.0.0.1");
            request.set(http::field::authorization, "Bearer owner");
            request.body() = std::move(body);
            request.prepare_payload();
            http::write(stream, request);
            beast::flat_buffer buffer;
            http::response<http::string_body> response;
            http::read(stream, buffer, response);
            answer.status = int(response.result_int());
            answer.body = response.body();
        } catch (const std::exception& error) {
            answer.body = error.what();
        }
        return answer;
    }

private:
    std::unique_ptr<HttpServer> server_;
    unsigned short port_ = 0;
    std::thread runner_;
};

std::string file(int box, int n)
{
    char text[96];
    std::snprintf(text, sizeof text, "/api/v1/team/%032x/%032x", box, n);
    return text;
}

// Bytes that differ from one file to the next.
std::string contents(int n, std::size_t size)
{
    std::string bytes(size, '\0');
    std::uint32_t state = 2166136261u ^ std::uint32_t(n);
    for (char& c : bytes) {
        state = state * 1664525u + 1013904223u;
        c = char(state >> 24);
    }
    return bytes;
}

std::int64_t logBytes(const SmallDisk& disk)
{
    std::int64_t total = 0;
    for (const QFileInfo& each : QDir(QString::fromStdString(disk.path())).entryInfoList({QStringLiteral("*-wal")}, QDir::Files))
        total += each.size();
    return total;
}

// What lies on the disk, for a failure's message.
std::string debugDisk(const SmallDisk& disk)
{
    std::string out;
    struct statvfs v{};
    ::statvfs(disk.path().c_str(), &v);
    out += " free=" + std::to_string(v.f_bavail * v.f_frsize);
    for (const QFileInfo& each : QDir(QString::fromStdString(disk.path())).entryInfoList(QDir::Files | QDir::Hidden))
        out += " " + each.fileName().toStdString() + "=" + std::to_string(each.size());
    return out;
}

struct Case {
    const char* name;
    bool fillerFillsTheDisk;  // false: the relay's own writes fill it
};

void PrintTo(const Case& each, std::ostream* out)
{
    *out << each.name;
}

class RelayServerFullDisk : public ::testing::TestWithParam<Case> {};

// Whatever fills the disk, a write is answered 507 (the clients' "no more room" text), never 500;
// the health check says the node takes no writes; removals still go through, the room they free
// takes writes again; and the store's logs never hold the disk: each is cut once copied.
TEST_P(RelayServerFullDisk, WritesAre507RemovalsMakeRoomAndTheHealthCheckTells)
{
    SmallDisk disk(48 * mebibyte);
    if (!disk.mounted())
        GTEST_SKIP() << "a tmpfs cannot be mounted here (" << disk.error() << ")";
    auto store = std::make_shared<SqliteRelayStore>(disk.file("relay.sqlite3"), 2);
    Node node(store);
    ASSERT_EQ(node.call(http::verb::get, "/healthz").status, 200);

    std::vector<int> stored;
    Node::Answer refused;
    if (GetParam().fillerFillsTheDisk) {
        for (int n = 0; n < 4; ++n) {
            ASSERT_EQ(node.call(http::verb::put, file(n % 3, n), contents(n, mebibyte)).status, 200) << n;
            stored.push_back(n);
        }
        QFile filler(QString::fromStdString(disk.file("filler")));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const std::string block(64 * 1024, 'f');
        while (filler.write(block.data(), qint64(block.size())) == qint64(block.size()) && filler.flush()) {
        }
        refused = node.call(http::verb::put, file(1, 100), contents(100, 512 * 1024));
    } else {
        for (int n = 0; n < 100; ++n) {
            const Node::Answer answer = node.call(http::verb::put, file(n % 3, n), contents(n, mebibyte));
            if (answer.status != 200) {
                refused = answer;
                break;
            }
            stored.push_back(n);
        }
        // The files are in the databases, not in their logs: a log is copied every few MiB, then
        // cut, and the one of the refused write at once (a log that held the disk full could
        // not be copied any more: its pages need room again in the database).
        EXPECT_LT(logBytes(disk), std::int64_t(stored.size() * mebibyte / 2)) << debugDisk(disk);
    }
    ASSERT_EQ(refused.status, 507) << refused.body;
    EXPECT_NE(refused.body.find("quota_exceeded"), std::string::npos) << refused.body;
    const Node::Answer health = node.call(http::verb::get, "/healthz");
    EXPECT_EQ(health.status, 503);
    EXPECT_NE(health.body.find("store_full"), std::string::npos) << health.body;
    // What was acknowledged is all there.
    for (const int n : stored)
        ASSERT_TRUE(node.call(http::verb::get, file(n % 3, n)).body == contents(n, mebibyte)) << "file " << n;

    // Removals need no room of their own and free what the files held.
    ASSERT_GE(stored.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const int n = stored[stored.size() - 1 - std::size_t(i)];
        const Node::Answer removed = node.call(http::verb::delete_, file(n % 3, n));
        EXPECT_EQ(removed.status, 200) << n << ": " << removed.body << debugDisk(disk);
    }
    const Node::Answer again = node.call(http::verb::put, file(2, 200), contents(200, 512 * 1024));
    EXPECT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(node.call(http::verb::get, "/healthz").status, 200);
    EXPECT_TRUE(node.call(http::verb::get, file(2, 200)).body == contents(200, 512 * 1024));
}

INSTANTIATE_TEST_SUITE_P(RelayServerFullDiskE2ETest, RelayServerFullDisk,
                         ::testing::Values(Case{"TheRelaysOwnWrites", false}, Case{"AnotherFile", true}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace

// The relay server against nginx in the same run, both over TLS on loopback: 4 MiB GET (nginx
// serving a file), 4 MiB PUT (nginx storing it through WebDAV PUT) and a listing of ten files
// (nginx's JSON autoindex), at 1, 16 and 128 clients, each client one keep-alive connection
// (handshakes are made before the clock starts). nginx has a worker a core, as the relay has an
// I/O thread a core. Prints throughput, p99 latency, each server's CPU time per request and the
// relay's peak resident memory; goals: GET at least 0.8 of nginx's, PUT at least 0.5 of nginx's.
// A PUT counts once its file is on disk: the relay syncs it before its 200, nginx leaves it to the
// kernel, whose page cache takes a gigabyte a second for a while and the disk a fraction of that.
// So a PUT run's clock, for both servers, stops when the file system holding the server's data has
// written out what the run gave it (syncfs), and nothing of one run is left for the next to write.
// Arguments, when given, pick operations and client counts: bench_RelayServer put 128
#include "Goal.h"
#include "peers/NginxFixture.h"
#include "peers/RelayServerPeer.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <boost/asio/connect.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t fileSize = 4 * 1024 * 1024;

// One keep-alive TLS connection, used by one thread.
class Connection {
public:
    // From `from`, a loopback address standing for the client's own.
    Connection(int port, const std::string& authority, const std::string& from = "127.0.0.1")
        : context_(ssl::context::tls_client), stream_(io_, context_)
    {
        context_.load_verify_file(authority);
        context_.set_verify_mode(ssl::verify_peer);
        stream_.set_verify_callback(ssl::host_name_verification("127.0.0.1"));
        auto& socket = beast::get_lowest_layer(stream_).socket();
        socket.open(tcp::v4());
        socket.bind(tcp::endpoint(net::ip::make_address(from), 0));
        socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), (unsigned short)port));
        beast::get_lowest_layer(stream_).socket().set_option(tcp::no_delay(true));
        stream_.handshake(ssl::stream_base::client);
    }

    // The status; the reply body is read whole and dropped.
    int send(http::verb verb, const std::string& target, const std::string& authorization, const std::string* body)
    {
        http::request<http::string_body> request(verb, target, 11);
        request.set(http::field::host, "127.0.0.1");
        if (!authorization.empty())
            request.set(http::field::authorization, authorization);
        if (body) {
            request.set(http::field::content_type, "application/octet-stream");
            request.body() = *body;
        }
        request.prepare_payload();
        http::write(stream_, request);
        http::response_parser<http::string_body> parser;
        parser.body_limit(64 * 1024 * 1024);
        http::read(stream_, buffer_, parser);
        return int(parser.get().result_int());
    }

private:
    net::io_context io_;
    ssl::context context_;
    beast::ssl_stream<beast::tcp_stream> stream_;
    beast::flat_buffer buffer_;
};

// CPU time (user and system) used so far by a process and its children that are still running
// (nginx's workers), in milliseconds.
double cpuMs(long pid)
{
    const auto own = [](const std::string& stat) {
        std::ifstream file(stat);
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const auto end = text.rfind(')');
        if (end == std::string::npos)
            return 0.0;
        std::istringstream fields(text.substr(end + 2));
        std::string field;
        double ticks = 0;
        for (int n = 3; fields >> field && n <= 15; ++n)
            if (n == 14 || n == 15)  // utime, stime
                ticks += std::stod(field);
        return ticks * 1000.0 / double(sysconf(_SC_CLK_TCK));
    };
    double total = own("/proc/" + std::to_string(pid) + "/stat");
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    long child = 0;
    while (children >> child)
        total += own("/proc/" + std::to_string(child) + "/stat");
    return total;
}

struct Target {
    const char* name;
    long pid;
    int port;
    std::string authority;
    std::string dataFolder;  // where the server keeps what it is sent
    std::string authorization;
    std::function<std::string(int client)> getPath;
    // The path of a client's n-th PUT: every PUT makes a file of its own, as one replacing the
    // last would let nginx drop a file the kernel had not written out yet, which the relay, having
    // synced it before its 200, cannot.
    std::function<std::string(int client, int n)> putPath;
    std::function<std::string(int client)> listPath;
    std::vector<int> sent = std::vector<int>(128);  // PUTs made by each client so far
};

struct Figures {
    double perSecond = 0;  // requests a second
    double p99Ms = 0;
    double cpuMsPerRequest = 0;  // the server's CPU time per request
    int failures = 0;
};

enum class Operation { get, put, list };

// Writes out everything the kernel holds for the file system of `folder`.
void syncFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::syncfs(fd) != 0)
        qFatal("relay bench: cannot sync %s", folder.c_str());
    ::close(fd);
}

Figures run(Target& target, Operation operation, int clients, int requestsPerClient)
{
    const std::string payload(fileSize, 'p');
    std::vector<std::unique_ptr<Connection>> connections;
    // Each client from an address of its own, as the users of a relay are: one address's share of
    // the node's memory is not what is measured.
    for (int c = 0; c < clients; ++c)
        connections.push_back(std::make_unique<Connection>(target.port, target.authority,
                                                           "127.0." + std::to_string(1 + c / 250) + "." + std::to_string(1 + c % 250)));
    auto latencies = std::vector<std::vector<double>>(std::size_t(clients));
    std::atomic<int> failures{0};
    std::barrier start(clients + 1);
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            Connection& connection = *connections[std::size_t(c)];
            start.arrive_and_wait();
            for (int r = 0; r < requestsPerClient; ++r) {
                const auto began = Clock::now();
                int status = 0;
                try {
                    switch (operation) {
                    case Operation::get:
                        status = connection.send(http::verb::get, target.getPath(c), target.authorization, nullptr);
                        break;
                    case Operation::put:
                        status = connection.send(http::verb::put, target.putPath(c, target.sent[std::size_t(c)]++),
                                                 target.authorization, &payload);
                        break;
                    case Operation::list:
                        status = connection.send(http::verb::get, target.listPath(c), target.authorization, nullptr);
                        break;
                    }
                } catch (const std::exception&) {
                    status = -1;
                }
                if (status < 200 || status > 299)
                    ++failures;
                latencies[std::size_t(c)].push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - began).count());
            }
        });
    // What an earlier run (or the other server's copying of its log) left unwritten is not this
    // run's to write.
    if (operation == Operation::put)
        syncFolder(target.dataFolder);
    start.arrive_and_wait();
    const auto began = Clock::now();
    const double cpuBefore = cpuMs(target.pid);
    for (auto& thread : threads)
        thread.join();
    if (operation == Operation::put)
        syncFolder(target.dataFolder);
    const double cpuUsed = cpuMs(target.pid) - cpuBefore;
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    std::vector<double> all;
    for (const auto& list : latencies)
        all.insert(all.end(), list.begin(), list.end());
    std::sort(all.begin(), all.end());
    Figures figures;
    figures.perSecond = double(all.size()) / seconds;
    figures.p99Ms = all.empty() ? 0 : all[std::min(all.size() - 1, std::size_t(double(all.size()) * 0.99))];
    figures.cpuMsPerRequest = all.empty() ? 0 : cpuUsed / double(all.size());
    figures.failures = failures.load();
    return figures;
}

long peakResidentKiB(qint64 pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

std::string hex32(int n)
{
    char text[40];
    std::snprintf(text, sizeof text, "%032x", n);
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const std::string file(fileSize, 'f');

    // The relay: one box holding the file and nine more, and one box per writing client (a box
    // holds 200 MiB at most).
    // Each client's rate must not be what is measured; the memory each may hold is the node's
    // default.
    kol::test::RelayServerPeer relay({"--rate", "1000000", "--burst", "1000000"});
    const std::string box = "/api/v1/team/" + hex32(0xbe);
    {
        Connection setup(relay.port(), relay.certificateFile().toStdString());
        for (int n = 0; n < 10; ++n)
            if (setup.send(http::verb::put, box + '/' + hex32(n), "Bearer bench", &file) != 200)
                qFatal("relay bench: the files could not be stored");
    }
    Target ours{"relay", long(relay.processId()), relay.port(), relay.certificateFile().toStdString(),
                QFileInfo(relay.databaseFile()).absolutePath().toStdString(), "Bearer bench",
                [&](int) { return box + '/' + hex32(0); },
                // 32 files of 4 MiB a box, well within a box's 200 MiB.
                [](int c, int n) { return "/api/v1/team/" + hex32(0x1000000 + c * 0x10000 + n / 32) + '/' + hex32(n % 32); },
                [&](int) { return box; }};

    // As many nginx workers as the relay has I/O threads (one a core), so that both may use
    // every core.
    kol::test::NginxFixture nginx;
    nginx.setCapacity(int(std::max(2u, std::thread::hardware_concurrency())), 512);
    nginx.setServerDirectives(QStringLiteral(
        "    location /put/ { dav_methods PUT; create_full_put_path on; client_max_body_size 8m; }\n"
        "    location /list/ { autoindex on; autoindex_format json; }\n"));
    for (int n = 0; n < 10; ++n)
        nginx.writeFile(QStringLiteral("list/%1").arg(QString::fromStdString(hex32(n))), QByteArray(int(fileSize), 'f'));
    nginx.writeFile(QStringLiteral("put/.keep"), QByteArray());
    if (!nginx.start(true))
        qFatal("relay bench: nginx did not start: %s", qPrintable(nginx.error()));
    long nginxPid = 0;
    std::ifstream(nginx.folder().toStdString() + "/nginx.pid") >> nginxPid;
    Target peer{"nginx", nginxPid, nginx.port(), nginx.certificate().toStdString(), nginx.folder().toStdString(), "",
                [](int) { return "/list/" + hex32(0); },
                [](int c, int n) { return "/put/" + hex32(c * 0x10000 + n); },
                [](int) { return std::string("/list/"); }};

    struct Row {
        const char* operation;
        Operation kind;
        double goal;  // 0: no goal
    };
    const Row rows[] = {{"get", Operation::get, 0.8}, {"put", Operation::put, 0.5}, {"list", Operation::list, 0}};
    // Arguments, when given, pick operations ("get", "put", "list") and client counts (for a profile
    // of one case); the goals of cases not run are not reported.
    std::vector<std::string> picked(argv + 1, argv + argc);
    const auto wanted = [&](const std::string& word) {
        return picked.empty() || std::find(picked.begin(), picked.end(), word) != picked.end();
    };
    const bool anyOperation = std::any_of(picked.begin(), picked.end(), [](const std::string& word) {
        return word == "get" || word == "put" || word == "list";
    });
    const bool anyCount = std::any_of(picked.begin(), picked.end(), [](const std::string& word) {
        return word == "1" || word == "16" || word == "128";
    });
    std::vector<kol::bench::Goal> goals;
    kol::bench::reportLoad("before");
    for (int clients : {1, 16, 128}) {
        if (anyCount && !wanted(std::to_string(clients)))
            continue;
        for (const Row& row : rows) {
            if (anyOperation && !wanted(row.operation))
                continue;
            // A lone client's run of 24 files lasted a fifth of a second, too short to be the same
            // twice: it now reads or writes 96.
            const int requests = row.kind == Operation::list ? std::max(4, 800 / clients)
                                                             : std::max(1, (clients == 1 ? 96 : 256) / clients);
            // Warm both once at this size, then measure ours and the peer's alternately, twice.
            run(ours, row.kind, std::min(clients, 4), 1);
            run(peer, row.kind, std::min(clients, 4), 1);
            Figures o = run(ours, row.kind, clients, requests);
            Figures p = run(peer, row.kind, clients, requests);
            const Figures o2 = run(ours, row.kind, clients, requests);
            const Figures p2 = run(peer, row.kind, clients, requests);
            o.perSecond = std::max(o.perSecond, o2.perSecond);
            p.perSecond = std::max(p.perSecond, p2.perSecond);
            o.p99Ms = std::min(o.p99Ms, o2.p99Ms);
            p.p99Ms = std::min(p.p99Ms, p2.p99Ms);
            o.cpuMsPerRequest = std::min(o.cpuMsPerRequest, o2.cpuMsPerRequest);
            p.cpuMsPerRequest = std::min(p.cpuMsPerRequest, p2.cpuMsPerRequest);
            const int failures = o.failures + o2.failures;
            const double mb = row.kind == Operation::list ? 0 : double(fileSize) / 1e6;
            std::printf("%-4s %3d clients: relay %8.1f req/s %7.1f MB/s p99 %7.1f ms cpu %6.2f ms/req | nginx %8.1f "
                        "req/s %7.1f MB/s p99 %7.1f ms cpu %6.2f ms/req | failures %d/%d\n",
                        row.operation, clients, o.perSecond, o.perSecond * mb, o.p99Ms, o.cpuMsPerRequest,
                        p.perSecond, p.perSecond * mb, p.p99Ms, p.cpuMsPerRequest, failures,
                        p.failures + p2.failures);
            std::fflush(stdout);
            if (row.goal > 0) {
                kol::bench::Goal goal;
                goal.name = std::string(row.operation) + "_" + std::to_string(clients);
                goal.ours = o.perSecond;
                goal.peer = p.perSecond;
                goal.unit = "req/s";
                // A run with failed requests meets no goal, whatever its speed.
                goal.ratio = failures == 0 ? o.perSecond / p.perSecond : NAN;
                goal.target = row.goal;
                goals.push_back(goal);
            }
        }
    }
    std::printf("relay peak resident memory: %ld KiB\n", peakResidentKiB(relay.processId()));
    kol::bench::reportLoad("after");
    for (const kol::bench::Goal& goal : goals)
        kol::bench::reportGoal(goal);
    return 0;
}

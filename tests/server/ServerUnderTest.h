#pragma once
// The relay's HTTP server run in the test's process on a thread of its own, in plain HTTP on
// 127.0.0.1, over a router the test assembles from small endpoints of its own. What it logs is
// kept for the test.

#include "HttpServer.h"
#include "Router.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

namespace kol::test {

// An endpoint whose answer a test writes as a function of the head.
class FunctionEndpoint final : public relay::Endpoint {
public:
    using Function = std::function<relay::Routed(const relay::RequestHead&, std::string_view rest)>;
    explicit FunctionEndpoint(Function function) : function_(std::move(function)) {}
    relay::Routed route(const relay::RequestHead& head, std::string_view rest) const override
    {
        return function_(head, rest);
    }

private:
    Function function_;
};

// PUT with a body of at most `limit` bytes, answered with the number of bytes received.
inline relay::Routed acceptingBodies(const relay::RequestHead& head, std::uint64_t limit)
{
    if (head.method != "PUT") {
        relay::Reply reply = relay::errorReply(405, "method_not_allowed");
        reply.headers.emplace_back("Allow", "PUT");
        return relay::refusedWith(std::move(reply));
    }
    if (head.authorization != "Bearer good")
        return relay::refusedWith(relay::errorReply(401, "unauthorized"));
    relay::Routed routed;
    routed.bodyLimit = limit;
    routed.work = [](std::string body) { return relay::jsonReply(200, std::to_string(body.size())); };
    return routed;
}

// The test process's resident memory, in bytes (the server runs in it).
inline std::uint64_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0;
    std::uint64_t resident = 0;
    statm >> size >> resident;
    return resident * std::uint64_t(::sysconf(_SC_PAGESIZE));
}

// A folder of its own under the temporary folder, removed with everything in it.
class TemporaryFolder {
public:
    TemporaryFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kol-server-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            path_ = pattern;
    }
    ~TemporaryFolder()
    {
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

class ServerUnderTest {
public:
    ServerUnderTest(relay::ServerOptions options, std::shared_ptr<const relay::Router> router)
    {
        options.address = "127.0.0.1";
        options.port = 0;
        if (options.ioThreads > 2)
            options.ioThreads = 2;
        if (options.workers > 2)
            options.workers = 2;
        server_ = std::make_unique<relay::HttpServer>(options, std::move(router), [this](const std::string& line) {
            std::lock_guard guard(logLock_);
            log_ += line + '\n';
        });
        port_ = server_->listen();
        thread_ = std::thread([this] { server_->run(); });
    }
    ~ServerUnderTest() { destroy(); }
    ServerUnderTest(const ServerUnderTest&) = delete;
    ServerUnderTest& operator=(const ServerUnderTest&) = delete;

    int port() const { return port_; }
    std::string log() const
    {
        std::lock_guard guard(logLock_);
        return log_;
    }
    relay::HttpServer& server() { return *server_; }
    // Ends run(); the server object stays.
    void stop()
    {
        if (server_)
            server_->stop();
        if (thread_.joinable())
            thread_.join();
    }
    void destroy()
    {
        stop();
        server_.reset();
    }

private:
    mutable std::mutex logLock_;
    std::string log_;
    std::unique_ptr<relay::HttpServer> server_;
    std::thread thread_;
    int port_ = 0;
};

} // namespace kol::test

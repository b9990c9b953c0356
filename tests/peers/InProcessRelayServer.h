#pragma once
// The relay program's own HTTP server run inside a test's process, on a thread of its own, on
// 127.0.0.1 over TLS with the test authority's certificate (the one of RelayServerPeer::shared()).
// What it logs is kept for the test. Header only: the test programs that use it link the server's
// library, the others need not.

#include "HttpServer.h"
#include "peers/RelayServerPeer.h"

#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace kol::test {

class InProcessRelayServer {
public:
    InProcessRelayServer(relay::ServerOptions options, std::shared_ptr<const relay::Router> router)
    {
        const RelayServerPeer& authority = RelayServerPeer::shared();
        options.address = "127.0.0.1";
        options.port = 0;
        options.certificateFile = authority.serverCertificateFile().toStdString();
        options.keyFile = authority.serverKeyFile().toStdString();
        server_ = std::make_unique<relay::HttpServer>(options, std::move(router), [this](const std::string& line) {
            std::lock_guard guard(logLock_);
            log_ += line + '\n';
        });
        port_ = server_->listen();
        thread_ = std::thread([this] { server_->run(); });
    }
    ~InProcessRelayServer()
    {
        server_->stop();
        thread_.join();
    }
    InProcessRelayServer(const InProcessRelayServer&) = delete;
    InProcessRelayServer& operator=(const InProcessRelayServer&) = delete;

    int port() const { return port_; }
    std::string log() const
    {
        std::lock_guard guard(logLock_);
        return log_;
    }

private:
    // The log first: the server logs into it until the server is gone (its storage work, joined
    // when it is destroyed, may still fail and say so).
    mutable std::mutex logLock_;
    std::string log_;
    std::unique_ptr<relay::HttpServer> server_;
    std::thread thread_;
    int port_ = 0;
};

} // namespace kol::test

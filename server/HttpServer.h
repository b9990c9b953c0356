#pragma once
// HTTP/1.1 with keep-alive over TLS (1.2 and later) or, on a loopback address behind a reverse
// proxy, plain TCP. A few I/O threads read and write; requests that reach storage run on a
// separate pool, so a slow disk never stalls the connections of other clients.
// Slow clients are cut off: a connection waiting for a new request is closed after the idle time,
// a request head must arrive within the head time, a body within the body time.

#include "Metrics.h"
#include "RateLimiter.h"
#include "Router.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <algorithm>

namespace kol::relay {

struct ServerOptions {
    std::string address = "127.0.0.1";
    unsigned short port = 8443;      // 0: any free port (tests)
    std::string certificateFile;     // PEM chain; empty with keyFile empty: plain HTTP (loopback only)
    std::string keyFile;
    // TLS is done on the I/O threads: one a core (at least two) keeps a few large transfers from
    // holding up all the others.
    int ioThreads = int(std::max(2u, std::thread::hardware_concurrency()));
    // Storage work; file writes that meet in the store are committed together, so more workers
    // than cores' worth of writes at once only wait.
    int workers = int(std::max(4u, std::thread::hardware_concurrency()));
    std::chrono::milliseconds idleTimeout{60'000};
    std::chrono::milliseconds headerTimeout{10'000};
    std::chrono::milliseconds bodyTimeout{120'000};
    std::chrono::milliseconds writeTimeout{120'000};
    double rate = 50;     // requests a second per client address, on average
    double burst = 500;   // requests a client may make at once
    // Request bodies are held whole in memory until their work is done: this is what all of them
    // together may hold. A body that would pass it is answered 503 with Retry-After from its head,
    // before any of it is read. At least the largest body a route takes.
    std::uint64_t bufferedBodyBytes = 1024ull * 1024 * 1024;
    // Connections open at once from one client address, and in all; a connection past either is
    // closed as soon as it is accepted. A proxy on this machine (trustProxy) is held to the total
    // only. The defaults leave an 8-core node's memory (some 50 KiB a TLS connection) and file
    // descriptors (the unit's LimitNOFILE) to spare.
    int connectionsPerAddress = 256;
    int connections = 16384;
    // Behind a reverse proxy on this machine (plain HTTP): the client of a request coming from a
    // loopback address is the one the proxy names in X-Real-IP, for the rate and the log.
    bool trustProxy = false;
    std::shared_ptr<Metrics> metrics;  // counted into when set
};

// One line per event: requests (client, method, path, status, sizes, time), refusals and errors.
// Tokens and bodies never reach it.
using LogSink = std::function<void(const std::string& line)>;

class HttpServer {
public:
    HttpServer(ServerOptions options, std::shared_ptr<const Router> router, LogSink log);
    ~HttpServer();

    // Binds and listens; returns the port (useful with port 0). Throws std::runtime_error.
    unsigned short listen();
    // Serves on the I/O threads until stop(); blocks the caller.
    void run();
    // From any thread (signal handler thread included): stops accepting and ends run().
    void stop();
    // From any thread: stops accepting, refuses new requests on open connections with 503, lets the
    // requests under way finish for up to `grace`, then ends run(). Returns how many requests were
    // still under way when the grace ran out.
    int shutdown(std::chrono::milliseconds grace);

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace kol::relay

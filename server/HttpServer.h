#pragma once
// HTTP/1.1 with keep-alive over TLS (1.2 and later) or, on a loopback address behind a reverse
// proxy, plain TCP. A few I/O threads read and write; requests that reach storage run on a
// separate pool, so a slow disk never stalls the connections of other clients.
// Slow clients are cut off: a connection waiting for a new request is closed after the idle time,
// a request head must arrive within the head time, a body and a reply must keep a minimum rate.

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
    // A body being read, and a reply being written, must move at least `minimumRate` bytes a
    // second: within each such time, that many seconds' worth of bytes, or the connection is
    // closed. However large, a transfer that keeps going is never cut, one that stalls soon is.
    // A body moves by its own bytes (not its chunks' framing), a reply by the bytes its client
    // took (acknowledged), not those the kernel took to hold for it.
    std::chrono::milliseconds bodyTimeout{30'000};
    std::chrono::milliseconds writeTimeout{30'000};
    std::uint64_t minimumRate = 1024;
    double rate = 50;     // requests a second per client address, on average
    double burst = 500;   // requests a client may make at once
    // Request bodies are held in memory until their work is done: this is what all of them
    // together may hold, and the most those of one client address may. A body takes its share as
    // its bytes come in; one whose declared length would pass either bound now is answered 503
    // with Retry-After from its head, before any of it is read, and one that passes it as it comes
    // is answered so then. What one address may hold shrinks as more addresses hold some, down to
    // a floor of a 64th of the total (FairShare.h): a few addresses never hold it all, and a new
    // client finds room. The defaults let 20 clients behind one address send a 4 MiB file each at
    // once (80 MiB), even while another address sends too (its share is then 85 MiB).
    std::uint64_t bufferedBodyBytes = 1024ull * 1024 * 1024;
    std::uint64_t bufferedBodyBytesPerAddress = 160ull * 1024 * 1024;
    // Reply bodies held in memory while they are written (a box file, from the store or shared
    // with the cache), all together and for one client address, shared likewise: the node counts
    // a body once however many read it, a client once however many of its connections send it;
    // past either, 503 Retry-After. Files sent from the disk a piece at a time (release archives)
    // are not held and not counted.
    std::uint64_t bufferedReplyBytes = 1024ull * 1024 * 1024;
    std::uint64_t bufferedReplyBytesPerAddress = 160ull * 1024 * 1024;
    // Per address means per IPv4 address and per IPv6 /64 (addressGroup), for every limit here.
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

#pragma once
// The one HTTPS client beneath the sync and team box clients. A call sends one fully built request
// and blocks until the whole reply is in; it interprets no status. What it decides itself is
// narrow: only https is contacted (TLS 1.2 or later), every reply body has a caller-chosen
// ceiling, redirects are followed only to https on the same host text, no cookie or cache is ever
// used, and every network failure becomes a RelayError.
//
// Thread-safe: any number of threads may send at once. The network work runs on the application's
// network thread, with connections of the transport's own; a stop token aborts the request at once
// with Cancelled. A transport given lanes runs each exchange on a lane instead: a network thread
// with one connection of its own, so that large replies are received and deciphered side by side
// rather than all on one thread; callers beyond the lanes wait for one to free.

#include "relay/RelayError.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QSslCertificate>
#include <QUrl>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

namespace kol {

struct RelayRequest {
    QByteArray method = "GET";
    QUrl url;
    QList<QPair<QByteArray, QByteArray>> headers;
    int timeoutMs = 60'000;  // the longest wait for further data
    // The reply carries the SHA-256 of its body, hashed piece by piece as the body arrives, so a
    // large download's digest is ready when its last byte is.
    bool hashBody = false;
};

class RelayTransport {
public:
    struct Options {
        // Trusted beside the system's authorities (tests give their own self-signed certificate).
        QList<QSslCertificate> extraCertificates;
        // A cap on a whole exchange, redirects included (team traffic); none by default.
        std::optional<int> resourceTimeoutMs;
        // Exchanges at once, each on a lane of its own; 0 runs them all on the shared network thread.
        int lanes = 0;
    };

    static constexpr int maximumRedirects = 10;

    RelayTransport();
    explicit RelayTransport(Options options);
    ~RelayTransport();
    RelayTransport(const RelayTransport&) = delete;
    RelayTransport& operator=(const RelayTransport&) = delete;

    // With a body the request is an upload of exactly these bytes. Returns the reply for any HTTP
    // status (a refused redirect comes back as its 3xx). Throws RelayError notConfigured (no https
    // URL; nothing sent), tooLarge (body past `limit`), invalidResponse (no HTTP reply) or offline,
    // and Cancelled when `stop` is triggered.
    RelayReply send(const RelayRequest& request, const std::optional<QByteArray>& body, qint64 limit,
                    std::stop_token stop = {});

    // Ends every running exchange (they fail as cancelled) and refuses new ones.
    void invalidate();

    struct Job;
    class Worker;

private:
    Worker& acquire(std::stop_token stop);
    void release(Worker& lane);

    Options options_;
    std::unique_ptr<Worker> worker_;  // the shared network thread's: without lanes, and once invalidated

    std::mutex laneLock_;
    std::condition_variable_any laneFreed_;
    std::vector<std::unique_ptr<Worker>> lanes_;
    std::vector<Worker*> idle_;  // the last freed last: its connection is the warmest
    int laneCount_ = 0;          // lanes made or being made
    bool invalidated_ = false;
};

} // namespace kol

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

#include "platform/ExtraCertificates.h"
#include "platform/NetworkModule.h"
#include "relay/RelayError.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QUrl>
#include <memory>
#include <optional>
#include <stop_token>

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
        ExtraCertificates extraCertificates;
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

    // The transport's half in the network module.
    class Backend {
    public:
        virtual ~Backend() = default;
        virtual RelayReply send(const RelayRequest& request, const std::optional<QByteArray>& body, qint64 limit,
                                std::stop_token stop) = 0;
        virtual void invalidate() = 0;
    };
    class Factory {
    public:
        virtual std::unique_ptr<Backend> make(const Options& options) const = 0;
    };
    static constexpr char moduleEntry[] = "kol_relay_transport";

private:
    NetworkModule::Lazy<Factory, Backend, Options> backend_;
};

} // namespace kol

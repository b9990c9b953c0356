#pragma once
// The one HTTPS client beneath the sync and team box clients. A call sends one fully built request
// and blocks until the whole reply is in; it interprets no status. What it decides itself is
// narrow: only https is contacted (TLS 1.2 or later), every reply body has a caller-chosen
// ceiling, redirects are followed only to https on the same host text, no cookie or cache is ever
// used, and every network failure becomes a RelayError.
//
// Thread-safe: any number of threads may send at once. The network work runs on the application's
// network thread, with connections of the transport's own; a stop token aborts the request at once
// with Cancelled.

#include "relay/RelayError.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QSslCertificate>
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
};

class RelayTransport {
public:
    struct Options {
        // Trusted beside the system's authorities (tests give their own self-signed certificate).
        QList<QSslCertificate> extraCertificates;
        // A cap on a whole exchange, redirects included (team traffic); none by default.
        std::optional<int> resourceTimeoutMs;
    };

    static constexpr int maximumRedirects = 10;

    explicit RelayTransport(Options options = {});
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
    std::unique_ptr<Worker> worker_;
};

} // namespace kol

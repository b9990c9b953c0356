#pragma once
// The HTTPS session of every request to the maker service (install report, update feed): blocking
// calls on the application's network thread, with connections of the session's own. Every answer
// comes from the network (no cache), no cookie is kept or sent, TLS is 1.2 or later, a request
// waits at most 15 s for further data and 60 s in all, and a redirect is followed only to https
// (RedirectGuard). Any number of threads may send at once.

#include "platform/Error.h"
#include "platform/ExtraCertificates.h"
#include "platform/NetworkModule.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QUrl>
#include <memory>
#include <optional>
#include <stop_token>

namespace kol {

// The redirect rule of the maker-service sessions.
namespace RedirectGuard {
inline constexpr int maximumHops = 16;
// The request a redirect leads to from `current`: a Location whose scheme is exactly "https"
// (as written) to any host, or a relative one resolved against an https URL; absent otherwise,
// and the 3xx reply is then the answer.
std::optional<QUrl> follow(const QUrl& current, const QByteArray& location);
} // namespace RedirectGuard

struct ServiceRequest {
    QByteArray method = "GET";
    QUrl url;
    QList<QPair<QByteArray, QByteArray>> headers;
    std::optional<QByteArray> body;
};

struct ServiceReply {
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    bool exceeded = false;  // the body went past the caller's limit; what came is cut there

    // The first header of that name, compared without regard to case.
    std::optional<QByteArray> header(const QByteArray& name) const;
};

// The transport failed: no connection, time-out, TLS refused, too many redirects. The message is
// the French description of the URL-loading error.
class ServiceNetworkError : public Error {
public:
    explicit ServiceNetworkError(int code);
    int code() const { return code_; }

private:
    int code_;
};

class ServiceSession {
public:
    struct Options {
        ExtraCertificates extraCertificates;  // trusted beside the system's (tests)
        int idleMs = 15'000;
        int deadlineMs = 60'000;
    };

    ServiceSession();
    explicit ServiceSession(Options options);
    ~ServiceSession();
    ServiceSession(const ServiceSession&) = delete;
    ServiceSession& operator=(const ServiceSession&) = delete;

    // Sends the request, adding "User-Agent: Kolvenmark/<version>", and returns the reply whatever
    // its status. Reading stops once the body passes `limit` bytes (the reply says so). Throws
    // ServiceNetworkError, and Cancelled when `stop` is triggered.
    ServiceReply send(const ServiceRequest& request, qint64 limit, std::stop_token stop = {});

    // What a download made from this session reuses: the trusted authorities and the wait for data.
    const Options& options() const { return backend_.options(); }

    // The session's half in the network module.
    class Backend {
    public:
        virtual ~Backend() = default;
        virtual ServiceReply send(const ServiceRequest& request, qint64 limit, std::stop_token stop) = 0;
    };
    class Factory {
    public:
        virtual std::unique_ptr<Backend> make(const Options& options) const = 0;
    };
    static constexpr char moduleEntry[] = "kol_service_session";

private:
    NetworkModule::Lazy<Factory, Backend, Options> backend_;
};

} // namespace kol

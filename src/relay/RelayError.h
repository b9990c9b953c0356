#pragma once
// The error vocabulary of the relay service, shared by its transport and by the sync and team box
// clients. The transport raises only `offline`, `notConfigured`, `invalidResponse` and `tooLarge`;
// the box clients map HTTP statuses onto the other cases.

#include "platform/Error.h"
#include "platform/NetworkError.h"
#include "relay/RelayProblem.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <utility>

namespace kol {

// Marks the errors after which a whole sync pass stops (rather than skipping one peer's file).
class SyncPassAbortingError : public Error {
public:
    using Error::Error;
};

// Why no HTTP reply came back: no usable Internet connection at all, or the server could not be
// reached for another reason (time-out, refused connection, TLS failure …). Codes are the
// URL-loading error numbers the rest of the system logs and compares (-1001 time-out, -1009 offline).
struct RelayNetworkFailure {
    enum class Kind { unreachable, noInternet };
    Kind kind = Kind::unreachable;
    int code = 0;  // unreachable only

    static RelayNetworkFailure noInternet() { return {Kind::noInternet, 0}; }
    static RelayNetworkFailure unreachable(int code) { return {Kind::unreachable, code}; }
    bool operator==(const RelayNetworkFailure& other) const
    {
        return kind == other.kind && (kind == Kind::noInternet || code == other.code);
    }

    // The codes that mean "this computer is offline" rather than "that server does not answer".
    static bool isNoInternetCode(int code);
    // noInternet when the system reports no network at all or the code is one of the above;
    // otherwise unreachable with the code.
    static RelayNetworkFailure classify(int code);
};

// URL-loading error codes used by the relay clients: the application's one table.
namespace RelayURLError = URLError;

class RelayError : public SyncPassAbortingError, public RelayProblemSource {
public:
    enum class Kind {
        offline,
        unavailable,
        server,
        notConfigured,
        invalidResponse,
        unauthorized,
        notFound,
        tooLarge,
        rateLimited,
        quotaExceeded,
        tooManyDevices,
        conflict,
    };

    explicit RelayError(Kind kind);
    static RelayError offline(RelayNetworkFailure failure);
    static RelayError unavailable(int status);
    static RelayError server(const QString& code);

    Kind kind() const { return kind_; }
    const RelayNetworkFailure& failure() const { return failure_; }  // offline
    int status() const { return status_; }                           // unavailable
    const QString& code() const { return code_; }                    // server

    bool operator==(const RelayError& other) const
    {
        return kind_ == other.kind_ && failure_ == other.failure_ && status_ == other.status_ && code_ == other.code_;
    }

    // Always present for a relay error.
    std::optional<std::pair<RelayProblem, QString>> relayProblem() const override;

private:
    RelayError(Kind kind, RelayNetworkFailure failure, int status, QString code);
    static std::pair<RelayProblem, QString> problemFor(Kind kind, const RelayNetworkFailure& failure, int status,
                                                       const QString& code);
    Kind kind_;
    RelayNetworkFailure failure_;
    int status_ = 0;
    QString code_;
};

// One exchange's outcome, whatever its status.
struct RelayReply {
    int status = 0;
    QByteArray body;
    std::optional<QByteArray> etag;  // the ETag header exactly as received
    std::optional<QString> bodySha256;  // lower-case hexadecimal, when the request asked for it
};

} // namespace kol

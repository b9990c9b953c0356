/*
 * Turns each failure of the relay service into a problem for the user and a short text code for
 * it. problemFor holds the whole mapping; the constructor uses it for the message and relayProblem
 * for later queries, so the two agree. Network failures are first sorted by classify into no
 * connection or unreachable server, and the result is handed to offline.
 */
#include "relay/RelayError.h"

#include "relay/RelayFailure.h"

#include "platform/NetworkReachability.h"

namespace kol {

bool RelayNetworkFailure::isNoInternetCode(int code)
{
    switch (code) {
    case -1009:  // not connected to the Internet
    case -1005:  // network connection lost
    case -1020:  // data not allowed
    case -1018:  // international roaming off
    case -1019:  // call is active
        return true;
    default:
        return false;
    }
}

// Unless the system is known to be offline, -1001 stays unreachable with its code, while -1009
// becomes noInternet and its number is dropped.
RelayNetworkFailure RelayNetworkFailure::classify(int code)
{
    // When the application has loaded a reachability backend and it says the computer has no
    // network at all, any failure is the missing connection, whatever the socket reported.
    if (NetworkReachability::knownOffline())
        return noInternet();
    return isNoInternetCode(code) ? noInternet() : unreachable(code);
}

// Meant for kinds without details: offline made this way would read as unreachable with code 0.
RelayError::RelayError(Kind kind) : RelayError(kind, {}, 0, {}) {}

// The base class is built before the fields, so problemFor is static and works on the parameters.
// code is moved only afterwards, once the message has been made.
RelayError::RelayError(Kind kind, RelayNetworkFailure failure, int status, QString code)
    // Its message is the sentence shown for it in device synchronisation, without a retry delay.
    : SyncPassAbortingError(RelayFailure::messageFor(problemFor(kind, failure, status, code).first, RelayContext::sync)),
      kind_(kind), failure_(failure), status_(status), code_(std::move(code))
{
}

RelayError RelayError::offline(RelayNetworkFailure failure)
{
    return RelayError(Kind::offline, failure, 0, {});
}

RelayError RelayError::unavailable(int status)
{
    return RelayError(Kind::unavailable, {}, status, {});
}

RelayError RelayError::server(const QString& code)
{
    return RelayError(Kind::server, {}, 0, code);
}

std::optional<std::pair<RelayProblem, QString>> RelayError::relayProblem() const
{
    return problemFor(kind_, failure_, status_, code_);
}

std::pair<RelayProblem, QString> RelayError::problemFor(Kind kind, const RelayNetworkFailure& failure, int status,
                                                        const QString& code)
{
    using P = RelayProblem;
    switch (kind) {
    case Kind::offline:
        if (failure.kind == RelayNetworkFailure::Kind::noInternet)
            return std::pair{P::noInternet, QStringLiteral("offline:no_internet")};
        // A time-out gives "offline:nsurlerror_-1001".
        return std::pair{P::serverUnavailable, QStringLiteral("offline:nsurlerror_%1").arg(failure.code)};
    case Kind::unavailable:
        return std::pair{P::serverUnavailable, QStringLiteral("http_%1").arg(status)};
    case Kind::server:
        // The server's own code is kept after the prefix: "busy" becomes "server:busy".
        return std::pair{P::refused, QStringLiteral("server:") + code};
    case Kind::notConfigured:
        return std::pair{P::notConfigured, QStringLiteral("not_configured")};
    case Kind::invalidResponse:
        return std::pair{P::badReply, QStringLiteral("invalid_response")};
    case Kind::unauthorized:
        return std::pair{P::invalidToken, QStringLiteral("invalid_token")};
    case Kind::notFound:
        return std::pair{P::notFound, QStringLiteral("not_found")};
    case Kind::tooLarge:
        return std::pair{P::tooLarge, QStringLiteral("too_large")};
    case Kind::rateLimited:
        return std::pair{P::rateLimited, QStringLiteral("rate_limited")};
    case Kind::quotaExceeded:
        return std::pair{P::quotaExceeded, QStringLiteral("quota_exceeded")};
    case Kind::tooManyDevices:
        return std::pair{P::tooManyDevices, QStringLiteral("too_many_devices")};
    case Kind::conflict:
        return std::pair{P::conflict, QStringLiteral("etag_mismatch")};
    }
    // Reached only by a value outside the enumeration, which is treated as an invalid response.
    return {P::badReply, QStringLiteral("invalid_response")};
}

} // namespace kol

#pragma once
// Any error that reaches the sync controller or the controller of team folders, turned into what
// the user is told: a problem kind, a French sentence that may name the automatic retry delay, an
// optional action, whether the next attempt may clear it, and a short code for the log.

#include "relay/RelayProblem.h"

#include <QString>
#include <exception>
#include <optional>

namespace kol {

struct RelayFailure {
    std::optional<RelayProblem> problem;  // absent for local file errors and other errors
    QString message;
    std::optional<RelayAction> action;
    bool isTransient = false;
    QString debugCode;

    bool operator==(const RelayFailure&) const = default;

    // `retryIn`: seconds until the next automatic attempt, absent when none is scheduled.
    static RelayFailure make(const std::exception& error, RelayContext context,
                             std::optional<double> retryIn = std::nullopt);
    static QString messageFor(RelayProblem problem, RelayContext context, std::optional<double> retryIn = std::nullopt);
    // "4 minutes"; "1 minute" for a minute or less.
    static QString delayText(double seconds);
};

// The system-log channel of relay failures. Only the context word, the debug code and the count
// are written: never the message, the error itself, a token or a box address.
namespace RelayLog {
void record(const RelayFailure& failure, RelayContext context, int consecutive);
// The line record() writes.
QString line(const RelayFailure& failure, RelayContext context, int consecutive);
} // namespace RelayLog

} // namespace kol

#pragma once
// Thrown by blocking work whose std::stop_token was triggered. Callers treat it as "stopped by
// the user", never as a failure to report.

#include "platform/Error.h"

#include <stop_token>

namespace kol {

class Cancelled : public Error {
public:
    Cancelled() : Error(QStringLiteral("Opération annulée.")) {}

    // Throws when the token has been asked to stop.
    static void check(const std::stop_token& stop)
    {
        if (stop.stop_requested())
            throw Cancelled();
    }
};

} // namespace kol

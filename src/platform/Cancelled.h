#pragma once
// Thrown by blocking work whose std::stop_token was triggered. Callers treat it as "stopped by
// the user", never as a failure to report.

#include "platform/Error.h"

#include <exception>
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

    // Whether a failure handed over from other work is a cancellation (none is not).
    static bool caused(const std::exception_ptr& error)
    {
        if (!error)
            return false;
        try {
            std::rethrow_exception(error);
        } catch (const Cancelled&) {
            return true;
        } catch (...) {
            return false;
        }
    }
};

} // namespace kol

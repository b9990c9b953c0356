#pragma once
// The error every blocking, cancellable operation throws when its stop token was triggered.
// Callers treat it as "cancelled", never as a failure to report.

#include <exception>
#include <stop_token>

namespace kol {

class Cancelled : public std::exception {
public:
    const char* what() const noexcept override { return "cancelled"; }

    // Throws when the token has been asked to stop.
    static void check(const std::stop_token& stop)
    {
        if (stop.stop_requested())
            throw Cancelled();
    }
};

} // namespace kol

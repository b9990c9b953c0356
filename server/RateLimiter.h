#pragma once
// Requests a client may make: a bucket of `burst` requests per client address, refilled at `rate`
// requests a second. A request that finds the bucket empty is told when to come back.

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace kol::relay {

class RateLimiter {
public:
    using Moment = std::chrono::steady_clock::time_point;

    RateLimiter(double rate, double burst);

    // Nothing when the request may go on; otherwise the whole seconds to wait (at least 1).
    std::optional<int> admit(const std::string& client, Moment now);

private:
    struct Bucket {
        double tokens = 0;
        Moment refilled;
    };
    double rate_;
    double burst_;
    std::mutex lock_;
    std::unordered_map<std::string, Bucket> buckets_;
    Moment pruned_{};
};

} // namespace kol::relay

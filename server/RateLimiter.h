#pragma once
// Requests a client may make: a bucket of `burst` requests per client address, refilled at `rate`
// requests a second. A request that finds the bucket empty is told when to come back.

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kol::relay {

// The client a per-address limit counts: an IPv4 address as it is, an IPv6 one by its /64 (one
// subscriber's network, which hands its machines any number of addresses), an IPv4 address mapped
// into IPv6 as the IPv4 one. Anything that is not an address stays as it is.
std::string addressGroup(std::string_view address);

class RateLimiter {
public:
    using Moment = std::chrono::steady_clock::time_point;

    RateLimiter(double rate, double burst);

    // Nothing when the request may go on; otherwise the whole seconds to wait (at least 1).
    // `client` is the address group (addressGroup) of the request's client.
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

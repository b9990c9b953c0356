/*
 * Reduces client addresses to the group they are counted by, and admits or delays requests with
 * one token bucket per group. Buckets refill from the time passed between calls, without a timer,
 * and one mutex guards the whole table.
 */
#include "RateLimiter.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cmath>
#include <cstring>

namespace kol::relay {

std::string addressGroup(std::string_view address)
{
    const std::string text(address);
    in6_addr six{};
    if (::inet_pton(AF_INET6, text.c_str(), &six) != 1)
        return text;
    char shown[INET6_ADDRSTRLEN] = {};
    if (IN6_IS_ADDR_V4MAPPED(&six)) {
        in_addr four{};
        std::memcpy(&four, six.s6_addr + 12, 4);
        return ::inet_ntop(AF_INET, &four, shown, sizeof shown) ? std::string(shown) : text;
    }
    std::memset(six.s6_addr + 8, 0, 8);
    return ::inet_ntop(AF_INET6, &six, shown, sizeof shown) ? std::string(shown) + "/64" : text;
}

// The lower bounds keep admit's division by the rate finite and let a full bucket hold at least
// one request.
RateLimiter::RateLimiter(double rate, double burst) : rate_(std::max(rate, 0.001)), burst_(std::max(burst, 1.0)) {}

std::optional<int> RateLimiter::admit(const std::string& client, Moment now)
{
    std::lock_guard guard(lock_);
    // Full buckets say nothing a new one would not: drop them now and then, so the table stays
    // as small as the set of recently active clients.
    if (now - pruned_ > std::chrono::seconds(60)) {
        std::erase_if(buckets_, [&](const auto& item) {
            const double seconds = std::chrono::duration<double>(now - item.second.refilled).count();
            return item.second.tokens + seconds * rate_ >= burst_;
        });
        pruned_ = now;
    }
    auto [found, created] = buckets_.try_emplace(client, Bucket{burst_, now});
    Bucket& bucket = found->second;
    if (!created) {
        const double seconds = std::chrono::duration<double>(now - bucket.refilled).count();
        // A moment earlier than the last refill adds nothing instead of taking tokens away.
        bucket.tokens = std::min(burst_, bucket.tokens + std::max(seconds, 0.0) * rate_);
        bucket.refilled = now;
    }
    if (bucket.tokens >= 1.0) {
        bucket.tokens -= 1.0;
        return std::nullopt;
    }
    // The wait covers only the missing part of one token: with 0.25 tokens and a rate of 0.5 it is
    // 0.75 / 0.5 = 1.5 seconds, told as 2.
    return std::max(1, int(std::ceil((1.0 - bucket.tokens) / rate_)));
}

} // namespace kol::relay

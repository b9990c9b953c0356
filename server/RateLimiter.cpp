#include "RateLimiter.h"

#include <algorithm>
#include <cmath>

namespace kol::relay {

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
        bucket.tokens = std::min(burst_, bucket.tokens + std::max(seconds, 0.0) * rate_);
        bucket.refilled = now;
    }
    if (bucket.tokens >= 1.0) {
        bucket.tokens -= 1.0;
        return std::nullopt;
    }
    return std::max(1, int(std::ceil((1.0 - bucket.tokens) / rate_)));
}

} // namespace kol::relay

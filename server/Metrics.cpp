/*
 * Counts what the node does and writes the counts out as Prometheus text. Request handling reports
 * each event to Metrics, while MeasuredStore passes store calls to the store it wraps and reports
 * the duration and success of those it times through `timed`. One mutex guards the maps and plain
 * counters, so events and a scrape may come from different threads; the gauges of what is held now
 * are atomics outside it. The store's own figures are handed to `render` by its caller, so no
 * store query runs while that mutex is held.
 */
#include "Metrics.h"

#include <chrono>
#include <cstdio>

namespace kol::relay {

// Nothing removes a route and status pair once seen, and each becomes a line in every scrape.
// `route` must therefore come from a small fixed set, not carry box or file names.
void Metrics::request(std::string_view route, int status, std::uint64_t bytesIn, std::uint64_t bytesOut)
{
    // One lock over all three updates, so a scrape never sees a request without its bytes.
    std::lock_guard guard(lock_);
    ++requests_[{std::string(route), status}];
    bytesIn_ += bytesIn;
    bytesOut_ += bytesOut;
}

void Metrics::rateLimited()
{
    std::lock_guard guard(lock_);
    ++rateLimited_;
}

void Metrics::cutTooSlow()
{
    std::lock_guard guard(lock_);
    ++cutTooSlow_;
}

// The map's transparent comparator lets `find` take the string_view as it is; a string is built
// only for a reason not met before. The reasons listed in the header start at 0, so they show in a
// scrape before their first 503.
void Metrics::unavailable(std::string_view reason)
{
    std::lock_guard guard(lock_);
    const auto found = unavailable_.find(reason);
    if (found != unavailable_.end())
        ++found->second;
    else
        unavailable_.emplace(std::string(reason), 1);
}

void Metrics::storeCall(std::string_view operation, double seconds, bool failed)
{
    std::lock_guard guard(lock_);
    // The first call of an operation creates its entry, with all counts at zero.
    Latency& latency = store_[std::string(operation)];
    // Buckets are cumulative, as the histogram format requires: a call counts in every bucket
    // whose bound it does not exceed. One of 0.03 s adds to 0.05, 0.1, 0.25, 1 and 5; one of 7 s
    // adds to none and shows only in `count`.
    for (std::size_t i = 0; i < latencyBuckets.size(); ++i)
        if (seconds <= latencyBuckets[i])
            ++latency.buckets[i];
    ++latency.count;
    latency.sum += seconds;
    if (failed)
        ++latency.failures;
}

namespace {

// Nine significant digits without trailing zeros: 0.0025 gives "0.0025", where std::to_string
// would give "0.002500". The longest result, with sign and exponent, fits well within 32
// characters.
std::string number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

} // namespace

// Label values are written unescaped, so routes, reasons and operations must hold no quote,
// backslash or newline.
std::string Metrics::render(const std::optional<StoreFigures>& figures) const
{
    std::lock_guard guard(lock_);
    std::string text;
    text += "# HELP kolvenmark_relay_requests_total Requests answered, by route and status.\n"
            "# TYPE kolvenmark_relay_requests_total counter\n";
    for (const auto& [key, count] : requests_)
        text += "kolvenmark_relay_requests_total{route=\"" + key.first + "\",status=\"" + std::to_string(key.second)
                + "\"} " + std::to_string(count) + "\n";
    text += "# HELP kolvenmark_relay_received_bytes_total Bytes of request bodies.\n"
            "# TYPE kolvenmark_relay_received_bytes_total counter\n"
            "kolvenmark_relay_received_bytes_total " + std::to_string(bytesIn_) + "\n"
            "# HELP kolvenmark_relay_sent_bytes_total Bytes of reply bodies.\n"
            "# TYPE kolvenmark_relay_sent_bytes_total counter\n"
            "kolvenmark_relay_sent_bytes_total " + std::to_string(bytesOut_) + "\n"
            "# HELP kolvenmark_relay_rate_limited_total Requests refused with 429.\n"
            "# TYPE kolvenmark_relay_rate_limited_total counter\n"
            "kolvenmark_relay_rate_limited_total " + std::to_string(rateLimited_) + "\n"
            "# HELP kolvenmark_relay_unavailable_total Requests answered 503, by reason.\n"
            "# TYPE kolvenmark_relay_unavailable_total counter\n";
    for (const auto& [reason, count] : unavailable_)
        text += "kolvenmark_relay_unavailable_total{reason=\"" + reason + "\"} " + std::to_string(count) + "\n";
    // The gauges below are loaded one by one and change without the lock, so they may be from
    // slightly different moments than each other and the counters.
    text += "# HELP kolvenmark_relay_cut_too_slow_total Bodies and replies cut for moving too slowly.\n"
            "# TYPE kolvenmark_relay_cut_too_slow_total counter\n"
            "kolvenmark_relay_cut_too_slow_total " + std::to_string(cutTooSlow_) + "\n"
            "# HELP kolvenmark_relay_body_bytes_held Bytes of request bodies held in memory now.\n"
            "# TYPE kolvenmark_relay_body_bytes_held gauge\n"
            "kolvenmark_relay_body_bytes_held " + std::to_string(bodyBytes_.load()) + "\n"
            "# HELP kolvenmark_relay_reply_bytes_held Bytes of reply bodies held in memory now, each body once.\n"
            "# TYPE kolvenmark_relay_reply_bytes_held gauge\n"
            "kolvenmark_relay_reply_bytes_held " + std::to_string(replyBytes_.load()) + "\n"
            "# HELP kolvenmark_relay_downloads_taken Places among the release downloads at once taken now.\n"
            "# TYPE kolvenmark_relay_downloads_taken gauge\n"
            "kolvenmark_relay_downloads_taken " + std::to_string(downloads_.load()) + "\n";
    text += "# HELP kolvenmark_relay_store_seconds Time of the store's calls, by operation.\n"
            "# TYPE kolvenmark_relay_store_seconds histogram\n";
    for (const auto& [operation, latency] : store_) {
        for (std::size_t i = 0; i < latencyBuckets.size(); ++i)
            text += "kolvenmark_relay_store_seconds_bucket{operation=\"" + operation + "\",le=\""
                    + number(latencyBuckets[i]) + "\"} " + std::to_string(latency.buckets[i]) + "\n";
        // The +Inf bucket must equal the count; the calls slower than the last bound appear here.
        text += "kolvenmark_relay_store_seconds_bucket{operation=\"" + operation + "\",le=\"+Inf\"} "
                + std::to_string(latency.count) + "\n";
        text += "kolvenmark_relay_store_seconds_sum{operation=\"" + operation + "\"} " + number(latency.sum) + "\n";
        text += "kolvenmark_relay_store_seconds_count{operation=\"" + operation + "\"} "
                + std::to_string(latency.count) + "\n";
    }
    // A second pass over the same map, because the text format wants all lines of one metric
    // together.
    text += "# HELP kolvenmark_relay_store_failures_total Store calls that failed (the store was away or erred).\n"
            "# TYPE kolvenmark_relay_store_failures_total counter\n";
    for (const auto& [operation, latency] : store_)
        text += "kolvenmark_relay_store_failures_total{operation=\"" + operation + "\"} "
                + std::to_string(latency.failures) + "\n";
    text += "# HELP kolvenmark_relay_store_up Whether the store answered this scrape.\n"
            "# TYPE kolvenmark_relay_store_up gauge\n"
            "kolvenmark_relay_store_up " + std::string(figures ? "1" : "0") + "\n";
    // Without figures these metrics are left out rather than shown as 0, so a store that is away
    // does not look like an empty one.
    if (figures) {
        text += "# HELP kolvenmark_relay_boxes Boxes the store holds, by kind.\n"
                "# TYPE kolvenmark_relay_boxes gauge\n"
                "kolvenmark_relay_boxes{kind=\"sync\"} " + std::to_string(figures->syncBoxes) + "\n"
                "kolvenmark_relay_boxes{kind=\"team\"} " + std::to_string(figures->teamBoxes) + "\n"
                "# HELP kolvenmark_relay_files Files the store holds, by kind.\n"
                "# TYPE kolvenmark_relay_files gauge\n"
                "kolvenmark_relay_files{kind=\"sync\"} " + std::to_string(figures->syncFiles) + "\n"
                "kolvenmark_relay_files{kind=\"team\"} " + std::to_string(figures->teamFiles) + "\n"
                "# HELP kolvenmark_relay_stored_bytes Bytes of the files the store holds.\n"
                "# TYPE kolvenmark_relay_stored_bytes gauge\n"
                "kolvenmark_relay_stored_bytes " + std::to_string(figures->bytes) + "\n";
    }
    return text;
}

// The return type is deduced, so this definition must stay above the methods that use it. `call`
// must return a value, and runs before `timed` returns, so lambdas may capture by reference.
template<class Call>
auto MeasuredStore::timed(std::string_view operation, Call&& call)
{
    const auto start = std::chrono::steady_clock::now();
    // Evaluated when called, so the time is taken after the store has answered or thrown.
    auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    try {
        auto result = call();
        metrics_->storeCall(operation, seconds(), false);
        return result;
    } catch (...) {
        // Only an exception is a failure; an outcome such as notFound or unauthorized is an answer
        // and counts as a success. The exception goes on to the caller unchanged.
        metrics_->storeCall(operation, seconds(), true);
        throw;
    }
}

Listing MeasuredStore::list(const BoxAddress& address, const std::string& tokenHash, std::int64_t now)
{
    return timed("list", [&] { return inner_->list(address, tokenHash, now); });
}

StoredFile MeasuredStore::read(const BoxAddress& address, const std::string& name, const std::string& tokenHash,
                               std::int64_t now)
{
    return timed("read", [&] { return inner_->read(address, name, tokenHash, now); });
}

// Timed under "read", as are `readUnless` and `sealOf`, so that series mixes calls that fetch a
// file's bytes with lighter ones.
StoredFile MeasuredStore::stat(const BoxAddress& address, const std::string& name, const std::string& tokenHash,
                               std::int64_t now)
{
    return timed("read", [&] { return inner_->stat(address, name, tokenHash, now); });
}

// An inner `read` that calls its own `readUnless`, as the PostgreSQL store's does, does not pass
// through here, so it is counted once.
StoredFile MeasuredStore::readUnless(const BoxAddress& address, const std::string& name, const std::string& tokenHash,
                                     std::int64_t now, const std::string& heldTag)
{
    return timed("read", [&] { return inner_->readUnless(address, name, tokenHash, now, heldTag); });
}

// The time covers all the inner store does before answering, including waits for a box's lock and
// the pauses between retried transactions.
PutResult MeasuredStore::put(const PutRequest& request)
{
    return timed("put", [&] { return inner_->put(request); });
}

StoreOutcome MeasuredStore::remove(const BoxAddress& address, const std::string& name, const std::string& tokenHash,
                                   std::int64_t now, const std::optional<std::string>& ifMatch)
{
    return timed("remove", [&] { return inner_->remove(address, name, tokenHash, now, ifMatch); });
}

StoreOutcome MeasuredStore::seal(const BoxAddress& address, const std::string& tokenHash,
                                 const std::vector<std::string>& keepers, std::int64_t now)
{
    return timed("seal", [&] { return inner_->seal(address, tokenHash, keepers, now); });
}

BoxSeal MeasuredStore::sealOf(const BoxAddress& address, const std::string& tokenHash, std::int64_t now)
{
    return timed("read", [&] { return inner_->sealOf(address, tokenHash, now); });
}

StoreOutcome MeasuredStore::retire(const BoxAddress& address, const std::string& tokenHash, std::int64_t now)
{
    return timed("retire", [&] { return inner_->retire(address, tokenHash, now); });
}

SweepResult MeasuredStore::sweep(std::int64_t now)
{
    return timed("sweep", [&] { return inner_->sweep(now); });
}

} // namespace kol::relay

#pragma once
// What an operator watches of one node, in the Prometheus text format, served on a listener of its
// own on loopback: requests by route and status, bytes in and out, the store's latency by
// operation, rate-limit refusals, what the node holds for its clients (bodies and replies in
// memory, downloads under way), transfers cut for want of progress, 503s by reason, and the boxes
// and files the store holds. Thread-safe; the counters are the node's own since it started (a
// scraper adds the nodes up).

#include "RelayStore.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace kol::relay {

class Metrics {
public:
    void request(std::string_view route, int status, std::uint64_t bytesIn, std::uint64_t bytesOut);
    void rateLimited();
    void storeCall(std::string_view operation, double seconds, bool failed);
    // What the node holds now, changed by those that take and give it back.
    void bodyBytesHeld(std::int64_t change) { bodyBytes_ += change; }
    void replyBytesHeld(std::int64_t change) { replyBytes_ += change; }
    void downloadsTaken(std::int64_t change) { downloads_ += change; }
    // A body or a reply that stopped moving, its connection closed.
    void cutTooSlow();
    // A request answered 503: "bodies", "replies", "downloads" (the room for them was taken),
    // "stopping" (the node stops), "store" (the store did not answer).
    void unavailable(std::string_view reason);
    // The text a scrape gets; `figures` is read from the store at the scrape, absent when it did
    // not answer.
    std::string render(const std::optional<StoreFigures>& figures) const;

    static constexpr std::array<double, 10> latencyBuckets{0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 1, 5};

private:
    struct Latency {
        std::array<std::uint64_t, latencyBuckets.size()> buckets{};
        std::uint64_t count = 0;
        std::uint64_t failures = 0;
        double sum = 0;
    };
    mutable std::mutex lock_;
    std::map<std::pair<std::string, int>, std::uint64_t> requests_;
    std::uint64_t bytesIn_ = 0;
    std::uint64_t bytesOut_ = 0;
    std::uint64_t rateLimited_ = 0;
    std::uint64_t cutTooSlow_ = 0;
    std::map<std::string, std::uint64_t, std::less<>> unavailable_{
        {"bodies", 0}, {"downloads", 0}, {"replies", 0}, {"stopping", 0}, {"store", 0}};
    std::atomic<std::int64_t> bodyBytes_{0};
    std::atomic<std::int64_t> replyBytes_{0};
    std::atomic<std::int64_t> downloads_{0};
    std::map<std::string, Latency> store_;
};

// A store that times each call of the store it wraps into `metrics`.
class MeasuredStore final : public RelayStore {
public:
    MeasuredStore(std::shared_ptr<RelayStore> inner, std::shared_ptr<Metrics> metrics)
        : inner_(std::move(inner)), metrics_(std::move(metrics)) {}

    Listing list(const BoxAddress& address, const std::string& tokenHash, std::int64_t now) override;
    StoredFile read(const BoxAddress& address, const std::string& name, const std::string& tokenHash,
                    std::int64_t now) override;
    StoredFile stat(const BoxAddress& address, const std::string& name, const std::string& tokenHash,
                    std::int64_t now) override;
    StoredFile readUnless(const BoxAddress& address, const std::string& name, const std::string& tokenHash,
                          std::int64_t now, const std::string& heldTag) override;
    PutResult put(const PutRequest& request) override;
    StoreOutcome remove(const BoxAddress& address, const std::string& name, const std::string& tokenHash,
                        std::int64_t now, const std::optional<std::string>& ifMatch = std::nullopt) override;
    SweepResult sweep(std::int64_t now) override;
    StoreOutcome seal(const BoxAddress& address, const std::string& tokenHash, const std::vector<std::string>& keepers,
                      std::int64_t now) override;
    BoxSeal sealOf(const BoxAddress& address, const std::string& tokenHash, std::int64_t now) override;
    StoreOutcome retire(const BoxAddress& address, const std::string& tokenHash, std::int64_t now) override;
    bool healthy() override { return inner_->healthy(); }
    bool writable() override { return inner_->writable(); }
    StoreFigures figures() override { return inner_->figures(); }
    void logTo(std::function<void(const std::string& line)> log) override { inner_->logTo(std::move(log)); }

private:
    template<class Call>
    auto timed(std::string_view operation, Call&& call);
    std::shared_ptr<RelayStore> inner_;
    std::shared_ptr<Metrics> metrics_;
};

} // namespace kol::relay

#pragma once
// The requests of one pipelined transfer that are in flight (WRITEs of an upload, READs of a
// download): their ids, how many still wait for a reply, the bytes acknowledged, and the first
// error. One thread issues the requests; their replies end them on the client's reader thread.

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

namespace kol {

class RequestFlight {
public:
    // Records `error` as the failure unless one is recorded already; returns the id of every
    // request sent, answered or not, for the client to abandon those still pending.
    std::vector<uint32_t> abort(std::exception_ptr error);
    // A request is about to be sent.
    void started();
    // Its id; called while the client's lock is held, so this lock is taken inside that one.
    void sent(uint32_t id);
    // One request has ended: `count` bytes acknowledged, or `error`.
    void finish(uint64_t count, std::exception_ptr error);
    // Blocks until every request sent has ended.
    void waitDrained();
    // Blocks until one more request has ended since `seen` (the value of ended() the caller
    // last looked at), or `stop` is triggered.
    void waitForReply(uint64_t seen, const std::stop_token& stop);

    uint64_t ended() const;
    int outstanding() const;
    std::exception_ptr failure() const;
    // The acknowledged bytes when they grew since the last report, else none.
    std::optional<uint64_t> takeReport();

private:
    mutable std::mutex lock_;
    std::condition_variable_any changed_;
    std::vector<uint32_t> ids_;
    int outstanding_ = 0;
    uint64_t ended_ = 0;
    std::exception_ptr failure_;
    uint64_t done_ = 0;
    uint64_t reported_ = 0;
};

} // namespace kol

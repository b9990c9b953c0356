#pragma once
// The WRITE requests of one pipelined upload that are in flight: their ids, how many still wait
// for a reply, the bytes acknowledged, and the first error.

#include "files/SFTPClient.h"

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <vector>

namespace kol {

class WriteFlight {
public:
    // Records `error` as the failure unless one is recorded already; returns the id of every
    // WRITE sent, answered or not, for the client to abandon those still pending.
    std::vector<uint32_t> abort(std::exception_ptr error);
    // A WRITE is about to be sent.
    void started();
    // Its id; called while the client's lock is held, so this lock is taken inside that one.
    void sent(uint32_t id);
    // Accounts for the reply (or the failure) of one WRITE of `count` bytes.
    void finish(uint64_t count, SFTPClient::Reply reply);
    // Blocks until every WRITE sent has had its reply.
    void waitDrained();

    std::exception_ptr failure() const;
    // The acknowledged bytes when they grew since the last report, else none.
    std::optional<uint64_t> takeReport();

private:
    mutable std::mutex lock_;
    std::condition_variable drained_;
    std::vector<uint32_t> ids_;
    int outstanding_ = 0;
    std::exception_ptr failure_;
    uint64_t done_ = 0;
    uint64_t reported_ = 0;
};

} // namespace kol

// The second connection that batches of small files use beside the client's own (see
// SFTPBatch.h): one server process answers one request after another, and a tree of small files
// keeps it busy.
#include "files/SFTPClient.h"

#include "platform/Cancelled.h"

#include <utility>

namespace kol {

int SFTPClient::secondProcessId()
{
    std::lock_guard guard(secondLock_);
    return secondConnection_ ? secondConnection_->processId() : -1;
}

SFTPClient& SFTPClient::batchConnection(std::stop_token stop)
{
    if (second_ || batches().available() == batches().capacity())
        return *this;
    std::shared_ptr<SFTPClient> second;
    bool make = false;
    {
        std::lock_guard guard(secondLock_);
        make = !std::exchange(secondTried_, true);
        second = secondConnection_;
    }
    if (make) {
        // Made outside the lock, so that close() never waits for it; batches starting meanwhile
        // run here.
        try {
            second = connect(transport_, limitsTimeout_, stop);
            second->second_ = true;
        } catch (const Cancelled&) {
            std::lock_guard guard(secondLock_);
            secondTried_ = closed_; // tried again by a later batch
        } catch (...) {
            // This connection carries every batch.
        }
        bool closedMeanwhile = false;
        {
            std::lock_guard guard(secondLock_);
            closedMeanwhile = closed_;
            if (!closedMeanwhile)
                secondConnection_ = second;
        }
        if (closedMeanwhile && second) {
            second->close();
            second.reset();
        }
    }
    if (!second || second->terminated() || terminated())
        return *this;
    return second->batches().available() > batches().available() ? *second : *this;
}

} // namespace kol

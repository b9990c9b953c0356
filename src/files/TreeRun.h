#pragma once
// The machinery of the recursive transfers of a remote file client (download and delete of
// remote trees, upload of local ones): a counting gate, a per-call run of steps on worker threads
// of its own, and the per-file progress adapter.
//
// A walk never parks a thread waiting for its children: a folder step lists the folder and queues
// one step per child (ahead of the steps already queued, so that a run with one worker goes depth
// first, in order); work that must follow all the children of a folder (removing it) is queued
// when the last child has ended. At most `parallel` leaf operations (single-file transfers and
// removals) run at once, each holding a slot of the gate; folder steps hold none. The first error
// stops the run: no queued step starts any more, and the error is rethrown once every started
// step has ended.

#include "files/TreeDeleting.h"
#include "files/ByteBudget.h"
#include "files/RemoteFileClient.h"
#include "platform/Error.h"

#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

namespace kol {

class TransferObserver;

// A counting gate: first come, first served; a waiter whose stop is triggered leaves the queue
// without a slot (and one already stopped never takes one, even when a slot is free).
class AsyncGate {
public:
    explicit AsyncGate(int slots) : slots_(slots) {}
    void acquire(std::stop_token stop) { slots_.acquire(1, stop); }
    void release() { slots_.release(1); }
    int free() const { return int(slots_.available()); }
    size_t waiting() const { return slots_.waitingCount(); }

private:
    ByteBudget slots_;
};

// Turns the cumulative byte counts a client reports for one file into increments, never
// negative: a count that does not grow gives 0.
class ProgressBaseline {
public:
    uint64_t increment(uint64_t cumulative);
    // A client progress handler that passes the increments on to `increments` (may be empty).
    static ProgressHandler adapter(const std::function<void(uint64_t)>& increments);

private:
    std::mutex lock_;
    uint64_t last_ = 0;
};

// A walk that transferred everything else but left entries out, or met files that failed alone:
// each of those is named on its own line with its reason, the server's words (the same for most
// of them, a full disk saying "Failure" for each file) under "Détails" once.
class TreeLeftOut : public Error {
public:
    explicit TreeLeftOut(const QStringList& entries, const std::vector<Error>& failures = {});
};

class TreeRun {
public:
    // `parallel` below 1 counts as 1. The run stops when `stop` is triggered.
    TreeRun(int parallel, std::stop_token stop);
    ~TreeRun();
    TreeRun(const TreeRun&) = delete;
    TreeRun& operator=(const TreeRun&) = delete;

    int parallel() const { return parallel_; }
    AsyncGate& gate() { return gate_; }
    // Triggered when the caller cancels or a step has failed.
    std::stop_token stop() const { return stop_.get_token(); }

    // Queues steps, ahead of those already waiting and in the order given.
    void spawn(std::vector<std::function<void()>> steps);
    void spawn(std::function<void()> step);
    // Runs `operation` holding a slot of the gate (given back whatever the outcome).
    void leaf(const std::function<void()>& operation);
    // An entry the walk passes over on purpose (a special file, a folder too deep): the rest goes
    // on, and the run then ends in an error that names what was left out.
    void leaveOut(const QString& path, const QString& reason);
    // A file whose own transfer failed in a way that says nothing of the others (the server could
    // not write it): the rest goes on, and the run then ends in an error that names it.
    void failAlone(const Error& failure);
    // Waits until every queued step has run (or, after a failure, every started one has ended);
    // rethrows the first error, Cancelled when the caller cancelled, else a TreeLeftOut naming
    // what was left out.
    void wait();

private:
    void workerLoop();
    void fail(std::exception_ptr error);

    const int parallel_;
    AsyncGate gate_;
    std::stop_source stop_;

    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> queue_;
    int busy_ = 0;
    bool closing_ = false;
    std::exception_ptr error_;
    QStringList leftOut_;
    std::vector<Error> failedAlone_;
    std::vector<std::thread> workers_;
    // Last: made once everything it touches exists, and gone before it.
    std::optional<std::stop_callback<std::function<void()>>> onCallerStop_;
};

} // namespace kol

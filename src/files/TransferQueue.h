#pragma once
// The transfer queue of one browser pane: every remote file operation runs as one item. At most
// `maxConcurrent` bulk items run at once; quick (immediate) items start beside them when the
// queue has two slots or more. Every item ends in exactly one final state, keeps its progress
// counters and a speed meter, and stays listed a short while after it ends (failed items until
// dismissed). The user interface reads plain snapshots.
//
// Items run on a pool of threads of their own, each with its own stop source; the queue's lock is
// taken before an item's lock, and callbacks and completion() waiters run outside both.

#include "platform/Clock.h"

#include <QString>
#include <QUuid>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

namespace kol {

// What a recursive transfer reports while it runs, without knowing the queue.
class TransferObserver {
public:
    virtual ~TransferObserver() = default;
    // Files discovered, with their bytes.
    virtual void filesPlanned(int64_t files, uint64_t bytes) = 0;
    // One more file transferred completely.
    virtual void fileFinished() = 0;
};

// The snapshot of one item, as the user interface shows it.
struct SFTPTransfer {
    // The first three move bytes: only they show byte counts, percentages and speeds.
    enum class Kind { upload, download, copy, move, deletion, other };

    struct State {
        enum class Phase { queued, running, done, cancelled, failed };
        Phase phase = Phase::queued;
        QString failure; // the user-facing error text, for failed only
        // For done only: what happened instead of the cancel asked for, which came too late.
        QString note;

        static State queued() { return {}; }
        static State running() { return {Phase::running, {}, {}}; }
        static State done() { return {Phase::done, {}, {}}; }
        static State doneDespiteCancel(const QString& note) { return {Phase::done, {}, note}; }
        static State cancelled() { return {Phase::cancelled, {}, {}}; }
        static State failed(const QString& text) { return {Phase::failed, text, {}}; }
        bool isActive() const { return phase == Phase::queued || phase == Phase::running; }
        bool isFinal() const { return !isActive(); }
        bool operator==(const State&) const = default;
    };

    QUuid id;
    QString title;
    Kind kind = Kind::other;
    uint64_t done = 0;
    std::optional<uint64_t> total;
    int64_t filesDone = 0;
    int64_t filesTotal = 0;
    double bytesPerSecond = 0;
    std::optional<double> remaining; // seconds, while running with a known speed
    State state;
    bool awaitingAnswer = false; // running, but held by a question put to the user

    bool operator==(const SFTPTransfer&) const = default;

    static bool movesBytes(Kind kind) { return kind == Kind::upload || kind == Kind::download || kind == Kind::copy; }
};

// The speed of one item over a window of a little more than 4 s of samples.
class TransferSpeed {
public:
    // Records the item's cumulative bytes at a time (milliseconds) and recomputes the speed.
    void sample(uint64_t bytes, int64_t now);
    double bytesPerSecond() const { return bytesPerSecond_; }

private:
    struct Sample {
        int64_t time;
        uint64_t bytes;
    };
    std::vector<Sample> samples_;
    int64_t lastTime_ = std::numeric_limits<int64_t>::min();
    double bytesPerSecond_ = 0;
};

class TransferQueue;

class TransferItem final : public TransferObserver {
public:
    // The work of an item; it ends by returning (done) or by throwing (Cancelled, or a failure).
    using Work = std::function<void(TransferItem& item, std::stop_token stop)>;

    TransferItem(SFTPTransfer::Kind kind, const QString& title, bool immediate, Work work);

    const QUuid& id() const { return id_; }
    SFTPTransfer::Kind kind() const { return kind_; }
    bool immediate() const { return immediate_; }

    QString title() const;
    SFTPTransfer::State state() const;
    uint64_t done() const;
    uint64_t total() const;
    bool totalPlanned() const;
    bool totalAnnounced() const;
    int64_t filesTotal() const;
    int64_t filesDone() const;
    // The error that ended the item, for callers that must rethrow it.
    std::exception_ptr exception() const;

    // `bytes` more transferred (saturating). Callers with cumulative progress add the increase.
    void addDone(uint64_t bytes);
    // The caller fixes the total itself; file planning no longer adds bytes to it.
    void announceTotal(uint64_t bytes);
    void filesPlanned(int64_t files, uint64_t bytes) override;
    void fileFinished() override;
    // The work waits for the user's answer to a question (or no longer does).
    void setAwaitingAnswer(bool awaiting);

    // The final state; blocks while the item is still active.
    SFTPTransfer::State completion();
    // The final state, or nothing when the item is still active at the deadline.
    std::optional<SFTPTransfer::State> completion(std::chrono::steady_clock::time_point deadline);
    SFTPTransfer snapshot() const;

private:
    friend class TransferQueue;

    void markFinished(const SFTPTransfer::State& state, std::exception_ptr error, int64_t now);
    void sampleSpeed(int64_t now);

    const QUuid id_;
    const SFTPTransfer::Kind kind_;
    const bool immediate_;

    mutable std::mutex lock_;
    std::condition_variable finished_;
    QString title_;
    SFTPTransfer::State state_;
    uint64_t done_ = 0;
    uint64_t total_ = 0;
    bool totalPlanned_ = false;
    bool totalAnnounced_ = false;
    int64_t filesTotal_ = 0;
    int64_t filesDone_ = 0;
    bool awaitingAnswer_ = false;
    std::exception_ptr exception_;
    TransferSpeed speed_;
    Work work_;
    std::shared_ptr<std::stop_source> stop_; // set when the item starts
    std::optional<QString> cutShort_;        // why it was stopped, when not by the user
    bool holdsSlot_ = false;
    int64_t finishedAt_ = 0;
};

class TransferQueue {
public:
    // A text for the error that ended an item.
    using Describe = std::function<QString(std::exception_ptr)>;
    using Callback = std::function<void()>;

    // `clock` gives milliseconds (the shared monotonic clock when absent); without `autoTick` no
    // tick loop runs and the owner calls tick() itself.
    explicit TransferQueue(int maxConcurrent, std::function<int64_t()> clock = {}, bool autoTick = true,
                           Describe describe = {});
    // Disposes of the queue; items still running end on their own.
    ~TransferQueue();
    TransferQueue(const TransferQueue&) = delete;
    TransferQueue& operator=(const TransferQueue&) = delete;

    int maxConcurrent() const;
    // Raising it starts waiting items at once.
    void setMaxConcurrent(int slots);
    int64_t keepFinished() const;
    void setKeepFinished(int64_t ms);
    // Called, from any thread and outside the locks, when the list or a state changed.
    void setOnChange(Callback callback);
    // Called after every tick.
    void setOnTick(Callback callback);

    void enqueue(std::shared_ptr<TransferItem> item);
    std::vector<SFTPTransfer> snapshot() const;
    // Cancels a queued item at once, or asks a running one to stop; false when there is no such
    // active item.
    bool cancel(const QUuid& id);
    // Removes a finished item; false for an active one or an unknown id.
    bool dismiss(const QUuid& id);
    void clearFinished();
    void cancelAll();
    // The connection under the items is gone: queued items fail at once with `reason`, running
    // ones are asked to stop and fail with it too (one that still ends well stays done).
    void failActive(const QString& reason);
    // The owner goes away: every active item is cancelled and the tick loop ends for good.
    void dispose();
    // One tick: speeds sampled, done and cancelled items removed 4 s after their end.
    void tick();

    // How many running items hold a slot (for tests and diagnostics).
    int running() const;
    bool ticking() const;

    // The error's own French text ("Opération annulée.", an SFTP error…).
    static QString describeError(std::exception_ptr error);

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace kol

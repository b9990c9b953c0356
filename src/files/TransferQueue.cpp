/*
 * Runs transfers on pool threads and keeps the list, counters and speeds that the interface shows.
 * An enqueued item waits until pump() starts it; run() executes its work, records the final state
 * and pumps again for the next one. The queue's lock is taken before an item's lock, never the
 * other way round, and the change and tick callbacks are called with neither held, on whichever
 * thread caused them. Pool tasks and the ticking thread share ownership of State, so it can
 * outlive the TransferQueue.
 */
#include "files/TransferQueue.h"

#include "files/RemoteFileClient.h"
#include "platform/Cancelled.h"
#include "platform/Error.h"

#include <QThreadPool>
#include <algorithm>
#include <chrono>
#include <thread>

namespace kol {

namespace {

// Compares before adding, since the sum itself would wrap: max - 10 plus 20 gives max, not 9.
uint64_t saturatingAdd(uint64_t a, uint64_t b)
{
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

// The threads items run on: their own pool, so that transfers never wait behind other work of
// the application (and never make it wait).
QThreadPool& transferPool()
{
    // Never deleted: the destructor of QThreadPool waits for its threads, which would hold up the
    // exit behind a running transfer.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(64);
        p->setExpiryTimeout(30000);
        return p;
    }();
    return *pool;
}

// Serves both as the span over which speed is measured and as the default time a finished item
// stays listed; changing it changes both.
constexpr int64_t keepWindowMs = 4000;
constexpr int64_t shortestSpanMs = 400;
constexpr double longestRemaining = 356400; // 99 hours

} // namespace

// TransferSpeed

void TransferSpeed::sample(uint64_t bytes, int64_t now)
{
    // A sample older than the last one is dropped, which keeps the list sorted and the span from
    // going negative.
    if (now < lastTime_)
        return;
    lastTime_ = now;
    samples_.push_back({now, bytes});
    // Drops the oldest sample only when the next one is already old enough to cover the window.
    // With samples at 0, 1000 and 5000 and now at 5000, the first goes and the span is 4000.
    while (samples_.size() >= 3 && samples_[1].time <= now - keepWindowMs)
        samples_.erase(samples_.begin());
    const int64_t span = now - samples_.front().time;
    // Below 400 ms the previous speed stands, as so short a span would make it jump. 2,000,000
    // bytes over 4000 ms give 500,000 bytes per second; a counter that went backwards gives 0
    // instead of wrapping.
    if (span >= shortestSpanMs) {
        const uint64_t first = samples_.front().bytes;
        bytesPerSecond_ = bytes >= first ? double(bytes - first) * 1000.0 / double(span) : 0;
    } else if (samples_.size() == 1) {
        bytesPerSecond_ = 0;
    }
}

// TransferItem

TransferItem::TransferItem(SFTPTransfer::Kind kind, const QString& title, bool immediate, Work work)
    : id_(QUuid::createUuid()), kind_(kind), immediate_(immediate), title_(title), work_(std::move(work))
{
}

// Each getter locks on its own, so two calls in a row may straddle an update; snapshot() takes all
// its values under one lock.
QString TransferItem::title() const
{
    std::lock_guard guard(lock_);
    return title_;
}

SFTPTransfer::State TransferItem::state() const
{
    std::lock_guard guard(lock_);
    return state_;
}

uint64_t TransferItem::done() const
{
    std::lock_guard guard(lock_);
    return done_;
}

uint64_t TransferItem::total() const
{
    std::lock_guard guard(lock_);
    return total_;
}

bool TransferItem::totalPlanned() const
{
    std::lock_guard guard(lock_);
    return totalPlanned_;
}

bool TransferItem::totalAnnounced() const
{
    std::lock_guard guard(lock_);
    return totalAnnounced_;
}

int64_t TransferItem::filesTotal() const
{
    std::lock_guard guard(lock_);
    return filesTotal_;
}

int64_t TransferItem::filesDone() const
{
    std::lock_guard guard(lock_);
    return filesDone_;
}

std::exception_ptr TransferItem::exception() const
{
    std::lock_guard guard(lock_);
    return exception_;
}

void TransferItem::addDone(uint64_t bytes)
{
    std::lock_guard guard(lock_);
    done_ = saturatingAdd(done_, bytes);
}

// Replaces what filesPlanned() added up so far and stops it from adding more bytes.
void TransferItem::announceTotal(uint64_t bytes)
{
    std::lock_guard guard(lock_);
    total_ = bytes;
    totalPlanned_ = true;
    totalAnnounced_ = true;
}

// Can be called again as more files are found: (2, 300) then (1, 200) gives 3 files and 500 bytes.
// After announceTotal(800) a further call raises only the file count. Negative counts add nothing.
void TransferItem::filesPlanned(int64_t files, uint64_t bytes)
{
    std::lock_guard guard(lock_);
    filesTotal_ += std::max<int64_t>(files, 0);
    if (!totalAnnounced_)
        total_ = saturatingAdd(total_, bytes);
    totalPlanned_ = true;
}

void TransferItem::fileFinished()
{
    std::lock_guard guard(lock_);
    ++filesDone_;
}

void TransferItem::setAwaitingAnswer(bool awaiting)
{
    std::lock_guard guard(lock_);
    awaitingAnswer_ = awaiting;
}

// Blocks until the item ends, so calling it from the item's own work would wait forever.
SFTPTransfer::State TransferItem::completion()
{
    std::unique_lock guard(lock_);
    finished_.wait(guard, [&] { return state_.isFinal(); });
    return state_;
}

// Null means the deadline passed; the item goes on untouched.
std::optional<SFTPTransfer::State> TransferItem::completion(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock guard(lock_);
    if (!finished_.wait_until(guard, deadline, [&] { return state_.isFinal(); }))
        return std::nullopt;
    return state_;
}

SFTPTransfer TransferItem::snapshot() const
{
    std::lock_guard guard(lock_);
    SFTPTransfer t;
    t.id = id_;
    t.title = title_;
    t.kind = kind_;
    t.state = state_;
    t.done = done_;
    t.filesDone = filesDone_;
    t.filesTotal = filesTotal_;
    // A total of 0 is reported only once planned, which tells an empty transfer from one whose
    // size is not known yet.
    if (total_ != 0 || totalPlanned_)
        t.total = total_;
    if (state_.phase == SFTPTransfer::State::Phase::running) {
        t.awaitingAnswer = awaitingAnswer_;
        t.bytesPerSecond = speed_.bytesPerSecond();
        // Below 1 byte per second no estimate is given, which also rules out a division by zero.
        // 3,000,000 bytes left at 500,000 per second give 6 seconds.
        if (total_ != 0 && t.bytesPerSecond >= 1) {
            const uint64_t left = done_ >= total_ ? 0 : total_ - done_;
            t.remaining = std::min(double(left) / t.bytesPerSecond, longestRemaining);
        }
    }
    return t;
}

// Callers hold the queue's lock and must not hold the item's, which is taken here. Whatever the
// work captured may be destroyed in this call, so its destructors must not call the queue.
void TransferItem::markFinished(const SFTPTransfer::State& state, std::exception_ptr error, int64_t now)
{
    Work released;
    {
        // Error, time and state change under one lock, so a thread woken from completion() also
        // finds the matching exception.
        std::lock_guard guard(lock_);
        exception_ = std::move(error);
        finishedAt_ = now;
        released = std::move(work_); // its captured resources go with it, outside the lock
        work_ = nullptr;
        // The counters stay what the work reported: filling them up would show files that never
        // arrived as transferred.
        state_ = state;
    }
    finished_.notify_all();
}

void TransferItem::sampleSpeed(int64_t now)
{
    std::lock_guard guard(lock_);
    speed_.sample(done_, now);
}

// TransferQueue

struct TransferQueue::State : std::enable_shared_from_this<TransferQueue::State> {
    mutable std::mutex lock;
    std::vector<std::shared_ptr<TransferItem>> items;
    // Set by the constructor and not changed afterwards, so it is called without locking. Some
    // calls happen with the lock held, so the clock must not call back into the queue.
    std::function<int64_t()> clock;
    bool autoTick = true;
    Describe describe;
    // Counts slots held, not items running: an immediate item started beyond the limit is not
    // included.
    int running = 0;
    bool ticking = false;
    bool disposed = false;
    int maxConcurrent = 1;
    int64_t keepFinished = keepWindowMs;
    Callback onChange;
    Callback onTick;

    // The callback is copied out and called unlocked, so it may call the queue, even to replace
    // itself.
    void changed()
    {
        Callback callback;
        {
            std::lock_guard guard(lock);
            callback = onChange;
        }
        if (callback)
            callback();
    }

    // Starts what may start; called without the lock.
    void pump()
    {
        std::vector<std::shared_ptr<TransferItem>> started;
        {
            std::lock_guard guard(lock);
            for (const auto& item : items) {
                if (item->state().phase != SFTPTransfer::State::Phase::queued)
                    continue;
                const bool free = running < maxConcurrent;
                bool slot = false;
                // With 3 slots all taken, an immediate item starts anyway and holds none, while an
                // ordinary one waits. With a single slot the immediate item waits its turn too.
                // Items that do not fit are skipped without ending the loop, so an immediate one
                // further down is still reached.
                if (!item->immediate()) {
                    if (!free)
                        continue;
                    slot = true;
                } else if (maxConcurrent <= 1) {
                    if (!free)
                        continue;
                    slot = true;
                }
                if (slot)
                    ++running;
                {
                    // Marked running before the queue's lock is released, so a second pump()
                    // cannot start it again, and a cancel that sees it running finds its stop
                    // source.
                    std::lock_guard itemGuard(item->lock_);
                    item->holdsSlot_ = slot;
                    item->state_ = SFTPTransfer::State::running();
                    item->stop_ = std::make_shared<std::stop_source>();
                }
                started.push_back(item);
            }
        }
        for (const auto& item : started) {
            std::shared_ptr<State> self = shared_from_this();
            transferPool().start([self, item] { self->run(item); });
        }
        if (!started.empty())
            changed();
    }

    void run(const std::shared_ptr<TransferItem>& item)
    {
        TransferItem::Work work;
        std::shared_ptr<std::stop_source> stop;
        {
            std::lock_guard guard(lock);
            std::lock_guard itemGuard(item->lock_);
            // Copied, because markFinished() empties the item's own work.
            work = item->work_;
            stop = item->stop_;
        }
        SFTPTransfer::State final = SFTPTransfer::State::done();
        std::exception_ptr error;
        if (work) {
            try {
                work(*item, stop->get_token());
            } catch (const Cancelled&) {
                final = SFTPTransfer::State::cancelled();
            } catch (const SentBeforeCancel& sent) {
                final = SFTPTransfer::State::doneDespiteCancel(sent.message());
            } catch (...) {
                // Once a stop was requested, any other error counts as its consequence, as
                // interrupted work may fail in many ways. The exception is kept on the item all
                // the same.
                error = std::current_exception();
                final = stop->stop_requested() ? SFTPTransfer::State::cancelled()
                                               : SFTPTransfer::State::failed(describe(error));
            }
        }
        work = nullptr;
        {
            std::lock_guard guard(lock);
            if (item->holdsSlot_)
                --running;
            // failActive() stops a running item as a cancel does, and the stored reason turns that
            // into a failure. Work that completed despite the stop keeps its done state. The
            // item's lock must be released before markFinished() takes it again.
            if (final.phase == SFTPTransfer::State::Phase::cancelled) {
                std::lock_guard itemGuard(item->lock_);
                if (item->cutShort_)
                    final = SFTPTransfer::State::failed(*item->cutShort_);
            }
            item->markFinished(final, error, clock());
        }
        // The end is announced before the freed slot is given away; pump() announces again if
        // something starts.
        changed();
        pump();
    }

    void tick()
    {
        const int64_t now = clock();
        std::vector<std::shared_ptr<TransferItem>> active;
        bool removed = false;
        Callback tickCallback;
        {
            std::lock_guard guard(lock);
            for (const auto& item : items)
                if (item->state().phase == SFTPTransfer::State::Phase::running)
                    active.push_back(item);
            const size_t before = items.size();
            std::erase_if(items, [&](const std::shared_ptr<TransferItem>& item) {
                std::lock_guard itemGuard(item->lock_);
                const auto phase = item->state_.phase;
                // Failed items stay until dismissed or cleared. With keepFinished at 4000, an item
                // done at 10000 is still there at 13900 and goes at the first tick from 14000 on.
                return (phase == SFTPTransfer::State::Phase::done || phase == SFTPTransfer::State::Phase::cancelled)
                    && now - item->finishedAt_ >= keepFinished;
            });
            removed = items.size() != before;
            tickCallback = onTick;
        }
        for (const auto& item : active)
            item->sampleSpeed(now);
        if (removed)
            changed();
        if (tickCallback)
            tickCallback();
    }

    // At most one ticking thread exists at a time, as `ticking` is tested and set under the same
    // lock.
    void ensureTicking()
    {
        {
            std::lock_guard guard(lock);
            if (!autoTick || ticking || disposed)
                return;
            ticking = true;
        }
        std::thread([self = shared_from_this()] { self->tickLoop(); }).detach();
    }

    void tickLoop()
    {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            tick();
            // The test and the reset of `ticking` share one lock: an item enqueued meanwhile is
            // either seen here or finds `ticking` false and starts a new thread. Failed items
            // alone do not keep the loop going, since no tick would remove them.
            std::lock_guard guard(lock);
            const bool anything = std::any_of(items.begin(), items.end(), [](const std::shared_ptr<TransferItem>& item) {
                return item->state().phase != SFTPTransfer::State::Phase::failed;
            });
            if (disposed || !anything) {
                ticking = false;
                return;
            }
        }
    }

    // The caller holds the lock.
    std::shared_ptr<TransferItem> find(const QUuid& id) const
    {
        for (const auto& item : items)
            if (item->id() == id)
                return item;
        return nullptr;
    }
};

TransferQueue::TransferQueue(int maxConcurrent, std::function<int64_t()> clock, bool autoTick, Describe describe)
    : state_(std::make_shared<State>())
{
    state_->maxConcurrent = maxConcurrent;
    state_->clock = clock ? std::move(clock) : [] { return Clock::shared().monotonicMs(); };
    state_->autoTick = autoTick;
    state_->describe = describe ? std::move(describe) : Describe(&TransferQueue::describeError);
}

// Does not wait for running work, which ends later on its pool thread and still reports through
// the callbacks that are set.
TransferQueue::~TransferQueue()
{
    dispose();
}

int TransferQueue::maxConcurrent() const
{
    std::lock_guard guard(state_->lock);
    return state_->maxConcurrent;
}

// Raising the number starts waiting items at once; lowering it leaves running ones alone, and new
// ones wait until enough slots are free. At 0 nothing new starts, immediate items included.
void TransferQueue::setMaxConcurrent(int slots)
{
    {
        std::lock_guard guard(state_->lock);
        state_->maxConcurrent = slots;
    }
    state_->pump();
}

int64_t TransferQueue::keepFinished() const
{
    std::lock_guard guard(state_->lock);
    return state_->keepFinished;
}

void TransferQueue::setKeepFinished(int64_t ms)
{
    std::lock_guard guard(state_->lock);
    state_->keepFinished = ms;
}

void TransferQueue::setOnChange(Callback callback)
{
    std::lock_guard guard(state_->lock);
    state_->onChange = std::move(callback);
}

void TransferQueue::setOnTick(Callback callback)
{
    std::lock_guard guard(state_->lock);
    state_->onTick = std::move(callback);
}

void TransferQueue::enqueue(std::shared_ptr<TransferItem> item)
{
    {
        std::lock_guard guard(state_->lock);
        state_->items.push_back(std::move(item));
    }
    state_->changed();
    state_->pump();
    state_->ensureTicking();
}

std::vector<SFTPTransfer> TransferQueue::snapshot() const
{
    std::lock_guard guard(state_->lock);
    std::vector<SFTPTransfer> out;
    out.reserve(state_->items.size());
    for (const auto& item : state_->items)
        out.push_back(item->snapshot());
    return out;
}

// True means the request was taken, not that the transfer has stopped: a queued item ends here, a
// running one when its work notices the stop, and it may still end as done. An unknown or finished
// item gives false.
bool TransferQueue::cancel(const QUuid& id)
{
    std::shared_ptr<std::stop_source> stop;
    bool wasQueued = false;
    {
        std::lock_guard guard(state_->lock);
        const auto item = state_->find(id);
        if (!item)
            return false;
        const SFTPTransfer::State current = item->state();
        if (current.isFinal())
            return false;
        // Testing and marking under the queue's lock keeps pump() from starting the item in
        // between. It held no slot, so none is freed.
        if (current.phase == SFTPTransfer::State::Phase::queued) {
            item->markFinished(SFTPTransfer::State::cancelled(), nullptr, state_->clock());
            wasQueued = true;
        } else {
            std::lock_guard itemGuard(item->lock_);
            stop = item->stop_;
        }
    }
    // Stop callbacks run inside request_stop() on this thread, so it is called with no lock held.
    if (stop)
        stop->request_stop();
    if (wasQueued)
        state_->changed();
    return true;
}

bool TransferQueue::dismiss(const QUuid& id)
{
    {
        std::lock_guard guard(state_->lock);
        const auto item = state_->find(id);
        if (!item || item->state().isActive())
            return false;
        std::erase(state_->items, item);
    }
    state_->changed();
    return true;
}

// Unlike the timed removal in tick(), this takes failed items as well.
void TransferQueue::clearFinished()
{
    bool removed = false;
    {
        std::lock_guard guard(state_->lock);
        removed = std::erase_if(state_->items, [](const std::shared_ptr<TransferItem>& item) {
                      return item->state().isFinal();
                  }) > 0;
    }
    if (removed)
        state_->changed();
}

// Works on a copy because cancel() takes the same non-recursive lock; an item that ends meanwhile
// is simply refused there.
void TransferQueue::cancelAll()
{
    std::vector<std::shared_ptr<TransferItem>> items;
    {
        std::lock_guard guard(state_->lock);
        items = state_->items;
    }
    for (const auto& item : items)
        if (item->state().isActive())
            cancel(item->id());
}

void TransferQueue::failActive(const QString& reason)
{
    std::vector<std::shared_ptr<std::stop_source>> stops;
    bool changed = false;
    {
        std::lock_guard guard(state_->lock);
        for (const auto& item : state_->items) {
            const SFTPTransfer::State current = item->state();
            if (current.phase == SFTPTransfer::State::Phase::queued) {
                item->markFinished(SFTPTransfer::State::failed(reason), nullptr, state_->clock());
                changed = true;
            } else if (current.phase == SFTPTransfer::State::Phase::running) {
                std::lock_guard itemGuard(item->lock_);
                // The reason is stored before the stop is requested, so run() finds it when the
                // work gives up.
                item->cutShort_ = reason;
                stops.push_back(item->stop_);
            }
        }
    }
    for (const auto& stop : stops)
        if (stop)
            stop->request_stop();
    if (changed)
        state_->changed();
}

void TransferQueue::dispose()
{
    {
        std::lock_guard guard(state_->lock);
        // The ticking thread leaves its loop the next time it looks at this flag.
        state_->disposed = true;
    }
    cancelAll();
}

void TransferQueue::tick()
{
    state_->tick();
}

int TransferQueue::running() const
{
    std::lock_guard guard(state_->lock);
    return state_->running;
}

bool TransferQueue::ticking() const
{
    std::lock_guard guard(state_->lock);
    return state_->ticking;
}

// A null pointer throws nothing and falls through to the general text, as does an exception of a
// foreign type.
QString TransferQueue::describeError(std::exception_ptr error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const Error& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
    }
    return QStringLiteral("Erreur inconnue.");
}

} // namespace kol

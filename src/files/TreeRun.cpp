/*
 * Runs the steps of a tree walk on worker threads and gathers their outcome. spawn() puts steps at
 * the front of one queue, workerLoop() takes them off, and a running step may itself call spawn()
 * or leaf(). An exception from a step, or the caller's stop, ends in fail(), which empties the
 * queue and triggers the run's own stop token. wait() then reports the first error, or else the
 * entries and files noted along the way.
 */
#include "files/TreeRun.h"

#include "platform/Cancelled.h"

#include <limits>

namespace kol {

uint64_t ProgressBaseline::increment(uint64_t cumulative)
{
    std::lock_guard guard(lock_);
    // last_ stays at the highest count seen: 100, 80, 150 give 100, 0, 50.
    if (cumulative <= last_)
        return 0;
    const uint64_t step = cumulative - last_;
    last_ = cumulative;
    return step;
}

ProgressHandler ProgressBaseline::adapter(const std::function<void(uint64_t)>& increments)
{
    // Shared ownership lets copies of the returned handler count against the same baseline.
    auto baseline = std::make_shared<ProgressBaseline>();
    return [baseline, increments](uint64_t done, std::optional<uint64_t>) {
        const uint64_t step = baseline->increment(done);
        if (increments)
            increments(step);
    };
}

TreeRun::TreeRun(int parallel, std::stop_token stop) : parallel_(std::max(parallel, 1)), gate_(parallel_)
{
    // If the caller's stop is already triggered, the callback runs right here, so error_ is set
    // before any step can be queued.
    onCallerStop_.emplace(stop, std::function<void()>([this] { fail(std::make_exception_ptr(Cancelled())); }));
}

TreeRun::~TreeRun()
{
    // Must come first: destroying the callback waits for one that is running on another thread, so
    // fail() cannot touch a run being torn down.
    onCallerStop_.reset();
    {
        std::lock_guard guard(lock_);
        closing_ = true;
        queue_.clear();
    }
    changed_.notify_all();
    for (std::thread& worker : workers_)
        worker.join();
}

void TreeRun::spawn(std::function<void()> step)
{
    std::vector<std::function<void()>> steps;
    steps.push_back(std::move(step));
    spawn(std::move(steps));
}

void TreeRun::spawn(std::vector<std::function<void()>> steps)
{
    if (steps.empty())
        return;
    {
        std::lock_guard guard(lock_);
        if (error_)
            return; // the run is stopping: nothing new starts
        // With B waiting, spawning A1 and A2 gives A1, A2, B: children go before the folder's
        // siblings.
        queue_.insert(queue_.begin(), std::make_move_iterator(steps.begin()), std::make_move_iterator(steps.end()));
        // Workers are made as work appears, never more than `parallel`.
        const size_t wanted = std::min<size_t>(size_t(parallel_), queue_.size() + size_t(busy_));
        // When a step calls this, busy_ includes the worker running it. With 1 busy, 2 queued and
        // parallel_ 4, the pool grows to 3.
        while (workers_.size() < wanted)
            workers_.emplace_back([this] { workerLoop(); });
    }
    changed_.notify_all();
}

void TreeRun::leaf(const std::function<void()>& operation)
{
    // Acquired outside the try, so an exception here gives back no slot that was never taken.
    gate_.acquire(stop());
    try {
        operation();
    } catch (...) {
        gate_.release();
        throw;
    }
    gate_.release();
}

void TreeRun::fail(std::exception_ptr error)
{
    {
        std::lock_guard guard(lock_);
        // Steps interrupted by the stop may throw Cancelled afterwards; keeping the first error
        // preserves the real cause.
        if (!error_)
            error_ = std::move(error);
        queue_.clear();
    }
    // Stop callbacks run on this thread inside request_stop(), so lock_ is released before it.
    stop_.request_stop();
    changed_.notify_all();
}

void TreeRun::workerLoop()
{
    for (;;) {
        std::function<void()> step;
        {
            std::unique_lock guard(lock_);
            changed_.wait(guard, [&] { return closing_ || !queue_.empty(); });
            if (queue_.empty())
                return;
            step = std::move(queue_.front());
            queue_.pop_front();
            // Raised under the same lock as the removal, so wait() never finds the queue empty and
            // nobody busy while a step is about to start.
            ++busy_;
        }
        try {
            // Inside the try, so a step taken off just as the stop is triggered does not run and
            // ends in fail() like any other.
            Cancelled::check(stop());
            step();
        } catch (...) {
            fail(std::current_exception());
        }
        // Frees what the step captured before busy_ drops, so none of it outlives wait() through
        // this worker.
        step = nullptr;
        {
            std::lock_guard guard(lock_);
            --busy_;
        }
        changed_.notify_all();
    }
}

void TreeRun::leaveOut(const QString& path, const QString& reason)
{
    std::lock_guard guard(lock_);
    leftOut_ << path + QStringLiteral(" (") + reason + QLatin1Char(')');
}

void TreeRun::failAlone(const Error& failure)
{
    std::lock_guard guard(lock_);
    failedAlone_.push_back(failure);
}

void TreeRun::wait()
{
    {
        std::unique_lock guard(lock_);
        // A step that queues children is still busy while doing so, so this cannot hold between
        // parent and child. A step must not call wait() itself: its own busy_ count would keep it
        // waiting forever.
        changed_.wait(guard, [&] { return queue_.empty() && busy_ == 0; });
    }
    std::lock_guard guard(lock_);
    if (error_)
        std::rethrow_exception(error_);
    if (!leftOut_.isEmpty() || !failedAlone_.empty())
        throw TreeLeftOut(leftOut_, failedAlone_);
}

namespace {

QString leftOutText(const QStringList& entries, const std::vector<Error>& failures)
{
    QStringList lines;
    if (!failures.empty()) {
        lines << (failures.size() == 1 ? QStringLiteral("1 fichier n'a pas pu être envoyé :")
                                       : QStringLiteral("%1 fichiers n'ont pas pu être envoyés :").arg(failures.size()));
        // Every file on its line; the lines under it ("Détails : …") once for all.
        // in the order of their paths, whichever ended first.
        QStringList files, details;
        for (const Error& failure : failures) {
            // split() yields at least one part even for an empty message, so front() is valid.
            const QStringList parts = failure.message().split(QLatin1Char('\n'));
            files << parts.front();
            for (qsizetype i = 1; i < parts.size(); ++i)
                if (!parts[i].trimmed().isEmpty() && !details.contains(parts[i]))
                    details << parts[i];
        }
        files.sort();
        lines << files << details;
    }
    if (!entries.isEmpty()) {
        // Seven entries give five names and "et 2 autres".
        const qsizetype shown = 5;
        QString text = QStringLiteral("Laissés de côté : ") + entries.mid(0, shown).join(QStringLiteral(", "));
        if (entries.size() > shown)
            text += QStringLiteral(" et %1 autres").arg(entries.size() - shown);
        lines << text;
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

TreeLeftOut::TreeLeftOut(const QStringList& entries, const std::vector<Error>& failures)
    : Error(leftOutText(entries, failures))
{
}

} // namespace kol

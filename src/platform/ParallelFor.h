#pragma once
// Runs independent pieces of one job side by side on the global thread pool, the calling thread
// taking its share, and returns once every piece is done. The pool's threads only help: should
// none be free (a caller already on the pool), the caller does the whole job alone. The first
// exception a piece throws is thrown again to the caller once the others are done.

#include <QSemaphore>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

namespace kol {

// Calls piece(i) once for every i in [0, count).
inline void parallelFor(size_t count, const std::function<void(size_t)>& piece)
{
    if (count == 0)
        return;
    // Shared with the helpers: one that starts after the job is over finds no piece left and never
    // touches the caller's data.
    struct Job {
        std::function<void(size_t)> piece;
        size_t count = 0;
        std::atomic<size_t> next{0};
        std::atomic<size_t> done{0};
        QSemaphore finished;
        std::mutex failureLock;
        std::exception_ptr failure;
    };
    auto job = std::make_shared<Job>();
    job->piece = piece;
    job->count = count;
    const auto work = [](Job& j) {
        for (size_t i; (i = j.next.fetch_add(1)) < j.count;) {
            try {
                j.piece(i);
            } catch (...) {
                const std::lock_guard guard(j.failureLock);
                if (!j.failure)
                    j.failure = std::current_exception();
            }
            if (j.done.fetch_add(1) + 1 == j.count)
                j.finished.release();
        }
    };
    QThreadPool* pool = QThreadPool::globalInstance();
    const size_t helpers = std::min(count, size_t(std::max(1, pool->maxThreadCount()))) - 1;
    for (size_t h = 0; h < helpers; ++h)
        pool->start([job, work] { work(*job); });
    work(*job);
    job->finished.acquire();
    if (job->failure)
        std::rethrow_exception(job->failure);
}

} // namespace kol

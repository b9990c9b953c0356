/*
 * Runs a closure on the application's thread and blocks the caller until it has ended, or until it
 * is called off before it began. The queued closure and the waiting caller share one
 * heap-allocated Handoff and change its stage under the lock, so exactly one of them decides
 * whether the step runs.
 */
#include "sync/SyncGuiStep.h"

#include "platform/Cancelled.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

namespace kol::SyncGuiStep {

namespace {

struct Handoff {
    enum class Stage { waiting, running, done, abandoned };
    std::mutex lock;
    std::condition_variable_any wake;
    Stage stage = Stage::waiting;
    std::exception_ptr error;
};

} // namespace

void run(std::stop_token stop, const std::function<void()>& step)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        Cancelled::check(stop);
        step();
        return;
    }
    // Ownership is shared because a caller that gives up returns while the queued closure still
    // has to read the stage later.
    auto handoff = std::make_shared<Handoff>();
    // The step refers to the worker's stack; it runs only while the worker is still waiting.
    const std::function<void()>* body = &step;
    QMetaObject::invokeMethod(
        app,
        [handoff, body] {
            {
                std::lock_guard guard(handoff->lock);
                if (handoff->stage == Handoff::Stage::abandoned)
                    return;
                handoff->stage = Handoff::Stage::running;
            }
            // Caught here because an exception must not escape into Qt's event loop; it travels
            // back through the handoff.
            std::exception_ptr error;
            try {
                (*body)();
            } catch (...) {
                error = std::current_exception();
            }
            std::lock_guard guard(handoff->lock);
            handoff->error = error;
            handoff->stage = Handoff::Stage::done;
            handoff->wake.notify_all();
        },
        Qt::QueuedConnection);

    std::unique_lock guard(handoff->lock);
    // Returns on done or on a stop request. A stop that finds the step already running falls
    // through to the second wait.
    handoff->wake.wait(guard, stop, [&] { return handoff->stage == Handoff::Stage::done; });
    if (handoff->stage == Handoff::Stage::waiting) {
        handoff->stage = Handoff::Stage::abandoned;
        throw Cancelled();
    }
    // Started before the stop came: the step is the GUI thread's now and is seen to its end.
    handoff->wake.wait(guard, [&] { return handoff->stage == Handoff::Stage::done; });
    if (handoff->error)
        std::rethrow_exception(handoff->error);
}

} // namespace kol::SyncGuiStep

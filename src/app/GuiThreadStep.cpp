#include "app/GuiThreadStep.h"

#include <QCoreApplication>
#include <QDialog>
#include <QPointer>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

namespace kol::detail {

namespace {

// One step between a worker and the GUI thread. The worker may leave only while the GUI thread is
// not running one of the steps it was handed (they refer to the worker's stack).
struct Step {
    enum class Phase { queued, running, asking, done, withdrawn };
    std::mutex lock;
    std::condition_variable changed;
    Phase phase = Phase::queued;
    std::exception_ptr error;
    QPointer<QDialog> dialog; // GUI thread only

    // Moves from `from` to `to`; false when the step was withdrawn meanwhile.
    bool advance(Phase from, Phase to)
    {
        std::lock_guard guard(lock);
        if (phase != from)
            return false;
        phase = to;
        changed.notify_all();
        return true;
    }
    void finish(std::exception_ptr failure)
    {
        std::lock_guard guard(lock);
        error = failure;
        phase = Phase::done;
        changed.notify_all();
    }
};

std::atomic<int> waiting{0};

struct Waiting {
    Waiting() { ++waiting; }
    ~Waiting() { --waiting; }
};

void post(std::function<void()> work)
{
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

} // namespace

void runGuiThreadStep(std::stop_token stop, const std::function<QDialog*()>& ask,
                      const std::function<void(QDialog*)>& answer)
{
    Cancelled::check(stop);
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() == app->thread()) {
        QDialog* dialog = ask ? ask() : nullptr;
        if (dialog) {
            QPointer<QDialog> guard = dialog;
            dialog->exec();
            if (!guard)
                throw Cancelled();
        }
        struct Deleter {
            QPointer<QDialog> dialog;
            ~Deleter() { delete dialog.data(); }
        } deleter{dialog};
        answer(dialog);
        return;
    }

    const Waiting counted;
    auto step = std::make_shared<Step>();
    using Phase = Step::Phase;
    // The steps are reached through the worker's stack: they run only while the worker waits.
    const std::function<QDialog*()>* askStep = &ask;
    const std::function<void(QDialog*)>* answerStep = &answer;
    auto conclude = [step, answerStep](QDialog* dialog) {
        if (!step->advance(dialog ? Phase::asking : Phase::running, Phase::running) && dialog)
            return; // withdrawn while it was shown
        std::exception_ptr failure;
        try {
            (*answerStep)(dialog);
        } catch (...) {
            failure = std::current_exception();
        }
        step->finish(failure);
    };
    post([step, askStep, conclude] {
        if (!step->advance(Phase::queued, Phase::running))
            return;
        QDialog* dialog = nullptr;
        try {
            dialog = *askStep ? (*askStep)() : nullptr;
        } catch (...) {
            step->finish(std::current_exception());
            return;
        }
        if (!dialog) {
            conclude(nullptr);
            return;
        }
        step->dialog = dialog;
        QObject::connect(dialog, &QDialog::finished, dialog, [conclude, dialog] {
            conclude(dialog);
            dialog->deleteLater();
        });
        if (!step->advance(Phase::running, Phase::asking)) {
            dialog->deleteLater();
            return;
        }
        dialog->open();
    });

    // Made before the lock is taken: a token already stopped runs the callback right here.
    std::stop_callback wake(stop, [step] {
        std::lock_guard inner(step->lock);
        step->changed.notify_all();
    });
    std::unique_lock guard(step->lock);
    // A step running on the GUI thread uses what this thread holds: it is waited for even when
    // stopped. A step not yet begun, or a question on screen, is taken back.
    step->changed.wait(guard, [&] {
        return step->phase == Phase::done || (stop.stop_requested() && step->phase != Phase::running);
    });
    if (step->phase != Phase::done) {
        step->phase = Phase::withdrawn;
        post([step] {
            if (QDialog* dialog = step->dialog.data()) {
                QObject::disconnect(dialog, &QDialog::finished, nullptr, nullptr);
                dialog->hide();
                dialog->deleteLater();
            }
        });
        throw Cancelled();
    }
    if (step->error)
        std::rethrow_exception(step->error);
}

} // namespace kol::detail

namespace kol {

int workersWaitingForGuiThread()
{
    return detail::waiting.load();
}

} // namespace kol

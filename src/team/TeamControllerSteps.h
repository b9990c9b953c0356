#pragma once
// What the controller's source files share: its steps on the GUI thread and on the pool (templates,
// so every file that runs one sees them), and a record's age against the controller's clock.

#include "sync/SyncGuiStep.h"
#include "team/TeamController.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QtConcurrent>
#include <cstdint>

namespace kol {

template <typename Step>
auto TeamController::gui(std::stop_token stop, Step&& step) const
{
    return SyncGuiStep::call(stop, [this, &step] {
        QElapsedTimer spent;
        spent.start();
        struct Count {
            qint64& total;
            QElapsedTimer& spent;
            ~Count() { total += spent.nsecsElapsed(); }
        } count{guiNs_, spent};
        return step();
    });
}

template <typename Result>
void TeamController::onPool(std::function<Result(std::stop_token)> work, DoneWith<Result> done)
{
    struct Outcome {
        std::optional<Result> value;
        std::exception_ptr error;
    };
    const std::stop_token stop = stopAll_.get_token();
    ++working_;
    QtConcurrent::run(&pool_, [work = std::move(work), stop]() -> Outcome {
        Outcome out;
        try {
            out.value.emplace(work(stop));
        } catch (...) {
            out.error = std::current_exception();
        }
        return out;
    }).then(this, [this, done = std::move(done)](Outcome out) {
        --working_;
        if (done)
            done(std::move(out.value), out.error);
    });
}

namespace teamcontroller {

inline int64_t secondsBetween(const QDateTime& from, const QDateTime& to) { return from.msecsTo(to); }

inline bool olderThan(const QDateTime& created, const QDateTime& now, int64_t seconds)
{
    // now >= created + seconds, in milliseconds so 299.9 s is still inside.
    return secondsBetween(created, now) >= seconds * 1000;
}

} // namespace teamcontroller

} // namespace kol

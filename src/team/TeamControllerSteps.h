#pragma once
// What the controller's source files share: its steps on the GUI thread and on the pool (templates,
// so every file that runs one sees them), and a record's age against the controller's clock.

#include "sync/PoolWork.h"
#include "sync/SyncGuiStep.h"
#include "team/TeamController.h"

#include <QDateTime>
#include <QElapsedTimer>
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
    ++working_;
    PoolWork::run<Result>(pool_, this, stopAll_.get_token(), std::move(work),
                          [this, done = std::move(done)](std::optional<Result> value, std::exception_ptr error) {
                              --working_;
                              if (done)
                                  done(std::move(value), error);
                          });
}

namespace teamcontroller {

inline bool olderThan(const QDateTime& created, const QDateTime& now, int64_t seconds)
{
    // now >= created + seconds, in milliseconds so 299.9 s is still inside.
    return created.msecsTo(now) >= seconds * 1000;
}

} // namespace teamcontroller

} // namespace kol

#pragma once
// Blocking work run on a thread pool for a controller that lives on the GUI thread: the work gets
// the controller's stop token, and its value or its exception comes back on the controller's
// thread, where the controller's state may be touched.

#include "platform/Continuation.h"

#include <QObject>
#include <QThreadPool>
#include <QtConcurrent>
#include <exception>
#include <functional>
#include <optional>
#include <stop_token>

namespace kol::PoolWork {

template <typename Result>
void run(QThreadPool& pool, QObject* context, std::stop_token stop, std::function<Result(std::stop_token)> work,
         std::function<void(std::optional<Result>, std::exception_ptr)> then)
{
    struct Outcome {
        std::optional<Result> value;
        std::exception_ptr error;
    };
    QFuture<Outcome> outcome = QtConcurrent::run(&pool, [work = std::move(work), stop]() -> Outcome {
        Outcome out;
        try {
            out.value.emplace(work(stop));
        } catch (...) {
            out.error = std::current_exception();
        }
        return out;
    });
    continueOn(context, outcome, [then = std::move(then)](Outcome out) { then(std::move(out.value), out.error); });
}

} // namespace kol::PoolWork

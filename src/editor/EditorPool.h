#pragma once
// The editor's background work: file access and decoding of whole files run on one pool, and
// their value or exception comes back on the GUI thread.

#include "platform/Continuation.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <functional>
#include <optional>
#include <utility>

namespace kol::EditorPool {

QThreadPool& pool();

// Runs `work` on the pool; `done` gets its value, or its exception, on the GUI thread.
template <typename T, typename Work>
void run(Work work, std::function<void(std::optional<T>, std::exception_ptr)> done)
{
    using Outcome = std::pair<std::optional<T>, std::exception_ptr>;
    QFuture<Outcome> outcome = QtConcurrent::run(&pool(), [work = std::move(work)]() mutable -> Outcome {
        try {
            return {std::optional<T>(work()), nullptr};
        } catch (...) {
            return {std::nullopt, std::current_exception()};
        }
    });
    continueOn(QCoreApplication::instance(), outcome,
               [done = std::move(done)](Outcome result) { done(std::move(result.first), result.second); });
}

} // namespace kol::EditorPool

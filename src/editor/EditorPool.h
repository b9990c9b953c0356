#pragma once
// The editor's background work: file access and decoding of whole files run on one pool, and
// their value or exception comes back on the GUI thread.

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
    QtConcurrent::run(&pool(), [work = std::move(work)]() mutable -> std::pair<std::optional<T>, std::exception_ptr> {
        try {
            return {std::optional<T>(work()), nullptr};
        } catch (...) {
            return {std::nullopt, std::current_exception()};
        }
    }).then(QCoreApplication::instance(), [done = std::move(done)](std::pair<std::optional<T>, std::exception_ptr> result) {
        done(std::move(result.first), result.second);
    });
}

} // namespace kol::EditorPool

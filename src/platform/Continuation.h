#pragma once
// What runs on an object's thread once work on another thread has finished.
//
// Qt's own QFuture::then(context, …) reads the context from the thread that finished the work and
// posts to it there: when the context is destroyed on its own thread at that moment, the event can
// reach it after its destruction and the program crashes when the event is delivered or dropped.
// A future watcher owned by the context is told under the future's own lock, and taken off it in
// the watcher's destructor, so what is handed on here never reaches an object that has gone.

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPromise>
#include <QThread>

#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace kol {

namespace continuation_detail {

template <typename T, typename F>
constexpr bool takesFuture = std::is_invocable_v<F, QFuture<T>>;

template <typename T, typename F, bool = takesFuture<T, F>, bool = std::is_void_v<T>>
struct Result;
template <typename T, typename F, bool Void>
struct Result<T, F, true, Void> {
    using type = std::invoke_result_t<F, QFuture<T>>;
};
template <typename T, typename F>
struct Result<T, F, false, true> {
    using type = std::invoke_result_t<F>;
};
template <typename T, typename F>
struct Result<T, F, false, false> {
    using type = std::invoke_result_t<F, T>;
};

template <typename R, typename Call>
void settle(QPromise<R>& promise, Call&& call)
{
    if constexpr (std::is_void_v<R>)
        call();
    else
        promise.addResult(call());
}

} // namespace continuation_detail

// Runs `function` on `context`'s thread once `future` has finished, never inside this call, and
// not at all when `context` is destroyed first; the future returned is then cancelled.
// As with QFuture::then: a function taking the QFuture<T> runs however the work ended; one taking
// the value (or nothing, for QFuture<void>) runs only when the work succeeded, and the work's
// exception or cancellation passes on to the future returned. Called on another thread than
// `context`'s, the watch is set up on `context`'s thread, which must not destroy it meanwhile.
template <typename T, typename Function>
auto continueOn(QObject* context, const QFuture<T>& future, Function function)
    -> QFuture<typename continuation_detail::Result<T, Function>::type>
{
    using R = typename continuation_detail::Result<T, Function>::type;
    auto promise = std::make_shared<QPromise<R>>();
    QFuture<R> next = promise->future();
    promise->start();
    auto watch = [context, future, promise, function = std::move(function)]() mutable {
        auto* watcher = new QFutureWatcher<T>(context);
        QObject::connect(watcher, &QFutureWatcherBase::finished, watcher,
                         [watcher, promise, function = std::move(function)]() mutable {
                             watcher->deleteLater();
                             QFuture<T> done = watcher->future();
                             try {
                                 if constexpr (continuation_detail::takesFuture<T, Function>) {
                                     continuation_detail::settle(*promise, [&] { return function(done); });
                                 } else if (done.isCanceled()) {
                                     // A failed work is cancelled too: its exception, if any, is thrown here.
                                     done.waitForFinished();
                                     promise->future().cancel();
                                 } else if constexpr (std::is_void_v<T>) {
                                     done.waitForFinished();
                                     continuation_detail::settle(*promise, [&] { return function(); });
                                 } else {
                                     continuation_detail::settle(*promise, [&] { return function(done.result()); });
                                 }
                             } catch (...) {
                                 promise->setException(std::current_exception());
                             }
                             promise->finish();
                         });
        watcher->setFuture(future);
    };
    if (QThread::currentThread() == context->thread())
        watch();
    else
        QMetaObject::invokeMethod(context, std::move(watch), Qt::QueuedConnection);
    return next;
}

} // namespace kol

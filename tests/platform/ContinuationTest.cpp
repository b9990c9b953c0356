// What runs on an object's thread after work on a pool: its value, its failure and cancellation
// passed on, never inside the call, and nothing at all for an object destroyed meanwhile — even
// while the pool finishes the work at that very moment, where Qt's own continuation crashed.
#include "platform/Continuation.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

using namespace kol;

namespace {

template <typename T>
bool finishes(const QFuture<T>& future)
{
    return QTest::qWaitFor([&] { return future.isFinished(); }, 10000);
}

QFuture<int> failing()
{
    QPromise<int> promise;
    promise.start();
    promise.setException(std::make_exception_ptr(std::runtime_error("perdu")));
    promise.finish();
    return promise.future();
}

} // namespace

TEST(Continuation, TheValueComesBackOnTheObjectsThreadAfterTheCall)
{
    QObject context;
    bool ran = false;
    QFuture<int> ready = QtFuture::makeReadyFuture(20);
    QFuture<int> next = continueOn(&context, ready, [&](int value) {
        ran = true;
        EXPECT_EQ(QThread::currentThread(), context.thread());
        return value + 1;
    });
    EXPECT_FALSE(ran); // a finished future is not handed on inside the call
    ASSERT_TRUE(finishes(next));
    EXPECT_TRUE(ran);
    EXPECT_EQ(next.result(), 21);

    int count = 0;
    QFuture<void> chained = continueOn(&context, QtConcurrent::run([] {}), [&] { ++count; });
    ASSERT_TRUE(finishes(chained));
    EXPECT_EQ(count, 1);
}

TEST(Continuation, CalledFromAWorkerItStillRunsOnTheObjectsThread)
{
    QObject context;
    QThread* ranOn = nullptr;
    QFuture<QFuture<void>> asked = QtConcurrent::run([&] {
        return continueOn(&context, QtFuture::makeReadyFuture(), [&] { ranOn = QThread::currentThread(); });
    });
    ASSERT_TRUE(finishes(asked));
    const QFuture<void> next = asked.result();
    ASSERT_TRUE(finishes(next));
    EXPECT_EQ(ranOn, context.thread());
}

TEST(Continuation, AFailureOrACancellationPassesOnUnlessTheFunctionTakesTheFuture)
{
    QObject context;
    bool ran = false;
    QFuture<int> next = continueOn(&context, failing(), [&](int) {
        ran = true;
        return 0;
    });
    ASSERT_TRUE(finishes(next));
    EXPECT_FALSE(ran);
    EXPECT_THROW(next.waitForFinished(), std::runtime_error);

    QFuture<QString> seen = continueOn(&context, failing(), [](QFuture<int> done) {
        try {
            done.waitForFinished();
        } catch (const std::runtime_error& error) {
            return QString::fromUtf8(error.what());
        }
        return QString();
    });
    ASSERT_TRUE(finishes(seen));
    EXPECT_EQ(seen.result(), QStringLiteral("perdu"));

    QFuture<void> cancelled;
    {
        QPromise<void> abandoned;
        abandoned.start();
        cancelled = abandoned.future();
    } // a promise given up is cancelled
    QFuture<void> after = continueOn(&context, cancelled, [&] { ran = true; });
    ASSERT_TRUE(finishes(after));
    EXPECT_FALSE(ran);
    EXPECT_TRUE(after.isCanceled());
}

TEST(Continuation, AnObjectDestroyedWhileThePoolFinishesHearsNothing)
{
    // Work that ends at once, and its object destroyed on its own thread at that moment: with
    // Qt's then(context, …) this posted to destroyed objects and crashed within a few thousand
    // rounds.
    int heard = 0;
    QList<QFuture<void>> nexts;
    for (int round = 0; round < 20000; ++round) {
        auto* context = new QObject;
        for (int child = 0; child < 20; ++child)
            new QObject(context);
        nexts.append(continueOn(context, QtConcurrent::run([round] { return round; }), [&](int) { ++heard; }));
        delete context;
        if (round % 1000 == 0)
            QCoreApplication::processEvents();
    }
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(heard, 0);
    const auto cancelled = std::count_if(nexts.cbegin(), nexts.cend(), [](const QFuture<void>& next) { return next.isCanceled(); });
    EXPECT_EQ(cancelled, nexts.size());
}

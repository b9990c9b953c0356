// The transfer queue on a clock moved by hand: slots, immediate items, final states, the 4 s
// keep, speeds and the tick loop.
#include "files/TransferQueue.h"
#include "files/RemoteFileClient.h"
#include "files/SFTPError.h"
#include "platform/Cancelled.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

using namespace kol;
using Kind = SFTPTransfer::Kind;
using Phase = SFTPTransfer::State::Phase;

namespace {

// Polls each millisecond with no deadline of its own. The condition runs on the calling thread
// while pool threads work, so what it reads must allow that, as the atomic Gate::started does.
void waitUntil(const std::function<bool()>& condition)
{
    while (!condition())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Works that block until the test lets them go (or their item is cancelled, when they listen).
struct Gate {
    std::mutex lock;
    std::condition_variable_any open;
    bool released = false;
    std::atomic<int> started{0};

    // The returned work captures this gate, so the gate must outlive an item that is still running
    // it. The count goes up before the lock is taken, which lets a test see that a work has begun
    // while it is still blocked. With listens false a stop request is ignored and release() alone
    // ends the wait.
    TransferItem::Work work(bool listens = true)
    {
        return [this, listens](TransferItem&, std::stop_token stop) {
            ++started;
            std::unique_lock guard(lock);
            if (listens) {
                // This wait ends on a release or on a stop request. The check after it tells the
                // two apart, so a stopped work does not return as if it had completed.
                open.wait(guard, stop, [&] { return released; });
                Cancelled::check(stop);
            } else {
                open.wait(guard, [&] { return released; });
            }
        };
    }
    // The flag stays true, so a work that starts after the release passes straight through. It is
    // set under the lock so that a waiter between testing the flag and going to sleep cannot miss
    // the notification.
    void release()
    {
        {
            std::lock_guard guard(lock);
            released = true;
        }
        open.notify_all();
    }
};

// Milliseconds that move when a test changes them. The clock captures this object, so tests
// declare it before the queue that reads it, and it is destroyed after that queue.
struct ManualTime {
    std::atomic<int64_t> now{1000};
    std::function<int64_t()> clock() { return [this] { return now.load(); }; }
};

std::shared_ptr<TransferItem> item(Kind kind, TransferItem::Work work, bool immediate = false)
{
    return std::make_shared<TransferItem>(kind, QStringLiteral("t"), immediate, std::move(work));
}

Phase phaseOf(const std::shared_ptr<TransferItem>& item) { return item->state().phase; }

} // namespace

TEST(TransferQueueTest, SlotsAndImmediateItems)
{
    ManualTime time;
    TransferQueue queue(4, time.clock(), false);
    std::vector<std::unique_ptr<Gate>> gates;
    std::vector<std::shared_ptr<TransferItem>> uploads;
    for (int i = 0; i < 6; ++i) {
        gates.push_back(std::make_unique<Gate>());
        uploads.push_back(item(Kind::upload, gates.back()->work()));
        queue.enqueue(uploads.back());
    }
    // Once the fourth work has begun, the four slots are taken, so the last two uploads can be
    // checked as queued without a race.
    waitUntil([&] { return gates[3]->started == 1; });
    EXPECT_EQ(queue.running(), 4);
    EXPECT_EQ(phaseOf(uploads[4]), Phase::queued);
    EXPECT_EQ(phaseOf(uploads[5]), Phase::queued);

    // A quick operation starts beside them without a slot.
    Gate quick;
    auto deletion = item(Kind::deletion, quick.work(), true);
    queue.enqueue(deletion);
    waitUntil([&] { return quick.started == 1; });
    // The count covers held slots, not items under way: five items are active here and it still
    // says 4.
    EXPECT_EQ(queue.running(), 4);
    quick.release();
    // completion() waits for the final state and returns it, so no polling is needed before the
    // comparison.
    EXPECT_EQ(deletion->completion(), SFTPTransfer::State::done());

    // An upload ends: the fifth starts, the sixth still waits.
    gates[0]->release();
    EXPECT_EQ(uploads[0]->completion(), SFTPTransfer::State::done());
    waitUntil([&] { return gates[4]->started == 1; });
    EXPECT_EQ(phaseOf(uploads[5]), Phase::queued);
    EXPECT_EQ(queue.running(), 4);
    // Gates 1 to 5 are never released. The running works listen to the stop and the sixth upload
    // is still queued, so each completion() below can return.
    queue.cancelAll();
    for (const auto& upload : uploads)
        EXPECT_TRUE(upload->completion().isFinal());
    EXPECT_EQ(queue.running(), 0);
}

TEST(TransferQueueTest, OneSlotRunsStrictlyOneItemAtATime)
{
    ManualTime time;
    TransferQueue queue(1, time.clock(), false);
    Gate download, rename;
    auto first = item(Kind::download, download.work());
    auto quick = item(Kind::other, rename.work(), true);
    queue.enqueue(first);
    queue.enqueue(quick);
    waitUntil([&] { return download.started == 1; });
    // That something does not start cannot be waited for, so the queue gets 20 ms in which a
    // wrongly started item would show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(phaseOf(quick), Phase::queued);
    download.release();
    waitUntil([&] { return rename.started == 1; });
    EXPECT_EQ(queue.running(), 1) << "the immediate item holds the one slot";
    rename.release();
    EXPECT_EQ(quick->completion(), SFTPTransfer::State::done());
    EXPECT_EQ(queue.running(), 0);

    // Raising the slots starts waiting items at once.
    Gate a, b;
    auto one = item(Kind::upload, a.work());
    auto two = item(Kind::upload, b.work());
    queue.enqueue(one);
    queue.enqueue(two);
    waitUntil([&] { return a.started == 1; });
    EXPECT_EQ(phaseOf(two), Phase::queued);
    // Both gates are still closed, so no slot comes free; the higher limit alone can start the
    // second upload.
    queue.setMaxConcurrent(2);
    waitUntil([&] { return b.started == 1; });
    a.release();
    b.release();
    // Both works must have ended before the gates they point to go out of scope, which happens
    // before the queue is destroyed.
    one->completion();
    two->completion();
}

TEST(TransferQueueTest, CancelledQueuedItemEndsAtOnceAndGoesAfterFourSeconds)
{
    ManualTime time;
    TransferQueue queue(1, time.clock(), false);
    // Shared with the callback, which a pool thread may still be running as the test ends.
    auto changes = std::make_shared<std::atomic<int>>(0);
    queue.setOnChange([changes] { ++*changes; });
    Gate busy;
    // Both items share one gate, but with one slot only the first gets in, so a count of 1 means
    // that this one is running.
    auto running = item(Kind::upload, busy.work());
    auto waiting = item(Kind::upload, busy.work());
    queue.enqueue(running);
    queue.enqueue(waiting);
    waitUntil([&] { return busy.started == 1; });
    const int before = *changes;
    // The clock is moved before the cancel because the keep is measured from the moment the item
    // becomes final, here 5000.
    time.now = 5000;
    EXPECT_TRUE(queue.cancel(waiting->id()));
    EXPECT_EQ(waiting->state(), SFTPTransfer::State::cancelled());
    // The callback has been called by the time cancel() returns, so the count can be compared
    // without waiting.
    EXPECT_GT(*changes, before);
    EXPECT_FALSE(queue.cancel(waiting->id())) << "already final";
    EXPECT_FALSE(queue.cancel(QUuid::createUuid()));
    EXPECT_FALSE(queue.dismiss(running->id())) << "still running";
    EXPECT_FALSE(queue.dismiss(QUuid::createUuid()));

    // At 8999 the cancelled item is 3999 ms old and still listed; at 9000 it is exactly 4000 ms
    // old and goes. The running item has no such age and stays through both ticks.
    time.now = 5000 + 3999;
    queue.tick();
    EXPECT_EQ(queue.snapshot().size(), 2u);
    time.now = 5000 + 4000;
    queue.tick();
    ASSERT_EQ(queue.snapshot().size(), 1u);
    EXPECT_EQ(queue.snapshot().front().id, running->id());
    // The shared gate was never released, so the cancel is what lets the running work end; waiting
    // for it keeps the gate alive until then.
    queue.cancelAll();
    running->completion();
}

TEST(TransferQueueTest, FinalStates)
{
    // The way the body ends decides the state, not the cancel alone. A normal return is done even
    // after a cancel, and a Cancelled gives cancelled. Another error gives failed without a
    // cancel, and cancelled with one. The last field tells whether exception() must still hold an
    // error afterwards.
    struct Case {
        const char* what;
        bool cancel;
        std::function<void(std::stop_token)> body;
        SFTPTransfer::State expected;
        bool errorKept;
    } cases[] = {
        {"succeeds", false, [](std::stop_token) {}, SFTPTransfer::State::done(), false},
        {"ignores the cancel and completes", true,
         [](std::stop_token stop) { waitUntil([&] { return stop.stop_requested(); }); }, SFTPTransfer::State::done(), false},
        {"throws the cancellation", true,
         [](std::stop_token stop) {
             waitUntil([&] { return stop.stop_requested(); });
             throw Cancelled();
         },
         SFTPTransfer::State::cancelled(), false},
        {"fails after the cancel", true,
         [](std::stop_token stop) {
             waitUntil([&] { return stop.stop_requested(); });
             // The state says cancelled because the user asked for it, yet the error itself stays
             // readable through exception().
             throw SFTPError::closed(QString());
         },
         SFTPTransfer::State::cancelled(), true},
        {"was cancelled once its file had gone", true,
         [](std::stop_token stop) {
             waitUntil([&] { return stop.stop_requested(); });
             // This exception reports that the file had already gone through, so the item ends as
             // done with a text of its own rather than as cancelled.
             throw SentBeforeCancel(true);
         },
         SFTPTransfer::State::doneDespiteCancel(QStringLiteral("Déjà envoyé : le fichier a été remplacé")), false},
        {"fails", false, [](std::stop_token) { throw SFTPError::status(3, QString(), QStringLiteral("/etc/x")); },
         SFTPTransfer::State::failed(QStringLiteral("/etc/x : permission refusée")), true},
    };
    for (const Case& c : cases) {
        ManualTime time;
        TransferQueue queue(2, time.clock(), false);
        std::atomic<bool> started{false};
        auto it = item(Kind::download, [&](TransferItem&, std::stop_token stop) {
            started = true;
            c.body(stop);
        });
        queue.enqueue(it);
        if (c.cancel) {
            // A queued item that is cancelled ends without running its work, so the body must have
            // begun for the row to test anything.
            waitUntil([&] { return started.load(); });
            EXPECT_TRUE(queue.cancel(it->id())) << c.what;
        }
        // Waiting here also protects the work, which refers to the row and the started flag by
        // reference.
        EXPECT_EQ(it->completion(), c.expected) << c.what;
        EXPECT_EQ(bool(it->exception()), c.errorKept) << c.what;
    }
}

TEST(TransferQueueTest, CountersAndTotals)
{
    ManualTime time;
    TransferQueue queue(2, time.clock(), false);
    Gate gate;
    auto it = item(Kind::upload, gate.work());
    it->filesPlanned(3, 300);
    // A negative count is ignored: the file total checked below is 3, not -2, and the byte total
    // stays 300.
    it->filesPlanned(-5, 0);
    it->addDone(100);
    it->fileFinished();
    queue.enqueue(it);
    waitUntil([&] { return gate.started == 1; });
    gate.release();
    EXPECT_EQ(it->completion(), SFTPTransfer::State::done());
    // A done item keeps what its work reported: files planned but never brought are not shown
    // as arrived.
    const SFTPTransfer done = it->snapshot();
    EXPECT_EQ(done.done, 100u);
    EXPECT_EQ(done.total, std::optional<uint64_t>(300));
    EXPECT_EQ(done.filesDone, 1);
    EXPECT_EQ(done.filesTotal, 3);

    TransferItem announced(Kind::download, QStringLiteral("t"), false, {});
    announced.announceTotal(1000);
    announced.filesPlanned(2, 500);
    EXPECT_EQ(announced.total(), 1000u) << "planning adds files, not bytes, once the total is announced";
    EXPECT_EQ(announced.filesTotal(), 2);

    TransferItem huge(Kind::download, QStringLiteral("t"), false, {});
    // Sums stop at the maximum instead of wrapping: UINT64_MAX - 1 plus 10 would otherwise come
    // out as 8, and UINT64_MAX plus 5 as 4.
    huge.filesPlanned(1, UINT64_MAX - 1);
    huge.filesPlanned(1, 10);
    huge.addDone(UINT64_MAX);
    huge.addDone(5);
    EXPECT_EQ(huge.total(), UINT64_MAX);
    EXPECT_EQ(huge.done(), UINT64_MAX);

    TransferItem unknown(Kind::download, QStringLiteral("t"), false, {});
    EXPECT_EQ(unknown.snapshot().total, std::nullopt);
    unknown.filesPlanned(0, 0);
    EXPECT_EQ(unknown.snapshot().total, std::optional<uint64_t>(0)) << "a planned total of 0 is a known 0";
}

TEST(TransferQueueTest, SpeedAndRemainingTime)
{
    ManualTime time;
    TransferQueue queue(2, time.clock(), false);
    Gate gate;
    auto it = item(Kind::download, gate.work());
    it->announceTotal(1000000);
    queue.enqueue(it);
    waitUntil([&] { return gate.started == 1; });
    // This tick takes the first sample, 0 bytes at time 1000, from which the later speeds are
    // measured.
    queue.tick();
    EXPECT_EQ(it->snapshot().bytesPerSecond, 0) << "one sample gives no speed";
    EXPECT_EQ(it->snapshot().remaining, std::nullopt);
    // 200000 bytes in 1000 ms make 200000 bytes per second, and the 800000 bytes left then need 4
    // s.
    time.now += 1000;
    it->addDone(200000);
    queue.tick();
    EXPECT_DOUBLE_EQ(it->snapshot().bytesPerSecond, 200000);
    EXPECT_DOUBLE_EQ(*it->snapshot().remaining, 4);
    time.now += 300;
    it->addDone(300000);
    queue.tick();
    EXPECT_DOUBLE_EQ(it->snapshot().bytesPerSecond, 500000.0 / 1.3) << "a span of 1.3 s from the oldest sample";
    gate.release();
    it->completion();
    EXPECT_EQ(it->snapshot().bytesPerSecond, 0) << "only running items show a speed";

    // Samples are a byte count, then a time in milliseconds. At 6100 the window may start no later
    // than 2100, so it starts at the sample of 2000; both ends hold 3000 bytes and the speed is 0.
    TransferSpeed speed;
    speed.sample(0, 0);
    speed.sample(1000, 1000);
    EXPECT_DOUBLE_EQ(speed.bytesPerSecond(), 1000);
    speed.sample(5000, 500); // older than the newest: ignored
    EXPECT_DOUBLE_EQ(speed.bytesPerSecond(), 1000);
    speed.sample(3000, 2000);
    speed.sample(3000, 4500);
    speed.sample(3000, 6100); // the window starts at the newest sample at least 4 s old
    EXPECT_DOUBLE_EQ(speed.bytesPerSecond(), 0);

    // A very slow transfer: the remaining time is capped at 99 hours; below 1 byte/s, none.
    TransferQueue slowQueue(2, time.clock(), false);
    Gate slowGate;
    auto slow = item(Kind::upload, slowGate.work());
    slow->announceTotal(UINT64_MAX);
    slowQueue.enqueue(slow);
    waitUntil([&] { return slowGate.started == 1; });
    slowQueue.tick();
    // 2 bytes in one second give 2 bytes per second, and the huge total would take far longer than
    // the cap of 99 × 3600 = 356400 s.
    time.now += 1000;
    slow->addDone(2);
    slowQueue.tick();
    EXPECT_DOUBLE_EQ(*slow->snapshot().remaining, 356400);
    // No bytes arrive during these two steps, so the window ends up with 2 bytes at both its ends
    // and the speed falls to 0.
    time.now += 4000;
    slowQueue.tick();
    time.now += 4000;
    slowQueue.tick();
    EXPECT_LT(slow->snapshot().bytesPerSecond, 1);
    EXPECT_EQ(slow->snapshot().remaining, std::nullopt);
    slowGate.release();
    slow->completion();
}

TEST(TransferQueueTest, TickLoopEndsWithOnlyFailedItemsAndRestarts)
{
    // This queue runs on its own clock and tick loop, so the test never calls tick() and waits for
    // the effects instead.
    TransferQueue queue(2);
    // With a keep of 0 a done item can leave at the next tick, which spares the test a wait of
    // four seconds.
    queue.setKeepFinished(0);
    auto failing = item(Kind::upload, [](TransferItem&, std::stop_token) { throw SFTPError::closed(QString()); });
    queue.enqueue(failing);
    EXPECT_EQ(failing->completion().phase, Phase::failed);
    waitUntil([&] { return !queue.ticking(); });
    EXPECT_EQ(queue.snapshot().size(), 1u) << "failed items stay until dismissed";

    Gate gate;
    auto next = item(Kind::upload, gate.work());
    queue.enqueue(next);
    // The loop is already running when enqueue() returns, and the closed gate keeps an active item
    // in the list, so it cannot have ended again before this check.
    EXPECT_TRUE(queue.ticking());
    gate.release();
    next->completion();
    waitUntil([&] { return queue.snapshot().size() == 1; }); // the done one is gone after its keep
    waitUntil([&] { return !queue.ticking(); });
    EXPECT_TRUE(queue.dismiss(failing->id()));
    EXPECT_TRUE(queue.snapshot().empty());
}

// The connection under the queue goes: every active item fails with the reason, whether it was
// waiting, running and stopped, or running and ends by itself on the dead connection; none leaves
// the list as a done or cancelled one would. The user's own cancel stays a cancel.
TEST(TransferQueueTest, ItemsCutByTheConnectionFailWithTheReasonAndStay)
{
    ManualTime time;
    TransferQueue queue(1, time.clock(), false);
    Gate listening, deaf, cancelled;
    const auto running = item(Kind::upload, listening.work());
    // This work would ignore a stop and its gate is never released, so the item can reach a final
    // state only if it is never started.
    const auto waiting = item(Kind::download, deaf.work(false));
    queue.enqueue(running);
    queue.enqueue(waiting);
    waitUntil([&] { return listening.started == 1; });
    ASSERT_EQ(phaseOf(waiting), Phase::queued);

    const QString reason = QStringLiteral("Transfert interrompu par la perte de la connexion : x");
    queue.failActive(reason);
    EXPECT_EQ(waiting->completion(), SFTPTransfer::State::failed(reason));
    // The work ends through the same stop as a user's cancel would cause, but the reason given to
    // failActive() turns the outcome into a failure.
    EXPECT_EQ(running->completion(), SFTPTransfer::State::failed(reason));
    // The slot freed by the running item must not have gone to the waiting one.
    EXPECT_EQ(deaf.started, 0);

    // The queue still accepts and runs items after failActive().
    const auto byUser = item(Kind::upload, cancelled.work());
    queue.enqueue(byUser);
    waitUntil([&] { return cancelled.started == 1; });
    queue.cancel(byUser->id());
    EXPECT_EQ(byUser->completion(), SFTPTransfer::State::cancelled());

    // Ten seconds is well past the keep, so the cancelled item goes while the two failed ones
    // stay, in the order they were queued.
    time.now += 10000;
    queue.tick();
    const std::vector<SFTPTransfer> left = queue.snapshot();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].id, running->id());
    EXPECT_EQ(left[1].id, waiting->id());
}

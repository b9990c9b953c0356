/*
 * Runs ByteBudget through scripted scenarios with real threads and checks who is served, who waits
 * and what is left after each step. A test fills a table of scenarios and hands them to run, which
 * starts one thread per acquire and performs releases and cancels itself. The threads share the
 * budget and report through an atomic letter of their own. A step begins only after the previous
 * one has settled or timed out, which makes the queue order predictable.
 */
#include "files/ByteBudget.h"
#include "platform/Cancelled.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace kol;

namespace {

// One scripted run: callers 'a', 'b', … acquire on threads of their own; after each step the
// callers' states ("w" waiting, "g" granted, "c" cancelled, in label order), the queue length and
// the units available are checked.
struct Step {
    enum Kind { Acquire, AcquireCancelled, Release, Cancel } kind;
    // Units for an acquire or a release, but for Cancel the index of the caller to stop, 0 being
    // 'a'.
    int64_t amount = 0;
    const char* states = "";
    // This and available are totals expected after the step, not changes made by it.
    size_t waiting = 0;
    int64_t available = 0;
};

struct Scenario {
    const char* name;
    int64_t capacity;
    int64_t heldAtStart;
    std::vector<Step> steps;
};

// Kept behind a unique_ptr because its thread holds a plain pointer to it: the vector may move its
// elements as it grows, and the Caller must stay where it is.
struct Caller {
    std::stop_source stop;
    // Starts as 'w', so a caller reads as waiting even before its thread has reached acquire.
    std::atomic<char> state{'w'};
    std::thread thread;
};

std::string statesOf(const std::vector<std::unique_ptr<Caller>>& callers)
{
    std::string s;
    for (const auto& c : callers)
        s += c->state.load();
    return s;
}

void run(const Scenario& scenario)
{
    SCOPED_TRACE(scenario.name);
    ByteBudget budget(scenario.capacity);
    // Taken on this thread before any caller exists. It cannot block, as nothing is held yet and a
    // request above the capacity is cut down to it.
    budget.acquire(scenario.heldAtStart);
    std::vector<std::unique_ptr<Caller>> callers;
    int stepIndex = 0;
    for (const auto& step : scenario.steps) {
        SCOPED_TRACE(stepIndex++);
        switch (step.kind) {
        case Step::Acquire:
        case Step::AcquireCancelled: {
            auto caller = std::make_unique<Caller>();
            // The stop is requested before the thread starts, so acquire meets a token that is
            // already stopped.
            if (step.kind == Step::AcquireCancelled)
                caller->stop.request_stop();
            Caller* c = caller.get();
            const int64_t amount = step.amount;
            // The budget is captured by reference and the caller by pointer; both outlive the
            // thread, which is joined at the end of run.
            c->thread = std::thread([&budget, c, amount] {
                try {
                    budget.acquire(amount, c->stop.get_token());
                    c->state = 'g';
                } catch (const Cancelled&) {
                    c->state = 'c';
                }
            });
            callers.push_back(std::move(caller));
            break;
        }
        case Step::Release:
            budget.release(step.amount);
            break;
        case Step::Cancel:
            callers.at(size_t(step.amount))->stop.request_stop();
            break;
        }
        // Wait for the threads to settle into the expected state; give up (and fail) after 10 s.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The letters alone are not enough, since 'w' is true before the thread has queued.
        // Waiting for the queue length as well fixes each caller's place before the next one
        // starts.
        while ((statesOf(callers) != step.states || budget.waitingCount() != step.waiting)
               && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(statesOf(callers), step.states);
        EXPECT_EQ(budget.waitingCount(), step.waiting);
        EXPECT_EQ(budget.available(), step.available);
    }
    // Some scripts end with callers still waiting, and a failed step can leave others. Without
    // this stop, the join below would never return.
    for (size_t i = 0; i < callers.size(); ++i)
        if (callers[i]->state == 'w')
            callers[i]->stop.request_stop();
    for (auto& c : callers)
        c->thread.join();
}

using K = Step::Kind;

} // namespace

TEST(ByteBudget, Clamping)
{
    // In the second scenario 2 units are free, yet the request for 0 queues behind the one for 5;
    // releasing 3 frees 5, and both pass. In the last, 11 counts as 10: it waits with 9 free,
    // passes at 10, and its release of 11 gives back 10.
    const Scenario scenarios[] = {
        {"zero passes at once when nobody waits", 10, 10, {{K::Acquire, 0, "g", 0, 0}}},
        {"zero waits its turn behind others", 10, 8,
         {{K::Acquire, 5, "w", 1, 2}, {K::Acquire, 0, "ww", 2, 2}, {K::Release, 3, "gg", 0, 0}}},
        {"a negative amount is zero", 10, 10, {{K::Acquire, -4, "g", 0, 0}, {K::Release, -4, "g", 0, 0}}},
        {"more than the capacity waits for all of it", 10, 1,
         {{K::Acquire, 11, "w", 1, 9}, {K::Release, 1, "g", 0, 0}, {K::Release, 11, "g", 0, 10}}},
    };
    for (const auto& s : scenarios)
        run(s);
}

TEST(ByteBudget, FirstInFirstOutWithHeadOfLineBlocking)
{
    // In the second scenario the request for 2 would fit in the 2 free units but stays behind the
    // one for 5. In the third, releasing 8 serves two requests of 4 at once and leaves the third
    // waiting.
    const Scenario scenarios[] = {
        {"served in order", 10, 8,
         {{K::Acquire, 5, "w", 1, 2}, {K::Acquire, 1, "ww", 2, 2}, {K::Release, 3, "gw", 1, 0}, {K::Release, 1, "gg", 0, 0}}},
        {"a small request does not overtake", 10, 8, {{K::Acquire, 5, "w", 1, 2}, {K::Acquire, 2, "ww", 2, 2}}},
        {"the queue drains as units come back", 10, 10,
         {{K::Acquire, 4, "w", 1, 0}, {K::Acquire, 4, "ww", 2, 0}, {K::Acquire, 4, "www", 3, 0},
          {K::Release, 8, "ggw", 1, 0}, {K::Release, 4, "ggg", 0, 0}}},
    };
    for (const auto& s : scenarios)
        run(s);
}

TEST(ByteBudget, Cancellation)
{
    // Cancelling the head must wake the queue by itself: once the request for 5 is gone, the 2
    // free units go to the next caller with no release at all.
    const Scenario scenarios[] = {
        {"cancelling the head lets the next through", 10, 8,
         {{K::Acquire, 5, "w", 1, 2}, {K::Acquire, 2, "ww", 2, 2}, {K::Cancel, 0, "cg", 0, 0}}},
        {"cancelling one behind leaves the head waiting", 10, 8,
         {{K::Acquire, 5, "w", 1, 2}, {K::Acquire, 2, "ww", 2, 2}, {K::Cancel, 1, "wc", 1, 2}, {K::Release, 3, "gc", 0, 0}}},
        {"a caller cancelled beforehand never queues", 10, 0, {{K::AcquireCancelled, 1, "c", 0, 10}}},
        {"a caller cancelled beforehand fails even when units are free", 10, 10,
         {{K::Acquire, 1, "w", 1, 0}, {K::AcquireCancelled, 1, "wc", 1, 0}, {K::Release, 1, "gc", 0, 0}}},
    };
    for (const auto& s : scenarios)
        run(s);
}

TEST(ByteBudget, ReleaseNeverRaisesAboveCapacity)
{
    // With 3 of 10 held, 7 are free; releasing 5 would make 12 and stops at 10.
    const Scenario scenarios[] = {
        {"release beyond what was taken", 10, 3, {{K::Release, 5, "", 0, 10}, {K::Release, 100, "", 0, 10}}},
        {"releasing everything twice", 10, 10, {{K::Release, 10, "", 0, 10}, {K::Release, 10, "", 0, 10}}},
    };
    for (const auto& s : scenarios)
        run(s);
}

TEST(ByteBudget, PeakUseIsTheHighestHeld)
{
    ByteBudget budget(10);
    budget.acquire(4);
    budget.acquire(3);
    budget.release(7);
    budget.acquire(2);
    // Use goes 4, 7, 0, 2: the peak stays at 7 after the release, and the later acquire does not
    // add to it.
    EXPECT_EQ(budget.peakUse(), 7);
    EXPECT_EQ(budget.available(), 8);
}

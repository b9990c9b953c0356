/*
 * Reads the shell's current directory in the background and reports it through hooks. wake() arms
 * a single timer, the timer leads to readOnce(), which runs the read on a thread pool, and
 * answered() takes the result and decides whether to arm the timer again. Each scheduling raises a
 * ticket, and an answer carrying an older ticket is dropped.
 */
#include "files/ShellDirectoryFollower.h"

#include "platform/Continuation.h"

#include <QFuture>
#include <QPromise>
#include <QThreadPool>

namespace kol {

namespace {

QThreadPool& readPool()
{
    // Shared by all followers, with reads beyond eight waiting in the queue. The pool is never
    // deleted, because its destructor would wait for running reads at exit.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(8);
        return p;
    }();
    return *pool;
}

} // namespace

ShellDirectoryFollower::ShellDirectoryFollower(Hooks hooks, const Clock* clock, QObject* parent)
    : QObject(parent), hooks_(std::move(hooks)), clock_(clock)
{
    // A fixed stand-by position lets readOnce() pass the hook on untested. The isEnabled,
    // hasAnnouncedDirectory and reader hooks have no such fallback and must be set.
    if (!hooks_.position)
        hooks_.position = [] { return std::optional<ShellPosition>(ShellPosition{0, 1}); };
    pending_.setSingleShot(true);
    connect(&pending_, &QTimer::timeout, this, [this] { readOnce(pendingSpaced_); });
}

// Resetting the count brings back the faster busy pace. A pause set after repeated unknown answers
// stays in force.
void ShellDirectoryFollower::wake(int delayMs)
{
    busyReads_ = 0;
    schedule(delayMs);
}

std::optional<int> ShellDirectoryFollower::pendingDelay() const
{
    return pending_.isActive() ? std::optional<int>(pending_.interval()) : std::nullopt;
}

void ShellDirectoryFollower::firePending()
{
    if (!pending_.isActive())
        return;
    // Stopped first, because readOnce() may arm the timer again and that new delay must survive.
    pending_.stop();
    readOnce(pendingSpaced_);
}

// Restarting the timer replaces any earlier delay, and the new ticket makes a read still under way
// obsolete.
void ShellDirectoryFollower::schedule(int delayMs, bool spaced)
{
    ++ticket_;
    pendingSpaced_ = spaced;
    pending_.start(std::max(0, delayMs));
}

void ShellDirectoryFollower::readOnce(bool spaced)
{
    if (!hooks_.isEnabled() || hooks_.hasAnnouncedDirectory())
        return;
    std::shared_ptr<ProcReader> reader = hooks_.reader();
    if (!reader)
        return;
    const int64_t now = clock_->monotonicMs();
    // Nothing is scheduled for the end of the pause; reading resumes with a later wake.
    if (pausedUntil_ && now < *pausedUntil_)
        return;
    // A read 300 ms ago leads to a wait of spacingMs - 300. The spaced flag then skips this test,
    // so a timer firing slightly early does not postpone the read again.
    if (!spaced && lastRead_ && now - *lastRead_ < spacingMs) {
        // Too soon after the last read: wait for the rest of the spacing, then look again.
        schedule(int(spacingMs - (now - *lastRead_)), true);
        return;
    }
    lastRead_ = now;
    ++readCount_;
    ++reading_;
    const uint64_t ticket = ticket_;
    auto promise = std::make_shared<QPromise<ShellDirectoryResult>>();
    QFuture<ShellDirectoryResult> future = promise->future();
    promise->start();
    // Handed on through the event loop even when the read has already ended, so a wake that comes
    // before then can still drop it.
    continueOn(this, future, [this, ticket](QFuture<ShellDirectoryResult> done) {
        std::optional<ShellDirectoryResult> result;
        try {
            result = done.result();
        } catch (...) {
            // A failed read (the connection dropped): nothing reported, nothing retried.
        }
        answered(ticket, result);
    });
    // The job captures copies instead of this, so it never touches the follower's members from the
    // pool thread.
    auto tracker = tracker_;
    auto position = hooks_.position;
    readPool().start([promise, tracker, reader, position] {
        try {
            promise->addResult(tracker->read(*reader, position));
        } catch (...) {
            promise->setException(std::current_exception());
        }
        // Needed after success and failure alike; without it the future would not complete and
        // reading_ would stay raised.
        promise->finish();
    });
}

void ShellDirectoryFollower::answered(uint64_t ticket, std::optional<ShellDirectoryResult> result)
{
    // Counted down before the ticket test, so dropped and failed reads are also accounted for.
    --reading_;
    if (ticket != ticket_ || !result)
        return;
    lastResult_ = result;
    switch (result->status) {
    case ShellDirectoryStatus::found:
        unknownInARow_ = 0;
        if (hooks_.onFound)
            hooks_.onFound(*result->directory, result->atPrompt);
        // At the prompt, polling ends until the next wake. Otherwise the first busyFastReads reads
        // are followed by busyMs and later ones by busySlowMs.
        if (!result->atPrompt) {
            ++busyReads_;
            schedule(busyReads_ > busyFastReads ? busySlowMs : busyMs);
        }
        break;
    case ShellDirectoryStatus::notLinux:
        if (hooks_.onNotLinux)
            hooks_.onNotLinux();
        break;
    case ShellDirectoryStatus::unknown:
        // Counts consecutive unknown answers only, as a found directory resets it. Clearing it
        // here allows a full series again after the pause.
        if (++unknownInARow_ >= unknownLimit) {
            unknownInARow_ = 0;
            pausedUntil_ = clock_->monotonicMs() + pauseMs;
        } else {
            schedule(unknownMs);
        }
        break;
    }
}

} // namespace kol

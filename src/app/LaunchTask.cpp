#include "app/LaunchTask.h"

#include "platform/Continuation.h"

namespace kol {

void LaunchTask::append(const QString& name, Step step)
{
    steps_.emplace_back(name, std::move(step));
}

void LaunchTask::start()
{
    if (running_)
        return;
    running_ = true;
    runFrom(0);
}

void LaunchTask::runFrom(size_t index)
{
    if (index >= steps_.size()) {
        finished_ = true;
        Q_EMIT finished();
        return;
    }
    started_ << steps_[index].first;
    QFuture<void> done = steps_[index].second();
    // The next step starts on the GUI thread once this one has ended, failed or been cancelled.
    continueOn(this, done, [this, index](const QFuture<void>&) { runFrom(index + 1); });
}

} // namespace kol

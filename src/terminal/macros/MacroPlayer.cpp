#include "terminal/macros/MacroPlayer.h"

namespace kol {

MacroPlayer::MacroPlayer(QObject* parent)
    : QObject(parent)
{
    pause_.setSingleShot(true);
    pause_.setTimerType(Qt::PreciseTimer);
    connect(&pause_, &QTimer::timeout, this, [this] { runSteps(run_); });
}

void MacroPlayer::play(const Macro& macro, const MacroTarget& target)
{
    stop();
    if (!target.owner || !target.isRunning || !target.isRunning())
        return;
    target_ = target;
    playing_ = macro;
    next_ = 0;
    active_ = true;
    const quint64 run = ++run_;
    Q_EMIT playingChanged();
    // The steps start once the caller has returned, as a background task would.
    QMetaObject::invokeMethod(this, [this, run] { runSteps(run); }, Qt::QueuedConnection);
}

void MacroPlayer::stop()
{
    pause_.stop();
    ++run_; // whatever was scheduled for the previous run now does nothing
    target_ = {};
    const bool wasPlaying = playing_.has_value();
    active_ = false;
    playing_.reset();
    if (wasPlaying)
        Q_EMIT playingChanged();
}

void MacroPlayer::runSteps(quint64 run)
{
    if (run != run_ || !active_ || !playing_)
        return;
    while (next_ < playing_->steps.size()) {
        if (!target_.owner || !target_.isRunning()) {
            finish(run);
            return;
        }
        const MacroStep& step = playing_->steps.at(next_++);
        if (step.kind == MacroStep::Kind::sleep) {
            if (step.milliseconds > 0) {
                pause_.start(int(std::min<qint64>(step.milliseconds, std::numeric_limits<int>::max())));
                return;
            }
            continue;
        }
        target_.write(step.text.toUtf8());
        if (run != run_)
            return; // the write led to a stop or a new run
    }
    finish(run);
}

void MacroPlayer::finish(quint64 run)
{
    if (run != run_)
        return;
    active_ = false;
    target_ = {};
    if (playing_) {
        playing_.reset();
        Q_EMIT playingChanged();
    }
}

} // namespace kol

/*
 * Maps a time in seconds to the values of one drawn frame, computed afresh on each call from start
 * times set by the reduce-motion flag. The one thing that changes later is the click time, which
 * moves the fade, and the finish with it, and nothing else.
 */
#include "ui/onboarding/SplashTimeline.h"

#include "ui/onboarding/Motion.h"

#include <algorithm>

namespace kol {

SplashTimeline::SplashTimeline(bool reduceMotion) : reduced_(reduceMotion) {}

double SplashTimeline::drawSeconds() const { return reduced_ ? 0.4 : 1.7; }
double SplashTimeline::nameAt() const { return reduced_ ? 0.2 : 1.15; }
double SplashTimeline::badgeAt() const { return drawSeconds(); }
double SplashTimeline::fadeAt() const { return reduced_ ? 0.9 : 2.7; }

void SplashTimeline::click(double seconds)
{
    // Once the fade has started a click is dropped: after one at 1.0 s, another at 1.5 s leaves
    // the fade at 1.0 s.
    if (seconds >= fadeStart())
        return;
    clickedAt_ = std::max(0.0, seconds);
}

double SplashTimeline::fadeStart() const
{
    return clickedAt_ ? std::min(*clickedAt_, fadeAt()) : fadeAt();
}

SplashTimeline::Frame SplashTimeline::frame(double t) const
{
    static const QEasingCurve inOut = Motion::easeInOut();
    static const QEasingCurve out = Motion::easeOut();
    static const Motion::SpringCurve badge = Motion::badgeSpring();
    Frame f;
    f.progress = Motion::ease(inOut, t, drawSeconds());
    f.haloScale = 0.6 + 0.5 * f.progress;
    // The name and the badge come in even behind a fade a click started early.
    f.name = Motion::ease(out, t - nameAt(), nameSeconds);
    f.letterSpacing = 14 + (5 - 14) * f.name;
    f.badge = badge.valueAt(t - badgeAt());
    f.badgeScale = 0.8 + 0.2 * f.badge;
    f.opacity = 1 - Motion::ease(inOut, t - fadeStart(), fadeSeconds);
    return f;
}

} // namespace kol

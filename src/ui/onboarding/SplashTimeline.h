#pragma once
// The launch splash as a function of time: how far the mark is drawn, when the name and the badge
// come in, when the splash fades and when it is over. Times are seconds since the splash came on
// screen; the reduce-motion choice is fixed when the timeline is made.

#include <optional>

namespace kol {

class SplashTimeline {
public:
    explicit SplashTimeline(bool reduceMotion);

    bool reduceMotion() const { return reduced_; }
    double drawSeconds() const;   // the mark grows during this long
    double nameAt() const;        // the name starts coming in (over 0.7 s)
    double badgeAt() const;       // the badge springs in
    double fadeAt() const;        // the end of the timeline: the fade starts, unless a click came first
    static constexpr double nameSeconds = 0.7;
    static constexpr double fadeSeconds = 0.55;
    static constexpr double finishDelay = 0.6; // from the start of the fade to the owner's callback

    // A click at `seconds`: the fade starts then, unless it already started.
    void click(double seconds);
    // When the fade starts (a click before the end of the timeline, else the end).
    double fadeStart() const;
    // When the owner is told the splash is done.
    double finishAt() const { return fadeStart() + finishDelay; }

    // What is drawn at `seconds`.
    struct Frame {
        double progress = 0;      // the mark and the halo, 0..1
        double haloScale = 0.6;
        double name = 0;          // the name block: 0 hidden (8 points low), 1 in place
        double letterSpacing = 14;
        double badge = 0;         // the badge's spring: may overshoot 1
        double badgeScale = 0.8;
        double opacity = 1;       // the whole splash
    };
    Frame frame(double seconds) const;

private:
    bool reduced_;
    std::optional<double> clickedAt_;
};

} // namespace kol

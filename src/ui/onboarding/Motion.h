#pragma once
// The motion vocabulary of the launch splash and the welcome: the standard ease curves and the
// damped springs, each as a QEasingCurve over the spring's settling time, so one evaluation serves
// a QPropertyAnimation and a view that draws itself from the time elapsed.

#include <QEasingCurve>

namespace kol::Motion {

// A spring that starts at rest at 0 and settles at 1. `response` is the period of the undamped
// spring in seconds; `damping` the fraction of critical damping (below 1 it overshoots).
struct Spring {
    double response = 0.5;
    double damping = 0.8;
    // The position after `seconds` (0 before the start; tends to 1).
    double at(double seconds) const;
    // When the motion is within a thousandth of its rest position for good.
    double settleSeconds() const;
};

// A spring as an easing curve: progress 0..1 spans settleSeconds(); its value may overshoot 1.
struct SpringCurve {
    Spring spring;
    QEasingCurve curve;
    int durationMs = 0;
    // The curve's value `seconds` after the start: 0 before, 1 once settled.
    double valueAt(double seconds) const;
};

// The four springs of these views, one curve function per response and damping pair.
SpringCurve badgeSpring();    // 0.5 s, 0.7: the version badge of the splash
SpringCurve staggerSpring();  // 0.5 s, 0.85: a welcome block rising into place
SpringCurve popInSpring();    // 0.55 s, 0.55: a tile growing into place
SpringCurve flipSpring();     // 0.7 s, 0.7: the half turn of a feature tile

// The platform's standard curves, as cubic Béziers.
QEasingCurve easeInOut();
QEasingCurve easeOut();
// `curve` at the fraction `elapsed / duration`, clamped to the curve's two ends.
double ease(const QEasingCurve& curve, double elapsedSeconds, double durationSeconds);

} // namespace kol::Motion

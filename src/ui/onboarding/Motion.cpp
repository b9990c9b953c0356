/*
 * Computes spring motion from a closed formula and wraps it in QEasingCurve objects of finite
 * length. springCurve() takes the length from the spring's settling time, and springEase() maps
 * progress back to seconds within that same time, so the two must use the same numbers.
 */
#include "ui/onboarding/Motion.h"

#include <QPointF>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace kol::Motion {

double Spring::at(double seconds) const
{
    if (seconds <= 0)
        return 0;
    const double omega = 2 * std::numbers::pi / response;
    const double decay = damping * omega;
    // Damping of 1 or more uses the critically damped form; the other one would divide by a zero
    // omegaD at 1.
    if (damping >= 1)
        return 1 - std::exp(-omega * seconds) * (1 + omega * seconds);
    const double omegaD = omega * std::sqrt(1 - damping * damping);
    return 1 - std::exp(-decay * seconds) * (std::cos(omegaD * seconds) + decay / omegaD * std::sin(omegaD * seconds));
}

double Spring::settleSeconds() const
{
    // The envelope e^(−ζωt) bounds the distance from rest; at a thousandth the motion is over.
    const double omega = 2 * std::numbers::pi / response;
    // A response of 0.5 s with damping 0.85 settles in about 0.647 s.
    return std::log(1000.0) / (std::min(damping, 1.0) * omega);
}

double SpringCurve::valueAt(double seconds) const
{
    if (seconds <= 0)
        return 0;
    // Ends exactly on 1, hiding the last thousandth that the spring never quite covers.
    if (seconds * 1000 >= durationMs)
        return 1;
    return curve.valueForProgress(seconds * 1000 / durationMs);
}

namespace {

// QEasingCurve takes a plain function, so each response and damping pair is its own instance.
template <int ResponseMs, int DampingPermille>
qreal springEase(qreal progress)
{
    constexpr Spring spring{ResponseMs / 1000.0, DampingPermille / 1000.0};
    if (progress >= 1)
        return 1;
    return spring.at(progress * spring.settleSeconds());
}

template <int ResponseMs, int DampingPermille>
SpringCurve springCurve()
{
    SpringCurve s;
    s.spring = Spring{ResponseMs / 1000.0, DampingPermille / 1000.0};
    s.curve.setCustomType(&springEase<ResponseMs, DampingPermille>);
    // Rounded up so that the curve is not cut short: 1099.4 ms becomes 1100.
    s.durationMs = int(std::ceil(s.spring.settleSeconds() * 1000));
    return s;
}

QEasingCurve bezier(double x1, double y1, double x2, double y2)
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    // The spline starts at (0, 0) by itself; only the control points and the end are given.
    curve.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1, 1));
    return curve;
}

} // namespace

SpringCurve badgeSpring() { return springCurve<500, 700>(); }
SpringCurve staggerSpring() { return springCurve<500, 850>(); }
SpringCurve popInSpring() { return springCurve<550, 550>(); }
SpringCurve flipSpring() { return springCurve<700, 700>(); }

QEasingCurve easeInOut() { return bezier(0.42, 0, 0.58, 1); }
QEasingCurve easeOut() { return bezier(0, 0, 0.58, 1); }

double ease(const QEasingCurve& curve, double elapsedSeconds, double durationSeconds)
{
    if (elapsedSeconds <= 0)
        return 0;
    // This also covers a zero duration before the division.
    if (elapsedSeconds >= durationSeconds)
        return 1;
    return curve.valueForProgress(elapsedSeconds / durationSeconds);
}

} // namespace kol::Motion

/*
 * Computes where the remote picture sits in a view, which remote pixel a view point hits, and
 * which pointer flags go out for buttons and wheels. remotePoint() inverts the placement made by
 * imageRect(), so drawing and input agree on scale and bars. The functions keep no state; RDPWheel
 * does, holding the unsent fraction of a step for each axis.
 */
#include "rdp/RDPViewGeometry.h"

#include <cmath>

namespace kol {

namespace RDPViewGeometry {

QRectF imageRect(const QSizeF& bounds, const QSizeF& source)
{
    if (bounds.width() <= 0 || bounds.height() <= 0 || source.width() <= 0 || source.height() <= 0)
        return {};
    // The smaller ratio fits both sides: a 1000 x 1000 source in a 1000 x 500 view gets 0.5 and is
    // drawn 500 x 500 at (250, 0).
    const double s = std::min(bounds.width() / source.width(), bounds.height() / source.height());
    const QSizeF size(source.width() * s, source.height() * s);
    return QRectF(QPointF((bounds.width() - size.width()) / 2, (bounds.height() - size.height()) / 2), size);
}

QPoint remotePoint(const QPointF& p, const QSizeF& bounds, const QRect& source)
{
    const QRectF image = imageRect(bounds, QSizeF(source.size()));
    if (image.isEmpty())
        return {0, 0};
    const double s = image.width() / source.width();
    // In that view, point (300, 100) gives (100, 200) plus the source's origin. floor keeps a
    // point just left of the picture at -1, where a plain cast would move it to 0.
    return {source.x() + int(std::floor((p.x() - image.x()) / s)), source.y() + int(std::floor((p.y() - image.y()) / s))};
}

uint16_t buttonFlags(Qt::MouseButton button, bool down)
{
    const uint16_t which = button == Qt::LeftButton ? RDPPointerFlag::button1
        : button == Qt::RightButton                 ? RDPPointerFlag::button2
                                                    : RDPPointerFlag::button3;
    return down ? uint16_t(which | RDPPointerFlag::down) : which;
}

QList<QRect> allScreensRegions(const QList<QRect>& frames)
{
    QRect bounds;
    for (const QRect& f : frames)
        bounds = bounds.isNull() ? f : bounds.united(f);
    QList<QRect> regions;
    // Frames at x = 0 and x = -1280 have a union starting at -1280, so their regions start at 1280
    // and 0.
    for (const QRect& f : frames)
        regions.append(f.translated(-bounds.topLeft()));
    return regions;
}

} // namespace RDPViewGeometry

QList<uint16_t> RDPWheel::turn(const QPoint& angleDelta, const QPoint& pixelDelta)
{
    if (!pixelDelta.isNull()) {
        remainderY_ += pixelDelta.y() / 12.0;
        remainderX_ += pixelDelta.x() / 12.0;
    } else {
        remainderY_ += angleDelta.y() / 120.0;
        remainderX_ += angleDelta.x() / 120.0;
    }
    QList<uint16_t> flags;
    // A pixel delta of 30 makes 2.5 steps: two flags go out now and 0.5 waits for the next event.
    while (std::abs(remainderY_) >= 1) {
        flags.append(remainderY_ > 0 ? RDPPointerFlag::wheelPlus : RDPPointerFlag::wheelMinus);
        remainderY_ -= remainderY_ > 0 ? 1 : -1;
    }
    // Qt gives a turn to the right a negative horizontal delta; it goes out as a positive rotation.
    while (std::abs(remainderX_) >= 1) {
        flags.append(remainderX_ < 0 ? RDPPointerFlag::hWheelPlus : RDPPointerFlag::hWheelMinus);
        remainderX_ -= remainderX_ > 0 ? 1 : -1;
    }
    return flags;
}

} // namespace kol

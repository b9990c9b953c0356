#pragma once
// The widget-free rules of the remote desktop's views: where a point of the view lands on the
// remote desktop when the picture is letterboxed into it, which pointer flags a button or a
// wheel turn sends, and which part of the desktop each screen shows in all-screens mode.
// Coordinates are Qt's: origin at the top left, y growing downwards.

#include <QList>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSizeF>
#include <Qt>
#include <cstdint>

namespace kol {

// Pointer flags of an RDP pointer event.
namespace RDPPointerFlag {
inline constexpr uint16_t move = 0x0800;
inline constexpr uint16_t down = 0x8000;
inline constexpr uint16_t button1 = 0x1000; // left
inline constexpr uint16_t button2 = 0x2000; // right
inline constexpr uint16_t button3 = 0x4000; // middle
inline constexpr uint16_t wheelPlus = 0x0278;   // wheel, +120
inline constexpr uint16_t wheelMinus = 0x0388;  // wheel, negative, -120
inline constexpr uint16_t hWheelPlus = 0x0478; // horizontal wheel, +120
inline constexpr uint16_t hWheelMinus = 0x0588; // horizontal wheel, negative, -120
} // namespace RDPPointerFlag

namespace RDPViewGeometry {

// Where the picture of `source` (remote pixels) is drawn in a view of `bounds`: as large as fits,
// aspect kept, centred between black bars. Empty when either size is empty.
QRectF imageRect(const QSizeF& bounds, const QSizeF& source);

// The remote pixel under view point `p`, for a view of `bounds` showing `source` (the whole
// desktop, or a region of it). Not clamped: a point in a bar lies outside the desktop, and the
// controller clamps it to the nearest edge. (0, 0) when either size is empty.
QPoint remotePoint(const QPointF& p, const QSizeF& bounds, const QRect& source);

// The flags of a button press or release; every button beyond left and right is the middle one.
uint16_t buttonFlags(Qt::MouseButton button, bool down);

// The regions each screen shows, for screen frames in remote pixels (top-left origin, as the
// remote monitors were announced): each frame moved by the origin of their union.
QList<QRect> allScreensRegions(const QList<QRect>& frames);

} // namespace RDPViewGeometry

// Turns wheel events into whole 120-step wheel events, carrying the fraction over to the next
// event. Wheels count in notches (angleDelta / 120); precise devices such as touchpads count
// in pixels, twelve to a step (pixelDelta / 12).
class RDPWheel {
public:
    // The flags to send, vertical steps first. `pixelDelta` is used when it is not null.
    QList<uint16_t> turn(const QPoint& angleDelta, const QPoint& pixelDelta);

    double remainderX() const { return remainderX_; }
    double remainderY() const { return remainderY_; }

private:
    double remainderX_ = 0;
    double remainderY_ = 0;
};

} // namespace kol

#pragma once
// The desktop's displays as RDP monitors: rectangles relative to the primary display's top-left
// corner (y down), the primary flag and the physical size. Used for a session that spans every
// display; a single display, more than 8, or an unusable size gives no layout.

#include "rdp/layer/kolvenmark_rdp.h"

#include <QList>
#include <QRectF>
#include <QSizeF>
#include <optional>
#include <vector>

namespace kol {

struct RDPScreenLayout {
    struct Screen {
        QRectF frame;          // in the desktop's pixels, relative to the primary display
        bool isPrimary = false;
        QSizeF millimeters;    // 0 x 0 when unknown
        bool operator==(const Screen&) const = default;
    };
    QList<Screen> screens;
    bool operator==(const RDPScreenLayout&) const = default;

    // The screens of the running application (QGuiApplication::screens(), the primary first).
    static std::optional<RDPScreenLayout> current();
    // `frames` in the window system's coordinates (origin at the primary display's top-left, y
    // down); the first is the primary.
    static std::optional<RDPScreenLayout> make(const QList<QRectF>& frames, const QList<QSizeF>& millimeters);

    QRectF bounds() const;
    std::vector<KolvenmarkRDPMonitor> nativeMonitors() const;
};

} // namespace kol

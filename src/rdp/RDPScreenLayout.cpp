/*
 * Turns the desktop's displays into a monitor list for a session that spans them. current()
 * gathers frames and physical sizes from Qt with the primary first, and make() shifts them to the
 * primary's origin and checks the limits. nativeMonitors() then converts an accepted layout to the
 * connection layer's records, keeping the order of the screens.
 */
#include "rdp/RDPScreenLayout.h"

#include <QGuiApplication>
#include <QScreen>
#include <cmath>

namespace kol {

std::optional<RDPScreenLayout> RDPScreenLayout::current()
{
    QList<QScreen*> screens = QGuiApplication::screens();
    QScreen* primary = QGuiApplication::primaryScreen();
    // make() takes the first frame as the primary, so the primary display must lead the list.
    if (primary && screens.removeOne(primary))
        screens.prepend(primary);
    QList<QRectF> frames;
    QList<QSizeF> millimeters;
    for (QScreen* screen : screens) {
        // The window system's units are used as the remote desktop's pixels, unscaled.
        frames.append(QRectF(screen->geometry()));
        millimeters.append(screen->physicalSize());
    }
    return make(frames, millimeters);
}

std::optional<RDPScreenLayout> RDPScreenLayout::make(const QList<QRectF>& frames, const QList<QSizeF>& millimeters)
{
    if (frames.size() < 2 || frames.size() > 8)
        return std::nullopt;
    const QRectF primary = frames.first();
    RDPScreenLayout layout;
    for (qsizetype i = 0; i < frames.size(); ++i) {
        const QRectF& f = frames[i];
        Screen screen;
        // With the primary at (1920, 0), a display at (0, 0) gets x = -1920: negative positions
        // are normal here.
        screen.frame = QRectF(f.x() - primary.x(), f.y() - primary.y(), f.width(), f.height());
        screen.isPrimary = i == 0;
        screen.millimeters = i < millimeters.size() ? millimeters[i] : QSizeF(0, 0);
        layout.screens.append(screen);
    }
    const QRectF all = layout.bounds();
    // The limit applies to the union of the displays: two of 3840 side by side make 7680 and pass,
    // three make 11520 and give no layout.
    if (all.width() > 8192 || all.height() > 8192)
        return std::nullopt;
    for (const Screen& screen : layout.screens) {
        if (screen.frame.width() < 200 || screen.frame.height() < 200)
            return std::nullopt;
    }
    return layout;
}

QRectF RDPScreenLayout::bounds() const
{
    if (screens.isEmpty())
        return {};
    // Starts from a real frame, so the origin counts only as far as some display covers it.
    QRectF all = screens.first().frame;
    for (const Screen& screen : screens)
        all = all.united(screen.frame);
    return all;
}

std::vector<KolvenmarkRDPMonitor> RDPScreenLayout::nativeMonitors() const
{
    std::vector<KolvenmarkRDPMonitor> monitors;
    for (const Screen& s : screens) {
        KolvenmarkRDPMonitor m{};
        // trunc drops the fraction towards zero, so -0.5 becomes 0.
        m.x = int32_t(std::trunc(s.frame.left()));
        m.y = int32_t(std::trunc(s.frame.top()));
        m.width = int32_t(std::trunc(s.frame.width()));
        m.height = int32_t(std::trunc(s.frame.height()));
        m.primary = s.isPrimary ? 1 : 0;
        m.physical_width = s.millimeters.width() > 0 ? uint32_t(std::trunc(s.millimeters.width())) : 0;
        m.physical_height = s.millimeters.height() > 0 ? uint32_t(std::trunc(s.millimeters.height())) : 0;
        monitors.push_back(m);
    }
    return monitors;
}

} // namespace kol

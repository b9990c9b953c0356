#include "platform/SymbolIcons.h"

#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QStandardPaths>
#include <mutex>

namespace kol::SymbolIcons {

static const QHash<QString, QString>& table()
{
    // symbol name -> freedesktop icon name (present in Breeze); areas add their symbols here.
    static const QHash<QString, QString> map = {
        // session types
        {QStringLiteral("terminal"), QStringLiteral("utilities-terminal")},
        {QStringLiteral("network"), QStringLiteral("network-workgroup")},
        {QStringLiteral("display"), QStringLiteral("video-display")},
        {QStringLiteral("rectangle.on.rectangle"), QStringLiteral("window-duplicate")},
        {QStringLiteral("folder.badge.gearshape"), QStringLiteral("folder-remote")},
        {QStringLiteral("folder"), QStringLiteral("folder")},
        {QStringLiteral("externaldrive.connected.to.line.below"), QStringLiteral("network-server-database")},
        {QStringLiteral("cable.connector"), QStringLiteral("network-modem")},
        {QStringLiteral("apple.terminal"), QStringLiteral("akonadiconsole")}, // monochrome: it takes a tint
        {QStringLiteral("antenna.radiowaves.left.and.right"), QStringLiteral("network-wireless-hotspot")},
        {QStringLiteral("globe"), QStringLiteral("globe")},
        // tabs, detached windows and the mosaic
        {QStringLiteral("house.fill"), QStringLiteral("go-home")},
        {QStringLiteral("macwindow"), QStringLiteral("window")},
        {QStringLiteral("doc.text"), QStringLiteral("document-single")},
        {QStringLiteral("exclamationmark.circle.fill"), QStringLiteral("data-warning")},
        {QStringLiteral("rectangle.badge.minus"), QStringLiteral("view-close")},
        {QStringLiteral("arrow.down.right.and.arrow.up.left"), QStringLiteral("window-restore")},
        {QStringLiteral("arrow.up.left.and.arrow.down.right"), QStringLiteral("view-fullscreen")},
        {QStringLiteral("doc.on.clipboard"), QStringLiteral("edit-paste")},
        // ribbon, tools and home page
        {QStringLiteral("plus.rectangle.on.rectangle"), QStringLiteral("tab-new")},
        {QStringLiteral("wrench.and.screwdriver.fill"), QStringLiteral("tools")},
        {QStringLiteral("rectangle.split.2x2.fill"), QStringLiteral("view-grid")},
        {QStringLiteral("gauge.with.dots.needle.67percent"), QStringLiteral("speedometer")},
        {QStringLiteral("gearshape.fill"), QStringLiteral("configure")},
        {QStringLiteral("terminal.fill"), QStringLiteral("akonadiconsole")},
        {QStringLiteral("apple.terminal.fill"), QStringLiteral("akonadiconsole")},
        {QStringLiteral("arrow.triangle.swap"), QStringLiteral("document-swap")},
        {QStringLiteral("lock.rectangle.stack.fill"), QStringLiteral("password-copy")},
        {QStringLiteral("dot.radiowaves.left.and.right"), QStringLiteral("network-wireless-hotspot")},
        {QStringLiteral("power.circle.fill"), QStringLiteral("system-shutdown")},
        {QStringLiteral("wave.3.right.circle.fill"), QStringLiteral("network-connect")},
        {QStringLiteral("point.topleft.down.to.point.bottomright.curvepath.fill"), QStringLiteral("draw-path")},
        {QStringLiteral("list.bullet.rectangle.fill"), QStringLiteral("view-list-details")},
        {QStringLiteral("square.and.arrow.down.fill"), QStringLiteral("document-import")},
        // session icon catalogue
        {QStringLiteral("server.rack"), QStringLiteral("network-server")},
        {QStringLiteral("externaldrive"), QStringLiteral("drive-harddisk")},
        {QStringLiteral("internaldrive"), QStringLiteral("drive-multidisk")},
        {QStringLiteral("cylinder.split.1x2"), QStringLiteral("server-database")},
        {QStringLiteral("cpu"), QStringLiteral("cpu")},
        {QStringLiteral("memorychip"), QStringLiteral("media-flash")},
        // the monitor bar's figures
        {QStringLiteral("arrow.up.to.line"), QStringLiteral("go-top")},
        {QStringLiteral("arrow.down.to.line"), QStringLiteral("go-bottom")},
        {QStringLiteral("clock"), QStringLiteral("clock")},
        {QStringLiteral("person.2"), QStringLiteral("system-users")},
        {QStringLiteral("person.crop.square"), QStringLiteral("im-user")},
        {QStringLiteral("shippingbox"), QStringLiteral("package-x-generic")},
        {QStringLiteral("cube"), QStringLiteral("draw-cuboid")},
        {QStringLiteral("cloud"), QStringLiteral("weather-clouds")},
        {QStringLiteral("icloud"), QStringLiteral("folder-cloud")},
        {QStringLiteral("wifi.router"), QStringLiteral("network-wireless")},
        {QStringLiteral("desktopcomputer"), QStringLiteral("computer")},
        {QStringLiteral("laptopcomputer"), QStringLiteral("computer-laptop")},
        {QStringLiteral("pc"), QStringLiteral("computer")},
        {QStringLiteral("exclamationmark.shield.fill"), QStringLiteral("security-low")},
        {QStringLiteral("tv"), QStringLiteral("video-television")},
        {QStringLiteral("printer"), QStringLiteral("printer")},
        {QStringLiteral("gamecontroller"), QStringLiteral("input-gaming")},
        {QStringLiteral("camera"), QStringLiteral("camera-photo")},
        {QStringLiteral("curlybraces"), QStringLiteral("format-text-code")},
        {QStringLiteral("hammer"), QStringLiteral("run-build")},
        {QStringLiteral("wrench.and.screwdriver"), QStringLiteral("tools")},
        {QStringLiteral("gearshape"), QStringLiteral("configure")},
        {QStringLiteral("ladybug"), QStringLiteral("debug-run")},
        {QStringLiteral("flask"), QStringLiteral("applications-science")},
        {QStringLiteral("lock.shield"), QStringLiteral("security-high")},
        {QStringLiteral("key"), QStringLiteral("dialog-password")},
        {QStringLiteral("shield"), QStringLiteral("security-medium")},
        {QStringLiteral("chart.bar"), QStringLiteral("view-statistics")},
        {QStringLiteral("waveform.path.ecg"), QStringLiteral("utilities-system-monitor")},
        {QStringLiteral("archivebox"), QStringLiteral("application-x-archive")},
        {QStringLiteral("envelope"), QStringLiteral("mail-message")},
        {QStringLiteral("house"), QStringLiteral("go-home")},
        {QStringLiteral("building.2"), QStringLiteral("view-bank")},
        {QStringLiteral("briefcase"), QStringLiteral("applications-office")},
        {QStringLiteral("star"), QStringLiteral("draw-star")},
        {QStringLiteral("heart"), QStringLiteral("love")},
        {QStringLiteral("flag"), QStringLiteral("flag")},
        {QStringLiteral("bookmark"), QStringLiteral("bookmarks")},
        {QStringLiteral("bolt"), QStringLiteral("flash")},
        {QStringLiteral("flame"), QStringLiteral("tools-media-optical-burn")},
        {QStringLiteral("leaf"), QStringLiteral("folder-green")},
        {QStringLiteral("drop"), QStringLiteral("raindrop")},
        {QStringLiteral("snowflake"), QStringLiteral("weather-snow")},
        {QStringLiteral("sun.max"), QStringLiteral("weather-clear")},
        {QStringLiteral("moon"), QStringLiteral("weather-clear-night")},
        {QStringLiteral("sparkles"), QStringLiteral("tools-wizard")},
        {QStringLiteral("pawprint"), QStringLiteral("animal")},
        // credentials
        {QStringLiteral("lock.shield.fill"), QStringLiteral("security-high")},
        {QStringLiteral("key.viewfinder"), QStringLiteral("dialog-password")},
        {QStringLiteral("person.badge.key.fill"), QStringLiteral("user-identity")},
        {QStringLiteral("doc.on.doc"), QStringLiteral("edit-copy")},
        {QStringLiteral("eye"), QStringLiteral("view-visible")},
        {QStringLiteral("eye.slash"), QStringLiteral("view-hidden")},
        {QStringLiteral("wand.and.stars"), QStringLiteral("password-generate")},
        // SSH keys
        {QStringLiteral("key.badge.plus"), QStringLiteral("document-new-from-template")},
        {QStringLiteral("key.radiowaves.forward"), QStringLiteral("network-connect")},
        {QStringLiteral("number"), QStringLiteral("format-number-percent")},
        {QStringLiteral("arrow.up.forward.app"), QStringLiteral("document-export")},
        {QStringLiteral("plus.circle"), QStringLiteral("list-add")},
        {QStringLiteral("arrow.clockwise"), QStringLiteral("view-refresh")},
        {QStringLiteral("lock.fill"), QStringLiteral("object-locked")},
        {QStringLiteral("lock.open"), QStringLiteral("object-unlocked")},
        {QStringLiteral("checkmark.seal.fill"), QStringLiteral("dialog-ok")},
        // macros
        {QStringLiteral("record.circle"), QStringLiteral("media-record")},
        {QStringLiteral("record.circle.fill"), QStringLiteral("media-record")},
        {QStringLiteral("play.circle.fill"), QStringLiteral("media-playback-start")},
        {QStringLiteral("stop.circle.fill"), QStringLiteral("media-playback-stop")},
        {QStringLiteral("hourglass"), QStringLiteral("chronometer")},
        {QStringLiteral("text.cursor"), QStringLiteral("insert-text")},
        {QStringLiteral("plus"), QStringLiteral("list-add")},
        // command palette
        {QStringLiteral("magnifyingglass"), QStringLiteral("edit-find")},
        {QStringLiteral("bolt.fill"), QStringLiteral("flash")},
        {QStringLiteral("square.and.arrow.up.fill"), QStringLiteral("document-export")},
        {QStringLiteral("sidebar.left"), QStringLiteral("sidebar-show")},
        {QStringLiteral("keyboard"), QStringLiteral("input-keyboard")},
        {QStringLiteral("arrow.triangle.2.circlepath"), QStringLiteral("view-refresh")},
        {QStringLiteral("doc.plaintext"), QStringLiteral("text-plain")},
        // banners and their buttons
        {QStringLiteral("info.circle.fill"), QStringLiteral("data-information")},
        {QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("data-warning")},
        {QStringLiteral("exclamationmark.triangle"), QStringLiteral("data-warning")},
        {QStringLiteral("xmark.octagon.fill"), QStringLiteral("data-error")},
        {QStringLiteral("exclamationmark.octagon.fill"), QStringLiteral("data-error")},
        {QStringLiteral("lock.open.fill"), QStringLiteral("object-unlocked")},
        {QStringLiteral("xmark"), QStringLiteral("window-close")},
        // main window: status bar, multi-execution banner, information marks, gateway status
        {QStringLiteral("key.fill"), QStringLiteral("lock")},
        {QStringLiteral("rectangle.3.group.fill"), QStringLiteral("view-grid")},
        {QStringLiteral("info.circle"), QStringLiteral("help-about")},
        // sessions sidebar
        {QStringLiteral("folder.fill"), QStringLiteral("folder")},
        {QStringLiteral("doc.text.fill"), QStringLiteral("text-x-generic")},
        {QStringLiteral("chart.xyaxis.line"), QStringLiteral("office-chart-line")},
        {QStringLiteral("paintpalette.fill"), QStringLiteral("color-management")},
        {QStringLiteral("tray.and.arrow.down.fill"), QStringLiteral("document-import")},
        {QStringLiteral("bubble.left.and.text.bubble.right.fill"), QStringLiteral("dialog-messages")},
        {QStringLiteral("folder.badge.plus"), QStringLiteral("folder-new")},
        {QStringLiteral("square.and.arrow.down"), QStringLiteral("document-import")},
        {QStringLiteral("trash"), QStringLiteral("edit-delete")},
        {QStringLiteral("pencil"), QStringLiteral("document-edit")},
        // tunnels
        {QStringLiteral("play.fill"), QStringLiteral("media-playback-start")},
        {QStringLiteral("stop.fill"), QStringLiteral("media-playback-stop")},
        {QStringLiteral("point.3.connected.trianglepath.dotted"), QStringLiteral("network-connect")},
        // network tools: the scanner's port marks, the machines to wake
        {QStringLiteral("minus"), QStringLiteral("list-remove")},
        {QStringLiteral("power"), QStringLiteral("system-shutdown")},
        // remote file browser: toolbar, entries, state screens and transfers
        {QStringLiteral("chevron.left"), QStringLiteral("go-previous")},
        // web tabs
        {QStringLiteral("safari"), QStringLiteral("internet-web-browser")},
        {QStringLiteral("arrow.down.circle"), QStringLiteral("download")},
        {QStringLiteral("arrow.down.circle.fill"), QStringLiteral("download")},
        {QStringLiteral("exclamationmark.arrow.triangle.2.circlepath"), QStringLiteral("update-high")},
        {QStringLiteral("chevron.right"), QStringLiteral("go-next")},
        {QStringLiteral("chevron.down"), QStringLiteral("go-down")},
        {QStringLiteral("arrow.up"), QStringLiteral("go-up")},
        {QStringLiteral("arrow.up.doc"), QStringLiteral("cloud-upload")},
        {QStringLiteral("arrow.down.doc"), QStringLiteral("cloud-download")},
        {QStringLiteral("doc.badge.plus"), QStringLiteral("document-new")},
        {QStringLiteral("xmark.bin"), QStringLiteral("edit-delete")},
        {QStringLiteral("ellipsis.circle"), QStringLiteral("overflow-menu")},
        {QStringLiteral("link"), QStringLiteral("insert-link")},
        {QStringLiteral("chevron.left.forwardslash.chevron.right"), QStringLiteral("text-x-script")},
        {QStringLiteral("photo"), QStringLiteral("image-x-generic")},
        {QStringLiteral("doc.richtext"), QStringLiteral("application-pdf")},
        {QStringLiteral("film"), QStringLiteral("video-x-generic")},
        {QStringLiteral("music.note"), QStringLiteral("audio-x-generic")},
        {QStringLiteral("doc"), QStringLiteral("text-x-generic")},
        {QStringLiteral("arrow.turn.left.up"), QStringLiteral("go-parent-folder")},
        {QStringLiteral("folder.badge.questionmark"), QStringLiteral("folder-grey")},
        {QStringLiteral("bolt.slash.fill"), QStringLiteral("network-disconnect")},
        {QStringLiteral("checkmark.circle.fill"), QStringLiteral("dialog-ok-apply")},
        {QStringLiteral("slash.circle"), QStringLiteral("dialog-cancel")},
        {QStringLiteral("xmark.circle.fill"), QStringLiteral("process-stop")},
        // editor tabs
        // a return arrow: the editor's wrapping and a move in the transfers list
        {QStringLiteral("arrow.turn.down.left"), QStringLiteral("text-wrap")},
        {QStringLiteral("doc.badge.ellipsis"), QStringLiteral("document-preview")},
        {QStringLiteral("checkmark"), QStringLiteral("checkmark")},
        // shortcut editor
        {QStringLiteral("arrow.uturn.backward"), QStringLiteral("edit-undo")},
        {QStringLiteral("xmark.circle"), QStringLiteral("edit-clear")},
    };
    return map;
}

QString themeName(const QString& symbol) { return table().value(symbol); }

// Platform plugins without a desktop theme (offscreen, minimal) search only the resources; the
// system icon folders and Breeze as the fallback theme make the same icons appear everywhere.
static void prepareThemeSearch()
{
    static std::once_flag once;
    std::call_once(once, [] {
        QStringList paths = QIcon::themeSearchPaths();
        const QStringList system = QStandardPaths::locateAll(QStandardPaths::GenericDataLocation,
                                                             QStringLiteral("icons"), QStandardPaths::LocateDirectory);
        for (const QString& path : system) {
            if (!paths.contains(path))
                paths.append(path);
        }
        QIcon::setThemeSearchPaths(paths);
        // "hicolor" is the bare base theme a desktop without its own theme reports.
        if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor"))
            QIcon::setThemeName(QStringLiteral("breeze"));
        if (QIcon::fallbackThemeName().isEmpty() || QIcon::fallbackThemeName() == QLatin1String("hicolor"))
            QIcon::setFallbackThemeName(QStringLiteral("breeze"));
    });
}

QIcon icon(const QString& symbol)
{
    prepareThemeSearch();
    const QString name = themeName(symbol);
    return name.isEmpty() ? QIcon() : QIcon::fromTheme(name);
}

QIcon tinted(const QString& symbol, const QColor& colour, int size)
{
    const QIcon base = icon(symbol);
    if (base.isNull() || !colour.isValid())
        return base;
    QIcon result;
    for (const qreal scale : {1.0, 2.0}) {
        QPixmap pixmap = base.pixmap(QSize(size, size), scale);
        QPainter painter(&pixmap);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), colour);
        painter.end();
        result.addPixmap(pixmap);
    }
    return result;
}

QIcon shaded(const QString& symbol, const QColor& colour, int size)
{
    const QIcon base = icon(symbol);
    if (base.isNull())
        return base;
    QIcon result;
    for (const qreal scale : {1.0, 2.0}) {
        QImage image = base.pixmap(QSize(size, size), scale).toImage().convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = line[x];
                const double light = qGray(qUnpremultiply(p)) / 255.0 * 0.8;
                const auto mix = [&](int c) { return static_cast<int>(c + (255 - c) * light); };
                line[x] = qRgba(mix(colour.red()), mix(colour.green()), mix(colour.blue()), qAlpha(p));
            }
        }
        QPixmap pixmap = QPixmap::fromImage(image);
        pixmap.setDevicePixelRatio(scale);
        result.addPixmap(pixmap);
    }
    return result;
}

QPixmap gradient(const QString& symbol, const QColor& colour, int size)
{
    QPixmap pixmap = icon(symbol).pixmap(QSize(size, size));
    if (pixmap.isNull())
        return pixmap;
    QPainter p(&pixmap);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    QLinearGradient fill(0, 0, 0, pixmap.height());
    fill.setColorAt(0, colour.lighter(125));
    fill.setColorAt(1, colour);
    p.fillRect(pixmap.rect(), fill);
    return pixmap;
}

} // namespace kol::SymbolIcons

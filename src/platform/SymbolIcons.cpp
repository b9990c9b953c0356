/*
 * Turns symbol names into icons through two tables: one leads to freedesktop icon names looked up
 * in the desktop theme, the other to shapes drawn here as painter paths. icon() is the common
 * entry: it prepares the theme search once, tries the drawn shapes, then the theme, and gives a
 * null icon for an unknown name. inTextColour, tinted, shaded and gradient start from that icon
 * and recolour it, using its transparency as the mask. inTextColour does so each time it is drawn
 * and follows the palette; the other three fix the colour when they are called. Both tables are
 * built on first use and never change afterwards, so references and iterators into them stay
 * valid.
 */
#include "platform/SymbolIcons.h"

#include <QGuiApplication>
#include <QHash>
#include <QIconEngine>
#include <QPainterPath>
#include <QPalette>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QStandardPaths>
#include <algorithm>
#include <mutex>

namespace kol::SymbolIcons {

// Built once, at the first call, and shared from then on. Several symbols may lead to one icon
// ("plus" and "plus.circle" both give "list-add"), so the table cannot be read backwards. An entry
// only names an icon: whether the theme has it shows when icon() asks for it. A symbol that is
// also in drawnTable() would never reach its entry here, since icon() tries the drawn shapes
// first.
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
        {QStringLiteral("shield"), QStringLiteral("security-medium")},
        {QStringLiteral("chart.bar"), QStringLiteral("view-statistics")},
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
        {QStringLiteral("sidebar.left"), QStringLiteral("sidebar-expand-left")},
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
        {QStringLiteral("checkmark"), QStringLiteral("dialog-ok")},
        // team sharing: help bubbles, members, the journal
        {QStringLiteral("lock"), QStringLiteral("object-locked")},
        {QStringLiteral("person.crop.circle"), QStringLiteral("user")},
        {QStringLiteral("person.badge.minus"), QStringLiteral("list-remove-user")},
        {QStringLiteral("list.bullet.rectangle"), QStringLiteral("view-list-details")},
        {QStringLiteral("signature"), QStringLiteral("document-sign")},
        // session editor: a shared folder taken off the list
        {QStringLiteral("minus.circle"), QStringLiteral("list-remove")},
        // shortcut editor
        {QStringLiteral("arrow.uturn.backward"), QStringLiteral("edit-undo")},
        {QStringLiteral("xmark.circle"), QStringLiteral("edit-clear")},
    };
    return map;
}

// Empty for an unknown symbol and for a drawn one: "key" gives empty text although icon("key")
// works. Use has() to ask whether a symbol is known.
QString themeName(const QString& symbol) { return table().value(symbol); }

// --- Symbols the theme has no fitting icon for, drawn here ------------------------------------------
// Each is one filled path in a unit square, so it tints and shades like a monochrome theme icon.

namespace {

// The bow is a disc with a hole on the left, the blade a bar to the right with two teeth hanging
// from it.
QPainterPath keyPath()
{
    QPainterPath bow;
    // With the odd-even rule the small circle inside the large one becomes a hole. It sits left of
    // the centre (0.22 against 0.27), where a key ring would pass.
    bow.setFillRule(Qt::OddEvenFill);
    bow.addEllipse(QPointF(0.27, 0.5), 0.2, 0.2);
    bow.addEllipse(QPointF(0.22, 0.5), 0.07, 0.07);
    QPainterPath blade;
    // The bar starts at 0.42 while the bow reaches 0.47, so the two overlap and the union leaves
    // no seam. The teeth start at 0.56, the bar's lower edge (0.44 + 0.12).
    blade.addRect(QRectF(0.42, 0.44, 0.52, 0.12));
    blade.addRect(QRectF(0.7, 0.56, 0.07, 0.14));
    blade.addRect(QRectF(0.84, 0.56, 0.07, 0.18));
    return bow.united(blade);
}

// A rounded body with the shackle above it. The shackle is designed as an open line and turned
// into an area by the stroker, since DrawnEngine fills shapes and uses no pen.
QPainterPath lockPath()
{
    QPainterPath body;
    body.addRoundedRect(QRectF(0.2, 0.44, 0.6, 0.46), 0.08, 0.08);
    QPainterPath shackle;
    // Starts at 0.46, slightly below the body's top edge at 0.44, so that the flat ends of the
    // stroke disappear inside the body.
    shackle.moveTo(0.32, 0.46);
    shackle.lineTo(0.32, 0.32);
    // Angles count counter-clockwise from three o'clock: it begins at the left end (180) and the
    // negative sweep runs over the top to the right end. A positive sweep would bend the shackle
    // down into the body.
    shackle.arcTo(QRectF(0.32, 0.1, 0.36, 0.4), 180, -180);
    shackle.lineTo(0.68, 0.46);
    QPainterPathStroker stroke;
    stroke.setWidth(0.09);
    // Flat caps stop the stroke exactly at the line's ends.
    stroke.setCapStyle(Qt::FlatCap);
    return body.united(stroke.createStroke(shackle));
}

// A line across the shape, with a clear margin on each side so both still read.
QPainterPath slashed(const QPainterPath& shape)
{
    // Runs from the upper left to the lower right, short of the corners so that the round ends of
    // the bar stay within the unit square.
    QPainterPath line;
    line.moveTo(0.1, 0.08);
    line.lineTo(0.9, 0.92);
    QPainterPathStroker gap;
    // The cut is 0.22 wide and the bar 0.09, which leaves 0.065 free on each side of the bar.
    gap.setWidth(0.22);
    QPainterPathStroker bar;
    bar.setWidth(0.09);
    bar.setCapStyle(Qt::RoundCap);
    // The order matters: the wide band is cut out first and the bar laid into the gap. Cutting
    // last would remove the bar as well.
    return shape.subtracted(gap.createStroke(line)).united(bar.createStroke(line));
}

// A wide circuit board with three windows and a row of seven pins below it.
QPainterPath memoryChipPath()
{
    QPainterPath chip;
    // The windows lie wholly inside the board, so the odd-even rule makes them holes.
    chip.setFillRule(Qt::OddEvenFill);
    chip.addRoundedRect(QRectF(0.06, 0.28, 0.88, 0.36), 0.04, 0.04);
    // The windows start at 0.16, 0.41 and 0.66; the last ends at 0.84, inside the board's right
    // edge at 0.94.
    for (int i = 0; i < 3; ++i)
        chip.addRect(QRectF(0.16 + i * 0.25, 0.36, 0.18, 0.2));
    QPainterPath pins;
    // The pins hang from 0.64, the board's lower edge (0.28 + 0.36). The last starts at 0.12 + 6 *
    // 0.11 = 0.78 and ends at 0.84, so the row stays under the board.
    for (int i = 0; i < 7; ++i)
        pins.addRect(QRectF(0.12 + i * 0.11, 0.64, 0.06, 0.12));
    return chip.united(pins);
}

// A rounded rectangle from which the side notches and the tear line are cut in a single
// subtraction.
QPainterPath ticketPath()
{
    QPainterPath ticket;
    ticket.addRoundedRect(QRectF(0.06, 0.26, 0.88, 0.48), 0.06, 0.06);
    QPainterPath notches;
    // Both circles are centred on the ticket's short edges (0.06 and 0.94), so only their inner
    // halves bite into it.
    notches.addEllipse(QPointF(0.06, 0.5), 0.09, 0.09);
    notches.addEllipse(QPointF(0.94, 0.5), 0.09, 0.09);
    // The tear line is four dashes starting at 0.31, 0.42, 0.53 and 0.64. The last ends at 0.70,
    // above the lower edge at 0.74, so the ticket stays in one piece.
    for (int i = 0; i < 4; ++i)
        notches.addRect(QRectF(0.64, 0.31 + i * 0.11, 0.05, 0.06));
    return ticket.subtracted(notches);
}

// An open zigzag turned into a filled outline. Filling the line itself would close it from end to
// start and give triangles instead of a trace.
QPainterPath heartbeatPath()
{
    QPainterPath line;
    line.moveTo(0.04, 0.56);
    line.lineTo(0.3, 0.56);
    line.lineTo(0.39, 0.34);
    line.lineTo(0.5, 0.82);
    line.lineTo(0.61, 0.16);
    line.lineTo(0.7, 0.56);
    line.lineTo(0.96, 0.56);
    QPainterPathStroker stroke;
    // Half the width, 0.04, is added at each round end, so the trace from 0.04 to 0.96 spans the
    // unit square exactly. A wider stroke would leave the square and be cut at the icon's border.
    stroke.setWidth(0.08);
    stroke.setJoinStyle(Qt::RoundJoin);
    stroke.setCapStyle(Qt::RoundCap);
    return stroke.createStroke(line);
}

// A processor: a hollow body around its die, three pins on each side.
QPainterPath processorPath()
{
    QPainterPath chip;
    // Three nested shapes under the odd-even rule: the body is filled, the ring between 0.31 and
    // 0.4 stays empty, and the die in the middle is filled again.
    chip.setFillRule(Qt::OddEvenFill);
    chip.addRoundedRect(QRectF(0.2, 0.2, 0.6, 0.6), 0.06, 0.06);
    chip.addRect(QRectF(0.31, 0.31, 0.38, 0.38));
    chip.addRect(QRectF(0.4, 0.4, 0.2, 0.2));
    QPainterPath pins;
    for (int i = 0; i < 3; ++i) {
        // One position serves all four sides. The pins start at 0.27, 0.45 and 0.63 and are 0.1
        // wide, so the row runs from 0.27 to 0.73 and is centred on the body.
        const double at = 0.27 + i * 0.18;
        // In order: top, bottom, left, right. Each pin ends where the body begins, at 0.2 or 0.8,
        // so the union joins them to it.
        pins.addRect(QRectF(at, 0.06, 0.1, 0.14));
        pins.addRect(QRectF(at, 0.8, 0.1, 0.14));
        pins.addRect(QRectF(0.06, at, 0.14, 0.1));
        pins.addRect(QRectF(0.8, at, 0.14, 0.1));
    }
    return chip.united(pins);
}

// Three panes, one wide above two: the terminals that multi-execution types into.
QPainterPath groupPath()
{
    QPainterPath panes;
    // The panes are 0.08 apart in both directions (0.46 to 0.54) and also keep 0.08 from the left
    // and right edges.
    panes.addRoundedRect(QRectF(0.08, 0.14, 0.84, 0.32), 0.07, 0.07);
    panes.addRoundedRect(QRectF(0.08, 0.54, 0.38, 0.32), 0.07, 0.07);
    panes.addRoundedRect(QRectF(0.54, 0.54, 0.38, 0.32), 0.07, 0.07);
    return panes;
}

// The symbols without a theme icon. The shapes are computed once, at the first call, because the
// unions and strokes behind them need not be repeated for each icon. The reference returned stays
// valid for the rest of the run, which icon() relies on when it keeps an iterator. Names may share
// a shape: four key symbols use the same one.
const QHash<QString, QPainterPath>& drawnTable()
{
    static const QHash<QString, QPainterPath> shapes = {
        // SSH keys, the agent, shared credentials and a member's rights
        {QStringLiteral("key.fill"), keyPath()},
        {QStringLiteral("key"), keyPath()},
        {QStringLiteral("key.horizontal"), keyPath()},
        {QStringLiteral("key.viewfinder"), keyPath()},
        // a shared folder one has no access to any more
        {QStringLiteral("lock.slash"), slashed(lockPath())},
        // the monitor bar's processor and memory, the session icon catalogue
        {QStringLiteral("cpu"), processorPath()},
        {QStringLiteral("memorychip"), memoryChipPath()},
        {QStringLiteral("waveform.path.ecg"), heartbeatPath()},
        // multi-execution: the status bar and the banner
        {QStringLiteral("rectangle.3.group.fill"), groupPath()},
        // an invitation code
        {QStringLiteral("ticket"), ticketPath()},
    };
    return shapes;
}

// Paints a drawn symbol at any size in the text colour of the light theme.
class DrawnEngine : public QIconEngine {
public:
    // Holds its own QPainterPath; the colour is not a parameter, because the recolouring functions
    // further down replace it.
    explicit DrawnEngine(QPainterPath shape) : shape_(std::move(shape)) {}
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        // The shape keeps its proportions: in a rectangle of 32 by 16 the side is 16 and the
        // square is moved 8 to the right to sit in the middle.
        const qreal side = std::min(rect.width(), rect.height());
        // The painter belongs to the caller, so its transform, pen, brush and hints are put back
        // at the end.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->translate(rect.x() + (rect.width() - side) / 2.0, rect.y() + (rect.height() - side) / 2.0);
        // Move first, then scale: from here on the unit square of the path covers the centred
        // square of the icon.
        painter->scale(side, side);
        // The shapes are pure areas. An outline would be scaled along with them and swell the
        // symbol.
        painter->setPen(Qt::NoPen);
        // Disabled uses the same colour at alpha 0x60, 96 of 255 or about 38 percent. The active
        // and selected modes look like the normal one.
        painter->setBrush(mode == QIcon::Disabled ? QColor(0x23, 0x26, 0x29, 0x60) : QColor(0x23, 0x26, 0x29));
        painter->drawPath(shape_);
        painter->restore();
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pixmap(size);
        // A new QPixmap has undefined content. Around the shape it must be transparent, because
        // the recolouring functions use the alpha as their mask.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }
    // QIcon asks for a copy when it needs an engine of its own; the caller takes ownership of the
    // new object.
    QIconEngine* clone() const override { return new DrawnEngine(shape_); }

private:
    QPainterPath shape_;
};

// A monochrome icon tinted with the application palette's button text when it is drawn.
class TextColourEngine : public QIconEngine {
public:
    // Keeps the untinted icon, so a change of palette can be applied to the original shape again
    // and again.
    explicit TextColourEngine(QIcon base) : base_(std::move(base)) {}
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        // A painter without a device counts as scale 1. On a screen of scale 2, a rectangle of 16
        // by 16 asks the base icon for 32 by 32 pixels, which keeps it sharp.
        const qreal scale = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawPixmap(rect, scaledPixmap(rect.size(), mode, state, scale));
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        // No painter is at hand to tell the scale, so this path works at scale 1.
        return scaledPixmap(size, mode, state, 1.0);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        // Asks for the normal look even when a disabled one is wanted: the palette colour below
        // brings the disabled look, and a base already greyed out would be faded twice. The on or
        // off state is passed through, since it may select another picture.
        QPixmap pixmap = base_.pixmap(size, scale, QIcon::Normal, state);
        // A painter cannot be opened on a null pixmap, so it goes back as it is.
        if (pixmap.isNull())
            return pixmap;
        // Read at every drawing rather than kept, so after a switch between light and dark the
        // next repaint has the right colour and no icon has to be made again.
        const QPalette palette = QGuiApplication::palette();
        // Modes other than disabled, selected included, take the colour of the active group.
        const QColor colour = palette.color(mode == QIcon::Disabled ? QPalette::Disabled : QPalette::Active, QPalette::ButtonText);
        QPainter painter(&pixmap);
        // SourceIn keeps the picture's alpha and replaces its colour: transparent pixels stay
        // transparent and soft edges stay soft. Without it the fill would give a solid rectangle.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), colour);
        painter.end();
        return pixmap;
    }
    // Tinting does not change the size, so the base icon's answer holds.
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override { return base_.actualSize(size, mode, state); }
    // Copies the base icon and not a rendered picture, so the copy goes on following the palette.
    QIconEngine* clone() const override { return new TextColourEngine(base_); }

private:
    QIcon base_;
};

} // namespace

bool isDrawn(const QString& symbol) { return drawnTable().contains(symbol); }

// True means that the symbol is listed, not that the current theme can supply the icon; icon() may
// still return a null icon for it.
bool has(const QString& symbol) { return table().contains(symbol) || isDrawn(symbol); }

QStringList symbols()
{
    // The two tables have no name in common, so none appears twice. A symbol added to both would
    // be listed twice here.
    QStringList all = table().keys() + drawnTable().keys();
    // QHash gives its keys in no fixed order; sorting makes the list the same on every run.
    all.sort();
    return all;
}

// Platform plugins without a desktop theme (offscreen, minimal) search only the resources; the
// system icon folders and Breeze as the fallback theme make the same icons appear everywhere.
static void prepareThemeSearch()
{
    // The settings changed below are shared by the whole application. They are made once, at the
    // first icon() call, and a theme chosen later by other code is not overwritten by further
    // calls.
    static std::once_flag once;
    std::call_once(once, [] {
        // Starts from the paths Qt already has and appends the missing ones, so the existing
        // folders keep their precedence.
        QStringList paths = QIcon::themeSearchPaths();
        // Every "icons" folder in the user's and the system's data directories, the more specific
        // ones first.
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
        // The fallback theme is where Qt looks for a name the current theme lacks. The names in
        // table() are chosen to exist in Breeze, so this fills the gaps of another desktop's
        // theme; a real fallback already set is left alone.
        if (QIcon::fallbackThemeName().isEmpty() || QIcon::fallbackThemeName() == QLatin1String("hicolor"))
            QIcon::setFallbackThemeName(QStringLiteral("breeze"));
    });
}

// The single lookup behind all the functions below. A drawn shape wins over a theme icon. The
// result is null when the symbol is unknown, and also when neither the theme nor its fallback has
// the icon, so callers test isNull().
QIcon icon(const QString& symbol)
{
    prepareThemeSearch();
    // The table is looked up once and the iterator used directly. The engine gets a copy of the
    // path, and QIcon takes ownership of the engine.
    if (const auto drawn = drawnTable().constFind(symbol); drawn != drawnTable().constEnd())
        return QIcon(new DrawnEngine(*drawn));
    const QString name = themeName(symbol);
    // An empty name means that the symbol is in neither table, and the theme is not asked.
    return name.isEmpty() ? QIcon() : QIcon::fromTheme(name);
}

// For icons that must follow the palette while they are shown. The colour is looked up at drawing
// time in TextColourEngine, so the icon can be kept across a change of theme.
QIcon inTextColour(const QString& symbol)
{
    const QIcon base = icon(symbol);
    // A null icon is returned unwrapped: around an engine it would no longer report itself as
    // null, and callers could not tell that the symbol is missing.
    return base.isNull() ? base : QIcon(new TextColourEngine(base));
}

// Gives the whole symbol one flat colour, chosen now. An icon made this way keeps its colour when
// the palette changes and has to be made again. Differences of shade within the original are lost;
// shaded() keeps them.
QIcon tinted(const QString& symbol, const QColor& colour, int size)
{
    const QIcon base = icon(symbol);
    // An invalid colour means no tint: the icon comes back as the theme or the drawn shape has it.
    if (base.isNull() || !colour.isValid())
        return base;
    QIcon result;
    // Two pictures are prepared, for normal and for doubled screens: for a size of 16 they are
    // asked for at 16 and 32 pixels, and QIcon picks the one that fits when drawing.
    for (const qreal scale : {1.0, 2.0}) {
        QPixmap pixmap = base.pixmap(QSize(size, size), scale);
        QPainter painter(&pixmap);
        // The alpha of the result is the picture's alpha times the colour's, so a half transparent
        // colour gives a half transparent icon.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        // The rectangle counts device pixels, while the painter works in logical ones. At scale 2
        // it is larger than the picture, and what lies outside is clipped.
        painter.fillRect(pixmap.rect(), colour);
        // The painter must have finished before the pixmap is handed to the icon.
        painter.end();
        result.addPixmap(pixmap);
    }
    return result;
}

// Colours a symbol but keeps its light and dark parts apart, where tinted() would flatten them.
// Dark areas take the colour itself and lighter areas move towards white. Like tinted(), it fixes
// the colour at the time of the call.
QIcon shaded(const QString& symbol, const QColor& colour, int size)
{
    const QIcon base = icon(symbol);
    if (base.isNull())
        return base;
    QIcon result;
    for (const qreal scale : {1.0, 2.0}) {
        // In this format a pixel is one 32-bit QRgb value, which the cast of the scan line below
        // depends on. The theme may deliver pictures in other formats.
        QImage image = base.pixmap(QSize(size, size), scale).toImage().convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = line[x];
                const double light = qGray(qUnpremultiply(p)) / 255.0 * 0.8;
                // Moves a channel towards 255 by the share `light`. An opaque black pixel has
                // light 0 and gives the colour itself; an opaque white one has 0.8, so a channel
                // of 100 becomes 100 + 155 * 0.8 = 224. Stopping at 0.8 keeps a trace of the
                // colour even in white parts.
                const auto mix = [&](int c) { return static_cast<int>(c + (255 - c) * light); };
                // A translucent colour (the palette's placeholder text) stays translucent.
                line[x] = qRgba(mix(colour.red()), mix(colour.green()), mix(colour.blue()),
                                static_cast<int>(qAlpha(p) * colour.alphaF()));
            }
        }
        QPixmap pixmap = QPixmap::fromImage(image);
        // Marks the larger picture as meant for doubled screens: for a size of 16, its 32 pixels
        // then count as 16 and not as an icon twice as large.
        pixmap.setDevicePixelRatio(scale);
        result.addPixmap(pixmap);
    }
    return result;
}

// Returns one finished picture and not an icon, so it has no variants for other sizes or modes.
QPixmap gradient(const QString& symbol, const QColor& colour, int size)
{
    QPixmap pixmap = icon(symbol).pixmap(QSize(size, size));
    // Covers an unknown symbol too: a null icon yields a null pixmap, which the caller receives
    // unchanged.
    if (pixmap.isNull())
        return pixmap;
    QPainter p(&pixmap);
    // As in tinted(), the fill shows only where the symbol has pixels.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    QLinearGradient fill(0, 0, 0, pixmap.height());
    // Begins at the top with the colour made a quarter brighter (125 percent) and passes into the
    // plain colour further down.
    fill.setColorAt(0, colour.lighter(125));
    fill.setColorAt(1, colour);
    p.fillRect(pixmap.rect(), fill);
    return pixmap;
}

} // namespace kol::SymbolIcons

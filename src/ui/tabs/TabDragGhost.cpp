/*
 * Draws the picture of a dragged tab and moves it along with the pointer. One pair of functions,
 * for size and for painting, serves both the live panel and the pixmap from render(), so the two
 * agree. A drag runs through show(), then follow() for each move, then hide(). The panel reads its
 * owner's model through a pointer, so a change of look reaches the screen only after relook().
 */
#include "ui/tabs/TabDragGhost.h"

#include "platform/SymbolIcons.h"
#include "ui/brand/Brand.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QRegion>

namespace kol {

namespace {

// Sizes are set in pixels because the look is laid out with fixed pixel heights and gaps.
QFont pixelFont(int pixels, QFont::Weight weight = QFont::Normal)
{
    QFont font = QGuiApplication::font();
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

// lookSize() and paintLook() both build on these; if they drifted apart, a title that should fit
// would be elided.
constexpr int chipInset = 12;
constexpr int chipIcon = 16;
constexpr int chipGap = 6;

// A title 60 wide gives a chip of 12 + 16 + 6 + 60 + 12 = 106. One of 300 would give 346 and is
// capped at 240, which leaves 194 for the text, elided by paintLook().
QSize lookSize(const TabDragGhost::Model& model)
{
    if (model.detaching)
        return {TabDragGhost::panelWidth, TabDragGhost::panelHeight};
    const QFontMetrics metrics(pixelFont(12));
    const int width = chipInset + chipIcon + chipGap + metrics.horizontalAdvance(model.title) + chipInset;
    return {std::min(width, TabDragGhost::panelWidth), TabDragGhost::chipHeight};
}

QPainterPath rounded(const QRectF& rect, double radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

void paintLook(QPainter& p, const QRect& area, const TabDragGhost::Model& model, const QPalette& palette)
{
    p.setRenderHint(QPainter::Antialiasing);
    QColor outline = Brand::accent(palette);
    outline.setAlphaF(0.6);
    const QColor text = palette.color(QPalette::WindowText);
    if (!model.detaching) {
        // Half a pixel of inset puts the 1 wide outline on pixel centres, so it is sharp and not
        // cut at the edge.
        const QRectF shape = QRectF(area).adjusted(0.5, 0.5, -0.5, -0.5);
        p.fillPath(rounded(shape, 6), palette.color(QPalette::Window));
        p.setPen(QPen(outline, 1));
        p.drawPath(rounded(shape, 6));
        const int iconTop = area.top() + (area.height() - chipIcon) / 2;
        p.drawPixmap(area.left() + chipInset, iconTop,
                     SymbolIcons::tinted(model.symbol, model.tint, chipIcon).pixmap(chipIcon, chipIcon));
        const QRect textRect(area.left() + chipInset + chipIcon + chipGap, area.top(),
                             area.width() - 2 * chipInset - chipIcon - chipGap, area.height());
        p.setFont(pixelFont(12));
        p.setPen(text);
        p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                   p.fontMetrics().elidedText(model.title, Qt::ElideRight, textRect.width()));
        return;
    }
    const QRectF shape = QRectF(area).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath clip = rounded(shape, 10);
    p.save();
    p.setClipPath(clip);
    p.fillRect(area, palette.color(QPalette::Window));
    // The title bar of the miniature window; its square corners are cut by the rounded clip set
    // above.
    const QRect bar(area.left(), area.top(), area.width(), 24);
    p.fillRect(bar, palette.color(QPalette::Button));
    int x = bar.left() + 10;
    for (const QColor& light : {StandardColour::red(), StandardColour::yellow(), StandardColour::green()}) {
        QColor c = light;
        c.setAlphaF(0.8);
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        // QRect::center() rounds down: for a bar 24 high at 0 it is 11, so the circle runs from 7
        // to 16. The three lights start 10, 25 and 40 from the left.
        p.drawEllipse(QRectF(x, bar.center().y() - 4.5 + 0.5, 9, 9));
        x += 9 + 6;
    }
    // Body: symbol, title and hint, centred together.
    const QRect body(area.left(), bar.bottom() + 1, area.width(), area.height() - bar.height());
    const QFont titleFont = pixelFont(12, QFont::Medium);
    QFont hintFont = pixelFont(10);
    const int symbolSize = 30;
    const int lineTitle = QFontMetrics(titleFont).height();
    const int lineHint = QFontMetrics(hintFont).height();
    const int total = symbolSize + 8 + lineTitle + 8 + lineHint;
    // With text lines of 15 and 12, for example, the group is 30 + 8 + 15 + 8 + 12 = 73 high and
    // starts at 24 + (126 - 73) / 2 = 50.
    int y = body.top() + (body.height() - total) / 2;
    p.drawPixmap(body.center().x() - symbolSize / 2, y,
                 SymbolIcons::tinted(model.symbol, model.tint, symbolSize).pixmap(symbolSize, symbolSize));
    y += symbolSize + 8;
    p.setFont(titleFont);
    p.setPen(text);
    const QRect titleRect(body.left() + 10, y, body.width() - 20, lineTitle);
    p.drawText(titleRect, Qt::AlignCenter, p.fontMetrics().elidedText(model.title, Qt::ElideRight, titleRect.width()));
    y += lineTitle + 8;
    p.setFont(hintFont);
    p.setPen(palette.color(QPalette::PlaceholderText));
    p.drawText(QRect(body.left(), y, body.width(), lineHint), Qt::AlignCenter,
               QCoreApplication::translate("TabDragGhost", "Relâcher pour détacher"));
    // Lifts the clip before the outline is drawn; the stroke is centred on that same path and
    // would lose its outer half.
    p.restore();
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(outline, 1));
    p.drawPath(clip);
}

// The panel: only as large as the look it draws, so nothing needs to be transparent where no
// compositor blends windows; its rounded corners come from a mask.
class GhostPanel : public QWidget {
public:
    // The model is borrowed, not owned, and must outlive the panel. The flags and attributes keep
    // the panel from taking input or activation from the window where the drag is going on.
    explicit GhostPanel(const TabDragGhost::Model* model)
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                               | Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus
                               | Qt::X11BypassWindowManagerHint | Qt::NoDropShadowWindowHint),
          model_(model)
    {
        setObjectName(QStringLiteral("tabDragGhost"));
        setAccessibleName(QCoreApplication::translate("TabDragGhost", "Onglet déplacé"));
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }

    void relook()
    {
        const QSize size = lookSize(*model_);
        if (size != this->size())
            resize(size);
        // The mask is cut from rect(), so it has to follow the resize. The radii repeat those of
        // paintLook(), 10 and 6.
        setMask(QRegion(rounded(QRectF(rect()), model_->detaching ? 10 : 6).toFillPolygon().toPolygon()));
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        paintLook(p, rect(), *model_, palette());
    }

private:
    const TabDragGhost::Model* model_;
};

} // namespace

// Deletes the panel while model_, which it points to, still exists.
TabDragGhost::~TabDragGhost() { hide(); }

bool TabDragGhost::canPlaceWindows()
{
    // A prefix test, so variants such as "wayland-egl" count as Wayland too.
    return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

void TabDragGhost::show(const QString& title, const QString& symbol, const QColor& tint)
{
    model_.title = title;
    model_.symbol = symbol;
    model_.tint = tint;
    model_.detaching = false;
    // Removes a panel left from an earlier drag; without one it does nothing.
    hide();
    auto* panel = new GhostPanel(&model_);
    panel_ = panel;
    // The size has to be settled before place(), which centres by the panel's width.
    panel->relook();
    place();
    panel->show();
    panel->raise();
}

void TabDragGhost::follow(bool detaching)
{
    if (detaching != model_.detaching) {
        model_.detaching = detaching;
        // The cast holds because show() is where panel_ is set, always to a GhostPanel.
        if (panel_)
            static_cast<GhostPanel*>(panel_.data())->relook();
    }
    // Runs after a possible change of look, as the wider panel needs a new left edge to stay
    // centred.
    place();
}

void TabDragGhost::hide()
{
    if (panel_) {
        panel_->hide();
        // Deleted at once rather than later, so no panel is left holding a pointer to the model.
        delete panel_.data();
    }
    panel_ = nullptr;
}

void TabDragGhost::place()
{
    if (!panel_)
        return;
    // Centred on the pointer, its top edge 20 above it: the chip reaches from 20 above the pointer
    // to 6 below, the miniature window hangs from the same line.
    const QPoint pointer = QCursor::pos();
    // With the pointer at (500, 300) and a panel 240 wide, the top-left corner goes to (380, 280).
    panel_->move(pointer.x() - panel_->width() / 2, pointer.y() - aboveThePointer);
}

QPixmap TabDragGhost::render(const Model& model, const QPalette& palette)
{
    const QSize size = lookSize(model);
    QPixmap pixmap(size);
    // A new pixmap has undefined contents, and the corners outside the rounded shape are never
    // painted. Here they stay transparent, where the panel uses a mask.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    paintLook(p, QRect(QPoint(0, 0), size), model, palette);
    return pixmap;
}

} // namespace kol

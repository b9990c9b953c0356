/*
 * Shows one ribbon button and turns clicks and keys into a menu or an action. A left release
 * inside the button and the Space, Return and Enter keys all end in click(), which builds a menu
 * from menu_ when one is set and runs action_ otherwise. The setters only store state and ask for
 * a repaint, and paintEvent draws from that state. The dimmed state is the button's own flag, not
 * Qt's, so events still arrive and the handlers check enabled_ themselves.
 */
#include "ui/ribbon/RibbonButton.h"

#include "platform/SymbolIcons.h"
#include "ui/brand/Brand.h"

#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace kol {

namespace {

constexpr int symbolPixels = 20;
// The symbol is centred in this frame: (24 - 20) / 2 leaves 2 pixels around it.
constexpr int symbolFrame = 24;

QFont titleFont(const QFont& base)
{
    QFont font = base;
    font.setPixelSize(11); // 10.5 pt: the nearest whole pixel that stays readable
    return font;
}

} // namespace

RibbonButton::RibbonButton(const QString& title, const QString& symbol, const QColor& tint, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("ribbonButton"));
    // Reached with Tab only: a mouse click does not take the keyboard focus from the widget that
    // has it.
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
    setLook(title, symbol, tint);
}

void RibbonButton::setLook(const QString& title, const QString& symbol, const QColor& tint)
{
    // Compared before title_ is overwritten. Only the title affects sizeHint(), so a new symbol or
    // tint needs a repaint but no new layout.
    const bool resized = title != title_;
    title_ = title;
    symbol_ = symbol;
    tint_ = tint;
    setAccessibleName(title);
    if (resized)
        updateGeometry();
    update();
}

void RibbonButton::setHighlighted(bool on)
{
    if (on != highlighted_) {
        highlighted_ = on;
        update();
    }
}

void RibbonButton::setEnabledLook(bool on)
{
    if (on == enabled_)
        return;
    enabled_ = on;
    if (!on)
        hovering_ = false;
    update();
}

QSize RibbonButton::sizeHint() const
{
    // The title at its natural width, at least 54 wide, with 4 on each side; 3 above and below.
    const int label = std::max(54, QFontMetrics(titleFont(font())).horizontalAdvance(title_));
    // Must agree with paintEvent, which starts the title at 3 + 24 + 2 = 29. A title 40 wide gives
    // a button 54 + 8 = 62 wide, one 80 wide gives 88.
    const int height = symbolFrame + 2 + QFontMetrics(titleFont(font())).height();
    return {label + 8, height + 6};
}

void RibbonButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!enabled_)
        p.setOpacity(0.35);
    // Inset by half of the 1.5 pen, so the border is not cut off at the widget's edges.
    const QRectF area = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
    QPainterPath shape;
    shape.addRoundedRect(area, 6, 6);
    // Hovering wins over the active look: a highlighted button under the pointer is filled at
    // 0.12, not 0.08, and keeps its border.
    const double fill = hovering_ ? 0.12 : highlighted_ ? 0.08 : 0;
    if (fill > 0) {
        QColor c = palette().color(QPalette::WindowText);
        c.setAlphaF(fill);
        p.fillPath(shape, c);
    }
    if (highlighted_) {
        p.setPen(QPen(StandardColour::orange(), 1.5));
        p.drawPath(shape);
    }
    const QPixmap symbol = SymbolIcons::gradient(symbol_, tint_, symbolPixels);
    const int top = 3;
    if (!symbol.isNull())
        p.drawPixmap((width() - symbolPixels) / 2, top + (symbolFrame - symbolPixels) / 2, symbol);
    p.setFont(titleFont(font()));
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(QRect(0, top + symbolFrame + 2, width(), height() - top - symbolFrame - 2), Qt::AlignHCenter | Qt::AlignTop, title_);
}

void RibbonButton::enterEvent(QEnterEvent*)
{
    hovering_ = enabled_;
    update();
}

void RibbonButton::leaveEvent(QEvent*)
{
    hovering_ = false;
    update();
}

void RibbonButton::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // A menu or another window took the focus: no highlight is left behind.
    if (event->type() == QEvent::ActivationChange) {
        hovering_ = false;
        update();
    }
}

void RibbonButton::mouseReleaseEvent(QMouseEvent* event)
{
    // Releasing outside the button cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        click();
}

void RibbonButton::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void RibbonButton::click()
{
    hovering_ = false;
    update();
    // The one gate for mouse, keys and direct callers: a dimmed button runs nothing.
    if (!enabled_)
        return;
    if (menu_) {
        // Under the button, aligned with its left edge; built afresh so titles and checks are current.
        auto* menu = new QMenu(this);
        menu->setObjectName(QStringLiteral("ribbonMenu"));
        // Each click makes a new menu, so it has to delete itself; openMenu_ is a QPointer and
        // does not dangle afterwards.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        fill(menu, menu_());
        openMenu_ = menu;
        QPointer<RibbonButton> self(this);
        connect(menu, &QMenu::aboutToHide, this, [self] {
            if (self) {
                self->hovering_ = false;
                self->update();
            }
        });
        // popup() returns at once, so click() ends while the menu is still open.
        menu->popup(mapToGlobal(QPoint(0, height())));
        return;
    }
    if (action_)
        action_();
}

void RibbonButton::fill(QMenu* menu, const QList<RibbonMenuItem>& items)
{
    for (const RibbonMenuItem& item : items) {
        switch (item.kind) {
        case RibbonMenuItem::Kind::action: {
            QAction* action = menu->addAction(item.title);
            action->setEnabled(item.enabled);
            // Only a checked item is made checkable; Qt's own toggling of it does not matter,
            // since the next click builds the menu again.
            action->setCheckable(item.checked);
            action->setChecked(item.checked);
            // Copied because click() passes a temporary list that is gone before the user picks an
            // entry.
            const std::function<void()> run = item.run;
            QObject::connect(action, &QAction::triggered, menu, [run] {
                if (run)
                    run();
            });
            break;
        }
        case RibbonMenuItem::Kind::submenu: {
            QMenu* sub = menu->addMenu(item.title);
            sub->setTitle(item.title);
            fill(sub, item.items);
            break;
        }
        case RibbonMenuItem::Kind::separator:
            menu->addSeparator();
            break;
        }
    }
}

} // namespace kol

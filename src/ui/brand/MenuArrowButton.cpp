#include "ui/brand/MenuArrowButton.h"

#include <QStyleOptionToolButton>
#include <QStylePainter>

namespace kol {

MenuArrowButton::MenuArrowButton(QWidget* parent) : QToolButton(parent)
{
    setPopupMode(QToolButton::InstantPopup);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
}

namespace {
// Between the label's own room and the arrow, and after the arrow.
constexpr int arrowGap = 6;
constexpr int arrowMargin = 8;
} // namespace

// The label keeps the room a plain button gives it; the arrow comes a gap after it.
int MenuArrowButton::arrowRoom() const
{
    return arrowGap + style()->pixelMetric(QStyle::PM_MenuButtonIndicator, nullptr, this) - 4 + arrowMargin;
}

QSize MenuArrowButton::sizeHint() const
{
    QSize size = QToolButton::sizeHint();
    size.rwidth() += arrowRoom();
    return size;
}

QSize MenuArrowButton::minimumSizeHint() const { return sizeHint(); }

void MenuArrowButton::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    // Qt's own mark in the corner is left out: the arrow below takes its place.
    option.features &= ~QStyleOptionToolButton::HasMenu;
    QStyleOptionToolButton frame = option;
    frame.text.clear();
    frame.icon = QIcon();
    painter.drawComplexControl(QStyle::CC_ToolButton, frame);
    QStyleOptionToolButton label = option;
    label.rect = option.rect.adjusted(0, 0, -arrowRoom(), 0);
    painter.drawControl(QStyle::CE_ToolButtonLabel, label);
    QStyleOption arrow = option;
    const int size = style()->pixelMetric(QStyle::PM_MenuButtonIndicator, nullptr, this) - 4;
    arrow.rect = QRect(label.rect.right() + 1 + arrowGap, option.rect.center().y() - size / 2, size, size);
    painter.drawPrimitive(QStyle::PE_IndicatorArrowDown, arrow);
}

} // namespace kol

#include "terminal/KolvenmarkTerminalView.h"

#include <QPainter>
#include <QTimer>

namespace kol {

void KolvenmarkTerminalView::scheduleRepaint()
{
    // Output comes in many small chunks: the screen and the scroll bar follow at most once a frame.
    if (!refreshTimer_->isActive())
        refreshTimer_->start();
}

// --- Painting ----------------------------------------------------------------------------------

void KolvenmarkTerminalView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QColor background = emulator_->reverseVideo() ? style_.foreground : style_.background;
    p.fillRect(rect(), background);
    const int rows = emulator_->rows();
    const int columns = emulator_->columns();
    const auto [selStart, selEnd] = orderedSelection();
    const bool haveSelection = selection_.has_value();
    const QColor selectionColor = QColor(90, 110, 160);
    for (int r = 0; r < rows; ++r) {
        const int line = r - scrollOffset_;
        const int64_t abs = emulator_->absoluteLine(line);
        const int y = r * cellHeight_;
        for (int c = 0; c < columns; ++c) {
            TerminalCell cell = emulator_->cell(line, c);
            if (cell.width == 0)
                continue;
            const int span = std::max(1, cell.width);
            QColor fg = cell.foreground;
            QColor bg = cell.defaultBackground ? background : cell.background;
            if (cell.reverse != emulator_->reverseVideo())
                std::swap(fg, bg);
            const Point here{abs, c};
            const bool selected = haveSelection && !(here < selStart) && here < selEnd;
            if (selected)
                bg = selectionColor;
            const QRectF box(c * cellWidth_, y, cellWidth_ * span, cellHeight_);
            if (bg != background)
                p.fillRect(box, bg);
            if (!cell.text.isEmpty() && cell.text != QLatin1String(" ") && !(cell.blink && !blinkOn_)) {
                p.setFont(cell.bold ? (cell.italic ? boldItalicFont_ : boldFont_) : (cell.italic ? italicFont_ : font_));
                p.setPen(fg);
                p.drawText(QPointF(c * cellWidth_, y + ascent_), cell.text);
            }
            if (cell.underline) {
                p.setPen(fg);
                p.drawLine(QPointF(box.left(), y + ascent_ + 2), QPointF(box.right(), y + ascent_ + 2));
                if (cell.underline == 2)
                    p.drawLine(QPointF(box.left(), y + ascent_ + 4), QPointF(box.right(), y + ascent_ + 4));
            }
            if (cell.strike) {
                p.setPen(fg);
                p.drawLine(QPointF(box.left(), y + cellHeight_ / 2.0), QPointF(box.right(), y + cellHeight_ / 2.0));
            }
            c += span - 1;
        }
    }
    // The cursor, only when the bottom of the screen is shown.
    if (scrollOffset_ == 0 && emulator_->cursorVisible()) {
        const int r = emulator_->cursorRow();
        const int c = emulator_->cursorColumn();
        const QRectF box(c * cellWidth_, r * cellHeight_, cellWidth_, cellHeight_);
        const bool showBlink = !emulator_->cursorBlink() || blinkOn_ || !hasFocus();
        if (showBlink) {
            if (!hasFocus()) {
                p.setPen(style_.caret);
                p.setBrush(Qt::NoBrush);
                p.drawRect(box.adjusted(0.5, 0.5, -0.5, -0.5));
            } else {
                switch (emulator_->cursorShape()) {
                case CursorShape::Block: {
                    p.fillRect(box, style_.caret);
                    TerminalCell cell = emulator_->cell(r, c);
                    if (!cell.text.isEmpty()) {
                        p.setFont(cell.bold ? boldFont_ : font_);
                        p.setPen(background);
                        p.drawText(QPointF(box.left(), box.top() + ascent_), cell.text);
                    }
                    break;
                }
                case CursorShape::Underline:
                    p.fillRect(QRectF(box.left(), box.bottom() - 2, box.width(), 2), style_.caret);
                    break;
                case CursorShape::Bar:
                    p.fillRect(QRectF(box.left(), box.top(), 2, box.height()), style_.caret);
                    break;
                }
            }
        }
    }
}

} // namespace kol

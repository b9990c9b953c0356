// Painting the grid. Output may arrive far faster than a screen shows it, so the view paints at
// once after a quiet moment and otherwise at most once a screen refresh, only the rows the emulator
// reports changed (and the cursor's), and each row as runs of cells that share their colours and
// attributes, one text call a run.
#include "terminal/KolvenmarkTerminalView.h"

#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace kol {

void KolvenmarkTerminalView::scheduleRepaint()
{
    // Output that follows a quiet moment (an echo, a prompt) is painted in this turn of the event
    // loop: a zero timer runs once the chunk being read is fully taken in. Output that keeps coming
    // is coalesced to one frame a screen refresh, so that painting never crowds out reading.
    const qreal hz = screen() ? screen()->refreshRate() : 60.0;
    const int frame = std::clamp(int(1000.0 / std::max(hz, 1.0)), 4, 50);
    const bool quiet = !lastOutput_.isValid() || lastOutput_.elapsed() >= frame;
    lastOutput_.start();
    if (!refreshTimer_->isActive())
        refreshTimer_->start(quiet ? 0 : frame);
}

void KolvenmarkTerminalView::refreshFrame()
{
    if (scrollBarDirty_) {
        scrollBarDirty_ = false;
        updateScrollBar(false);
    }
    const auto [first, end] = emulator_->takeDamage();
    if (scrollOffset_ != 0 || selection_) {
        // Scrolled back or selecting: what is shown moves with the output.
        update();
        return;
    }
    const int gridWidth = width() - scrollBar_->width();
    if (first < end)
        update(QRect(0, first * cellHeight_, gridWidth, (end - first) * cellHeight_));
    // The cursor leaves a cell and enters another without the rows changing.
    const QRect cursor = cursorArea();
    if (cursor != paintedCursor_) {
        update(paintedCursor_);
        update(cursor);
    }
}

// Whether a character drawn in a run lands on its own cell: the font has it, at one cell's width.
bool KolvenmarkTerminalView::fitsGrid(uint32_t character)
{
    if (character >= 0x20 && character < 0x7f)
        return true;
    auto it = gridFit_.find(character);
    if (it != gridFit_.end())
        return it->second;
    const QFontMetricsF metrics(font_);
    const char32_t c = char32_t(character);
    const bool fits = metrics.inFontUcs4(character)
        && std::abs(metrics.horizontalAdvance(QString::fromUcs4(&c, 1)) - cellWidth_) < 0.01;
    gridFit_.emplace(character, fits);
    return fits;
}

const QFont& KolvenmarkTerminalView::fontFor(bool bold, bool italic) const
{
    return bold ? (italic ? boldItalicFont_ : boldFont_) : (italic ? italicFont_ : font_);
}

void KolvenmarkTerminalView::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    const QColor background = emulator_->reverseVideo() ? style_.foreground : style_.background;
    const QRect area = event->rect();
    p.fillRect(area, background);
    const int rows = emulator_->rows();
    const int firstRow = std::max(0, area.top() / cellHeight_);
    const int lastRow = std::min(rows - 1, area.bottom() / cellHeight_);
    for (int r = firstRow; r <= lastRow; ++r)
        paintRow(p, r, background);
    paintCursor(p, background);
}

// A line of double width shows its cells twice as wide (the left half of the columns); a line of
// double height shows the top or the bottom half of its characters drawn twice as high. The
// painter is set so the row is drawn at y 0 in its own cell units either way.
void KolvenmarkTerminalView::placeRow(QPainter& p, int row, LineSize size) const
{
    p.translate(0, row * cellHeight_);
    if (size == LineSize::Normal)
        return;
    if (size == LineSize::DoubleWidth) {
        p.scale(2, 1);
        return;
    }
    // Each half shows only its own half of the characters.
    p.setClipRect(QRect(0, 0, width(), cellHeight_), Qt::IntersectClip);
    p.scale(2, 2);
    if (size == LineSize::BottomHalf)
        p.translate(0, -cellHeight_ / 2.0);
}

KolvenmarkTerminalView::LineSize KolvenmarkTerminalView::lineSize(const TerminalGridCell* cells) const
{
    // Every cell of such a line carries its size in its pen, in the scroll-back too.
    const TerminalPen& pen = emulator_->grid().pen(cells[0].pen);
    if (pen.doubleHeight == 1)
        return LineSize::TopHalf;
    if (pen.doubleHeight == 2)
        return LineSize::BottomHalf;
    return pen.doubleWidth ? LineSize::DoubleWidth : LineSize::Normal;
}

void KolvenmarkTerminalView::paintRow(QPainter& p, int row, const QColor& background)
{
    const int line = row - scrollOffset_;
    const int64_t abs = emulator_->absoluteLine(line);
    const TerminalGridCell* cells = emulator_->lineCells(line, rowCells_);
    if (!cells)
        return;
    const LineSize size = lineSize(cells);
    // Only the left half of a double-size line has room on the screen.
    const int columns = size == LineSize::Normal ? emulator_->columns() : (emulator_->columns() + 1) / 2;
    const int y = 0;
    p.save();
    placeRow(p, row, size);
    const TerminalScreen& grid = emulator_->grid();
    // Plain copies rather than a structured binding: clang 14 cannot capture those in a lambda.
    const auto ordered = orderedSelection();
    const auto selStart = ordered.first;
    const auto selEnd = ordered.second;
    const bool haveSelection = selection_.has_value();
    auto selected = [&](int column) {
        const Point here{abs, column};
        return haveSelection && !(here < selStart) && here < selEnd;
    };
    // A cell drawn on its own: wide, with combining marks, or a character the font does not fit.
    auto alone = [&](int column) {
        const uint32_t ch = cells[column].character;
        return TerminalScreen::isWide(cells, emulator_->columns(), column) || (ch & TerminalScreen::clusterBit)
            || (ch != 0 && !fitsGrid(ch));
    };
    const bool screenReversed = emulator_->reverseVideo();
    static const QColor selectionColour(90, 110, 160);

    int c = 0;
    QString text;
    while (c < columns) {
        const TerminalGridCell& first = cells[c];
        if (first.character == TerminalScreen::wideRest) {
            ++c;
            continue;
        }
        const bool firstSelected = selected(c);
        const bool single = alone(c);
        // The run: cells of the same pen that each land on their own cell.
        int end = c + (TerminalScreen::isWide(cells, emulator_->columns(), c) ? 2 : 1);
        if (!single) {
            while (end < columns && cells[end].pen == first.pen && selected(end) == firstSelected && !alone(end)
                   && cells[end].character != TerminalScreen::wideRest)
                ++end;
        }
        end = std::min(end, columns);
        const TerminalPen& pen = grid.pen(first.pen);
        QColor fg = VTERM_COLOR_IS_DEFAULT_FG(&pen.foreground) ? style_.foreground : emulator_->rgb(pen.foreground);
        QColor bg = VTERM_COLOR_IS_DEFAULT_BG(&pen.background) ? style_.background : emulator_->rgb(pen.background);
        // Reverse video of the whole screen turns every cell's own reverse over.
        if (bool(pen.reverse) != screenReversed)
            std::swap(fg, bg);
        if (firstSelected)
            bg = selectionColour;
        const QRectF box(c * cellWidth_, y, (end - c) * cellWidth_, cellHeight_);
        if (bg != background)
            p.fillRect(box, bg);
        const bool hidden = pen.blink && !blinkOn_;
        if (!hidden) {
            text.clear();
            bool visible = false;
            for (int k = c; k < end; ++k) {
                const uint32_t ch = cells[k].character;
                if (ch == TerminalScreen::wideRest)
                    continue;
                if (ch == 0 || ch == ' ') {
                    text += QLatin1Char(' ');
                    continue;
                }
                visible = true;
                if (ch < 0x10000 && !(ch >= 0xD800 && ch < 0xE000)) {
                    text += QChar(char16_t(ch));
                } else {
                    for (char32_t u : grid.characters(cells[k].character))
                        text += QString::fromUcs4(&u, 1);
                }
            }
            if (visible) {
                p.setFont(fontFor(pen.bold, pen.italic));
                p.setPen(fg);
                p.drawText(QPointF(box.left(), y + ascent_), text);
            }
            if (pen.underline) {
                p.setPen(fg);
                p.drawLine(QPointF(box.left(), y + ascent_ + 2), QPointF(box.right(), y + ascent_ + 2));
                if (pen.underline == VTERM_UNDERLINE_DOUBLE)
                    p.drawLine(QPointF(box.left(), y + ascent_ + 4), QPointF(box.right(), y + ascent_ + 4));
            }
            if (pen.strike) {
                p.setPen(fg);
                p.drawLine(QPointF(box.left(), y + cellHeight_ / 2.0), QPointF(box.right(), y + cellHeight_ / 2.0));
            }
        }
        c = end;
    }
    p.restore();
}

// Where the cursor is drawn, wide enough for a wide character, twice so on a double-size line.
QRect KolvenmarkTerminalView::cursorArea() const
{
    const int row = emulator_->cursorRow();
    const VTermLineInfo info = emulator_->grid().lineInfo(row);
    const double width = info.doublewidth || info.doubleheight ? cellWidth_ * 2 : cellWidth_;
    return QRect(int(emulator_->cursorColumn() * width) - 1, row * cellHeight_, int(std::ceil(width * 2)) + 2, cellHeight_);
}

void KolvenmarkTerminalView::paintCursor(QPainter& p, const QColor& background)
{
    paintedCursor_ = QRect();
    // The cursor, only when the bottom of the screen is shown.
    if (scrollOffset_ != 0 || !emulator_->cursorVisible())
        return;
    const int r = emulator_->cursorRow();
    const int c = emulator_->cursorColumn();
    const TerminalCell cell = emulator_->cell(r, c);
    const TerminalGridCell* cells = emulator_->lineCells(r, rowCells_);
    const LineSize size = cells ? lineSize(cells) : LineSize::Normal;
    // Drawn in the row's own units, as its cells are.
    const QRectF box(c * cellWidth_, 0, cellWidth_ * std::max(1, cell.width), cellHeight_);
    paintedCursor_ = cursorArea();
    const bool showBlink = !emulator_->cursorBlink() || blinkOn_ || !hasFocus();
    if (!showBlink)
        return;
    p.save();
    placeRow(p, r, size);
    if (!hasFocus()) {
        p.setPen(style_.caret);
        p.setBrush(Qt::NoBrush);
        p.drawRect(box.adjusted(0.5, 0.5, -0.5, -0.5));
        p.restore();
        return;
    }
    switch (emulator_->cursorShape()) {
    case CursorShape::Block:
        p.fillRect(box, style_.caret);
        if (!cell.text.isEmpty()) {
            p.setFont(fontFor(cell.bold, cell.italic));
            p.setPen(background);
            p.drawText(QPointF(box.left(), box.top() + ascent_), cell.text);
        }
        break;
    case CursorShape::Underline:
        p.fillRect(QRectF(box.left(), box.bottom() - 2, box.width(), 2), style_.caret);
        break;
    case CursorShape::Bar:
        p.fillRect(QRectF(box.left(), box.top(), 2, box.height()), style_.caret);
        break;
    }
    p.restore();
}

} // namespace kol

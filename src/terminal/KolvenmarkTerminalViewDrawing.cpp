// Painting the grid. Output may arrive far faster than a screen shows it, so the view paints at
// most once a screen refresh, only the rows the emulator reports changed (and the cursor's), and
// each row as runs of cells that share their colours and attributes, one text call a run.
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

namespace {

constexpr uint32_t widePlaceholder = uint32_t(-1); // libvterm's right half of a wide character

bool sameLook(const VTermScreenCell& a, const VTermScreenCell& b)
{
    return a.attrs.bold == b.attrs.bold && a.attrs.italic == b.attrs.italic && a.attrs.underline == b.attrs.underline
        && a.attrs.blink == b.attrs.blink && a.attrs.reverse == b.attrs.reverse && a.attrs.strike == b.attrs.strike
        && vterm_color_is_equal(&a.fg, &b.fg) && vterm_color_is_equal(&a.bg, &b.bg);
}

} // namespace

void KolvenmarkTerminalView::scheduleRepaint()
{
    // Output comes in many small chunks: the screen and the scroll bar follow at most once a frame.
    if (!refreshTimer_->isActive()) {
        const qreal hz = screen() ? screen()->refreshRate() : 60.0;
        refreshTimer_->start(std::clamp(int(1000.0 / std::max(hz, 1.0)), 4, 50));
    }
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
    const QRect cursor(int(emulator_->cursorColumn() * cellWidth_) - 1, emulator_->cursorRow() * cellHeight_,
                       int(std::ceil(cellWidth_ * 2)) + 2, cellHeight_);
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

void KolvenmarkTerminalView::paintRow(QPainter& p, int row, const QColor& background)
{
    const int line = row - scrollOffset_;
    const int64_t abs = emulator_->absoluteLine(line);
    const int columns = emulator_->columns();
    const int y = row * cellHeight_;
    emulator_->rowCells(line, rowCells_);
    // Plain copies rather than a structured binding: clang 14 cannot capture those in a lambda.
    const auto ordered = orderedSelection();
    const auto selStart = ordered.first;
    const auto selEnd = ordered.second;
    const bool haveSelection = selection_.has_value();
    auto selected = [&](int column) {
        const Point here{abs, column};
        return haveSelection && !(here < selStart) && here < selEnd;
    };
    const bool screenReversed = emulator_->reverseVideo();
    static const QColor selectionColour(90, 110, 160);

    int c = 0;
    while (c < columns) {
        const VTermScreenCell& first = rowCells_[size_t(c)];
        if (first.chars[0] == widePlaceholder) {
            ++c;
            continue;
        }
        const bool firstSelected = selected(c);
        const bool single = first.width != 1 || first.chars[1] != 0 || (first.chars[0] != 0 && !fitsGrid(first.chars[0]));
        // The run: cells that look the same and each land on their own cell.
        int end = c + std::max(1, int(first.width));
        if (!single) {
            while (end < columns) {
                const VTermScreenCell& next = rowCells_[size_t(end)];
                if (next.width != 1 || next.chars[1] != 0 || !sameLook(first, next) || selected(end) != firstSelected
                    || (next.chars[0] != 0 && !fitsGrid(next.chars[0])))
                    break;
                ++end;
            }
        }
        end = std::min(end, columns);
        QColor fg = VTERM_COLOR_IS_DEFAULT_FG(&first.fg) ? style_.foreground : emulator_->rgb(first.fg);
        QColor bg = VTERM_COLOR_IS_DEFAULT_BG(&first.bg) ? style_.background : emulator_->rgb(first.bg);
        if (bool(first.attrs.reverse) != screenReversed)
            std::swap(fg, bg);
        if (firstSelected)
            bg = selectionColour;
        const QRectF box(c * cellWidth_, y, (end - c) * cellWidth_, cellHeight_);
        if (bg != background)
            p.fillRect(box, bg);
        const bool hidden = first.attrs.blink && !blinkOn_;
        if (!hidden) {
            QString text;
            bool visible = false;
            for (int k = c; k < end; ++k) {
                const VTermScreenCell& cell = rowCells_[size_t(k)];
                if (cell.chars[0] == widePlaceholder)
                    continue;
                if (cell.chars[0] == 0 || cell.chars[0] == ' ') {
                    text += QLatin1Char(' ');
                    continue;
                }
                visible = true;
                for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] && cell.chars[i] != widePlaceholder; ++i) {
                    const char32_t ch = char32_t(cell.chars[i]);
                    text += QString::fromUcs4(&ch, 1);
                }
            }
            if (visible) {
                p.setFont(fontFor(first.attrs.bold, first.attrs.italic));
                p.setPen(fg);
                p.drawText(QPointF(box.left(), y + ascent_), text);
            }
            if (first.attrs.underline) {
                p.setPen(fg);
                p.drawLine(QPointF(box.left(), y + ascent_ + 2), QPointF(box.right(), y + ascent_ + 2));
                if (first.attrs.underline == VTERM_UNDERLINE_DOUBLE)
                    p.drawLine(QPointF(box.left(), y + ascent_ + 4), QPointF(box.right(), y + ascent_ + 4));
            }
            if (first.attrs.strike) {
                p.setPen(fg);
                p.drawLine(QPointF(box.left(), y + cellHeight_ / 2.0), QPointF(box.right(), y + cellHeight_ / 2.0));
            }
        }
        c = end;
    }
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
    const QRectF box(c * cellWidth_, r * cellHeight_, cellWidth_ * std::max(1, cell.width), cellHeight_);
    paintedCursor_ = QRect(int(c * cellWidth_) - 1, r * cellHeight_, int(std::ceil(cellWidth_ * 2)) + 2, cellHeight_);
    const bool showBlink = !emulator_->cursorBlink() || blinkOn_ || !hasFocus();
    if (!showBlink)
        return;
    if (!hasFocus()) {
        p.setPen(style_.caret);
        p.setBrush(Qt::NoBrush);
        p.drawRect(box.adjusted(0.5, 0.5, -0.5, -0.5));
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
}

} // namespace kol

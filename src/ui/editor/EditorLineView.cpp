/*
 * Shows and edits an EditorBuffer through a cache of one QTextLayout per line. laidOut() builds a
 * line's layout on demand, and rows() places the shown lines, working them out again only when
 * rowsStale_ is set. An edit changes the buffer while ownEdit_ is set and then goes through
 * afterEdit(), which discards outdated layouts, places the caret, refreshes the scroll ranges and
 * starts the colouring timer. When that timer fires, highlightNow() refills colours_ and drops the
 * layouts, since they take their colours when built. Caret and anchor are buffer offsets, while
 * layouts count from the start of their line, hence the many subtractions of lineStart().
 */
#include "ui/editor/EditorLineView.h"

#include "ui/editor/EditorViewParts.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QPainter>
#include <QScopedValueRollback>
#include <QScrollBar>

#include <cmath>

namespace kol {

namespace {

// Far beyond any line drawn: a line that does not wrap is laid out in one row.
constexpr qreal unwrappedWidth = 1e7;

} // namespace

EditorLineView::EditorLineView(EditorBuffer* buffer, QWidget* parent)
    : QAbstractScrollArea(parent)
    , buffer_(buffer)
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setAutoFillBackground(false);
    ruler_ = new EditorLineRuler(this);
    highlightTimer_.setSingleShot(true);
    connect(&highlightTimer_, &QTimer::timeout, this, &EditorLineView::highlightNow);
    // The flash time covers one full on-and-off cycle, so half of it is one state: 1000 ms gives a
    // toggle each 500 ms. The floor of 100 covers a flash time of 0, for which wakeCaret() does
    // not start the timer.
    caretBlink_.setInterval(std::max(100, QApplication::cursorFlashTime() / 2));
    connect(&caretBlink_, &QTimer::timeout, this, [this] {
        caretOn_ = !caretOn_;
        viewport()->update(caretRect().adjusted(-2, 0, 2, 0));
    });
    autoScroll_.setInterval(50);
    connect(&autoScroll_, &QTimer::timeout, this, &EditorLineView::autoScrollStep);
    verticalScrollBar()->setSingleStep(1);
    installAccessibility();
    // Comes last because it uses ruler_. It passes the members' own defaults back in, so that the
    // font, ruler width and scroll ranges are set before an owner calls apply().
    apply(options_, palette_, *language_, false);
}

EditorLineView::~EditorLineView() = default;

void EditorLineView::apply(const EditorOptions& options, const EditorPalette& palette, const SyntaxLanguage& language, bool wrap)
{
    options_ = options;
    palette_ = palette;
    // Only the address is kept, so the language object must live until the next apply() or the end
    // of the view.
    language_ = &language;
    wrap_ = wrap;
    setFont(EditorViewParts::textFont(options));
    ruler_->setFont(EditorViewParts::rulerFont(options));
    ruler_->setVisible(options.lineNumbers);
    setHorizontalScrollBarPolicy(wrap ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    // laidOut() only ever raises this, so without the reset a change to a smaller font would leave
    // the horizontal range too wide.
    widest_ = 0;
    dropLayouts();
    updateRulerWidth();
    // The stored formats were made from the previous palette and language, so they are computed
    // again at once, not by the timer.
    highlightNow();
    updateScrollBars();
    viewport()->update();
}

// The height of each visual row. Layout, painting, hit testing and row scrolling must use this
// same value, because they turn rows into pixels and back by multiplying and dividing with it.
int EditorLineView::lineSpacing() const { return QFontMetrics(font()).lineSpacing(); }

// --- Layout --------------------------------------------------------------------------------------------------

EditorLineView::Laid& EditorLineView::laidOut(qint64 line) const
{
    // A Laid sits on the heap behind a shared_ptr, so a reference to it stays good when the hash
    // grows. It ends when the entry is removed: by dropLayouts(), by a single remove, or by the
    // trimming in rows().
    if (const auto found = layouts_.constFind(line); found != layouts_.cend())
        return *found.value();
    auto laid = std::make_shared<Laid>();
    laid->layout = std::make_unique<QTextLayout>(buffer_->line(line), font());
    QTextOption option;
    option.setTabStopDistance(QFontMetricsF(font()).horizontalAdvance(u' ') * double(EditorLineCommands::viewTabWidth(options_.tabWidth)));
    option.setWrapMode(wrap_ ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    QTextLayout& layout = *laid->layout;
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    // Text still being composed is not in the buffer. It exists only in the layout of the caret's
    // line, so that layout has to be discarded when the caret leaves.
    if (!preedit_.isEmpty() && buffer_->lineOf(position_) == line)
        layout.setPreeditArea(int(position_ - buffer_->lineStart(line)), preedit_);
    // The formats are handed over here once. A later change of colours_ shows only after the
    // layout has been dropped and built again.
    layout.setFormats(colours_.value(line));
    const qreal width = wrap_ ? std::max(20, viewport()->width() - 2 * textLeft()) : unwrappedWidth;
    const int spacing = lineSpacing();
    layout.beginLayout();
    int rowsMade = 0;
    for (QTextLine row = layout.createLine(); row.isValid(); row = layout.createLine()) {
        row.setLineWidth(width);
        // Rows sit at multiples of the view's spacing and not of their own height, so offsetAt()
        // can find a row by a plain division.
        row.setPosition(QPointF(0, rowsMade * spacing));
        ++rowsMade;
    }
    layout.endLayout();
    // Covers all visual rows: three rows at a spacing of 16 make 48 pixels. The minimum of one row
    // keeps a line from having no height, which would break the stacking in rows().
    laid->height = std::max(1, rowsMade) * spacing;
    if (!wrap_)
        widest_ = std::max(widest_, int(std::ceil(layout.maximumWidth())));
    return *layouts_.insert(line, std::move(laid)).value();
}

void EditorLineView::dropLayouts()
{
    // Line heights may differ after a new layout, so the placed rows go stale with the layouts.
    // Callers must not hold a Laid reference across this.
    layouts_.clear();
    rowsStale_ = true;
}

const std::vector<EditorLineView::Row>& EditorLineView::rows() const
{
    if (!rowsStale_)
        return rows_;
    rows_.clear();
    const qint64 first = firstVisibleLine();
    const qint64 count = buffer_->lineCount();
    const int height = viewport()->height();
    // The first line may have fewer rows than when the shift was set, after an edit or a wider
    // view: a shift of 5 on a line that now has 3 rows becomes 2.
    if (first < count)
        rowShift_ = std::clamp(rowShift_, 0, std::max(0, int(laidOut(first).layout->lineCount()) - 1));
    // Starts above the viewport by the rows scrolled past: a shift of 2 at a spacing of 16 puts
    // the first line's top at -32.
    int top = -rowShift_ * lineSpacing();
    // The check for an empty list lets one line in even when the viewport has no height.
    for (qint64 line = first; line < count && (top < height || rows_.empty()); ++line) {
        const int h = laidOut(line).height;
        rows_.push_back({line, top, h});
        top += h;
    }
    // Layouts far from the view go: scrolling through a large file keeps a few hundred.
    const qint64 last = rows_.empty() ? first : rows_.back().line;
    for (auto it = layouts_.begin(); it != layouts_.end();) {
        if (it.key() < first - keptLayoutLines || it.key() > last + keptLayoutLines)
            it = layouts_.erase(it);
        else
            ++it;
    }
    rowsStale_ = false;
    return rows_;
}

// The bar's value is the line number itself and no second copy is kept, so moving the bar is what
// scrolls the view.
qint64 EditorLineView::firstVisibleLine() const { return verticalScrollBar()->value(); }

void EditorLineView::scrollToLine(qint64 line) { setTop(line, 0); }

void EditorLineView::setTop(qint64 line, int rowShift)
{
    // The bar clamps again to its own range. Near the end of an unwrapped text the view may
    // therefore stop with an earlier line at the top.
    verticalScrollBar()->setValue(int(std::clamp<qint64>(line, 0, buffer_->lineCount() - 1)));
    // Must follow setValue(): a change of line runs scrollContentsBy(), which sets rowShift_ to 0,
    // so a shift stored earlier would be lost.
    if (rowShift_ != rowShift) {
        rowShift_ = rowShift;
        rowsStale_ = true;
        viewport()->update();
        ruler_->update();
    }
}

void EditorLineView::scrollRows(int rows)
{
    qint64 first = firstVisibleLine();
    int shift = rowShift_;
    const qint64 last = verticalScrollBar()->maximum();
    // With a first line of 3 rows at shift 1, three steps down give shift 2, then the next line at
    // shift 0, then that line's second row if it has one. Going up, a step past row 0 lands on the
    // last row of the line before. Both loops end early at the limits of the text.
    for (; rows > 0; --rows) {
        if (shift + 1 < laidOut(first).layout->lineCount())
            ++shift;
        else if (first < last)
            ++first, shift = 0;
        else
            break;
    }
    for (; rows < 0; ++rows) {
        if (shift > 0)
            --shift;
        else if (first > 0)
            shift = std::max(0, laidOut(--first).layout->lineCount() - 1);
        else
            break;
    }
    // The target is worked out in locals and applied once, so the view repaints for the result and
    // not for each step.
    setTop(first, shift);
}

// For 100 lines and a page of 30, the vertical range is 0 to 70 unwrapped and 0 to 99 wrapped.
// Wrapped lines can each fill several rows, so a page of lines says nothing about where the last
// one would fit.
void EditorLineView::updateScrollBars()
{
    const int spacing = lineSpacing();
    const int page = std::max(1, viewport()->height() / spacing);
    const qint64 lines = buffer_->lineCount();
    QScrollBar* v = verticalScrollBar();
    v->setPageStep(page);
    // Unwrapped, the last line may come up to the bottom; wrapped, up to the top.
    v->setRange(0, int(std::max<qint64>(0, wrap_ ? lines - 1 : lines - page)));
    QScrollBar* h = horizontalScrollBar();
    if (wrap_) {
        h->setRange(0, 0);
    } else {
        const int advance = QFontMetrics(font()).horizontalAdvance(u'0');
        h->setSingleStep(std::max(1, advance * 2));
        h->setPageStep(std::max(1, viewport()->width()));
        // One extra character width beyond the margins leaves room for the caret after the end of
        // the widest line.
        h->setRange(0, std::max(0, widest_ + 2 * textLeft() + advance - viewport()->width()));
    }
    // Remembers what the range was computed from, so paintEvent() can tell when a wider line has
    // turned up.
    barWidest_ = widest_;
}

void EditorLineView::scrollContentsBy(int, int dy)
{
    if (dy != 0)
        rowShift_ = 0; // moved by lines: each shown from its first row
    // No pixels are shifted; the rows are placed again and painted whole. For large texts each
    // call restarts the single-shot colouring timer, so colouring waits until scrolling has paused
    // for 150 ms.
    rowsStale_ = true;
    viewport()->update();
    ruler_->update();
    // Large texts are coloured around the visible part: follow the scrolling.
    if (buffer_->size() > wholeTextColouringLimit)
        scheduleHighlight(150);
}

void EditorLineView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    const QRect r = contentsRect();
    // The ruler is a child of the view and fills the left viewport margin. Row tops in viewport
    // coordinates fit it because the ruler and the viewport start at the same height.
    ruler_->setGeometry(QRect(r.left(), r.top(), rulerWidth(), r.height()));
    if (wrap_)
        dropLayouts();
    // Needed without wrapping too, since the viewport's height decides how many lines are placed.
    rowsStale_ = true;
    updateScrollBars();
}

int EditorLineView::rulerWidth() const { return EditorViewParts::rulerWidth(options_, ruler_->font(), buffer_->lineCount()); }

void EditorLineView::updateRulerWidth()
{
    const int width = rulerWidth();
    // Changing the margins resizes the viewport, so it is done only for a new width. The text
    // width changes with it, which moves the breaks of wrapped lines.
    if (viewportMargins().left() != width) {
        setViewportMargins(width, 0, 0, 0);
        const QRect r = contentsRect();
        ruler_->setGeometry(QRect(r.left(), r.top(), width, r.height()));
        if (wrap_)
            dropLayouts();
    }
    ruler_->update();
}

// --- Painting ------------------------------------------------------------------------------------------------

void EditorLineView::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    painter.fillRect(event->rect(), palette_.background);
    const std::vector<Row>& shown = rows();
    const qint64 caretLine = buffer_->lineOf(position_);
    // -1 equals no line number, so no band is drawn when bandLine() has none.
    const qint64 band = bandLine().value_or(-1);
    const EditorSelection sel = selection();
    const qint64 selEnd = sel.start + sel.length;
    const int left = textLeft() - horizontalScrollBar()->value();
    QTextCharFormat selected;
    selected.setBackground(palette_.selection);
    selected.setForeground(palette_.foreground);
    painter.setPen(palette_.foreground);
    const int spaceWidth = QFontMetrics(font()).horizontalAdvance(u' ');
    for (const Row& row : shown) {
        const Laid& laid = laidOut(row.line);
        const qint64 start = buffer_->lineStart(row.line);
        const qint64 length = buffer_->lineLength(row.line);
        if (row.line == band)
            painter.fillRect(QRect(0, row.top, viewport()->width(), row.height), palette_.currentLine);
        QList<QTextLayout::FormatRange> selections;
        // For a line starting at 100 with length 10 and a selection from 105 to 115, a is 5 and b
        // is 10, so five characters are marked, and since 115 lies past 110 the line break is
        // marked too. On an empty line a equals b, so only the break shows.
        if (sel.length > 0 && sel.start <= start + length && selEnd > start) {
            const qint64 a = std::max(sel.start, start) - start, b = std::min(selEnd, start + length) - start;
            if (b > a)
                selections.append({int(a), int(b - a), selected});
            if (selEnd > start + length) {
                // The line break is selected: a space's width after the text shows it.
                const QTextLine last = laid.layout->lineAt(laid.layout->lineCount() - 1);
                painter.fillRect(QRectF(left + last.naturalTextWidth(), row.top + last.y(), spaceWidth, last.height()),
                                 palette_.selection);
            }
        }
        laid.layout->draw(&painter, QPointF(left, row.top), selections);
        if (dropAt_ && buffer_->lineOf(*dropAt_) == row.line)
            laid.layout->drawCursor(&painter, QPointF(left, row.top), int(*dropAt_ - start), 1);
        if (row.line == caretLine && hasFocus() && caretOn_) {
            // The layout's positions include the composing text: with the caret at 5 in the line
            // and the input method's cursor at 2, the caret is drawn at 7.
            const int local = int(position_ - start) + (preedit_.isEmpty() ? 0 : preeditCursor_);
            laid.layout->drawCursor(&painter, QPointF(left, row.top), local, 1);
        }
    }
    // Lines laid out for this paint may be wider than any before: the bar follows, after the paint.
    if (!wrap_ && widest_ > barWidest_)
        QMetaObject::invokeMethod(this, &EditorLineView::updateScrollBars, Qt::QueuedConnection);
}

std::optional<qint64> EditorLineView::bandLine() const
{
    if (!options_.highlightCurrentLine || hasSelection())
        return std::nullopt;
    return buffer_->lineOf(position_);
}

std::pair<qint64, qint64> EditorLineView::colouredWindow() const
{
    // The window's end is exclusive and may equal the line count, which has no line start; the end
    // of the buffer stands for it.
    const auto lineOffset = [this](qint64 line) { return line >= buffer_->lineCount() ? buffer_->size() : buffer_->lineStart(line); };
    return {lineOffset(coloured_.first), lineOffset(coloured_.second)};
}

QRect EditorLineView::characterRect(qint64 offset) const
{
    offset = std::clamp<qint64>(offset, 0, buffer_->size());
    const qint64 line = buffer_->lineOf(offset);
    // Only placed rows are searched, so an offset outside the shown lines falls through to the
    // empty rectangle.
    for (const Row& row : rows()) {
        if (row.line != line)
            continue;
        const Laid& laid = laidOut(line);
        const int local = int(offset - buffer_->lineStart(line));
        const QTextLine visual = laid.layout->lineForTextPosition(local);
        if (!visual.isValid())
            return {};
        const int x = int(visual.cursorToX(local));
        // At the end of a line there is no next character to measure to, so the box gets the width
        // of a space.
        const int next = local < buffer_->lineLength(line) ? int(visual.cursorToX(local + 1))
                                                           : x + QFontMetrics(font()).horizontalAdvance(u' ');
        const int left = textLeft() - horizontalScrollBar()->value();
        // In right-to-left text the next position lies left of this one, so the smaller x is the
        // left edge and the width is the absolute difference, at least one pixel.
        return {left + std::min(x, next), row.top + int(visual.y()), std::max(1, std::abs(next - x)), int(visual.height())};
    }
    return {};
}

QRect EditorLineView::caretRect() const
{
    const QRect r = characterRect(position_);
    if (r.isNull())
        return {};
    const qint64 line = buffer_->lineOf(position_);
    const int local = int(position_ - buffer_->lineStart(line));
    const QTextLine visual = laidOut(line).layout->lineForTextPosition(local);
    // Only top and height come from characterRect(). Its left edge is the wrong side of the
    // character in right-to-left text, so x is asked of the layout.
    return {int(visual.cursorToX(local)) + textLeft() - horizontalScrollBar()->value(), r.y(), 1, r.height()};
}

qint64 EditorLineView::offsetAt(QPoint point) const
{
    const std::vector<Row>& shown = rows();
    if (shown.empty())
        return 0;
    // A point below the text matches no row and falls to the last one.
    const Row* row = &shown.back();
    for (const Row& r : shown)
        if (point.y() < r.top + r.height) {
            row = &r;
            break;
        }
    const Laid& laid = laidOut(row->line);
    // For a row top of -32, a spacing of 16 and y of 5, 37 / 16 gives index 2, the third visual
    // row. Clamping handles points above the first row or below the last.
    const int index = std::clamp((point.y() - row->top) / lineSpacing(), 0, laid.layout->lineCount() - 1);
    const QTextLine visual = laid.layout->lineAt(std::max(0, index));
    const int local = visual.xToCursor(point.x() - textLeft() + horizontalScrollBar()->value());
    // Composing text can make the layout longer than the buffer's line, so the result is held
    // within the line and before its break.
    return buffer_->lineStart(row->line) + std::clamp<qint64>(local, 0, buffer_->lineLength(row->line));
}

// --- Caret and selection -------------------------------------------------------------------------------------

EditorSelection EditorLineView::selection() const
{
    // The same range results from either direction: anchor 9 and caret 4 give start 4 and length
    // 5.
    return {std::min(anchor_, position_), std::abs(position_ - anchor_)};
}

QString EditorLineView::selectedText() const
{
    const EditorSelection s = selection();
    return buffer_->text(s.start, s.start + s.length);
}

void EditorLineView::setCaret(qint64 position, bool keepAnchor)
{
    position = std::clamp<qint64>(position, 0, buffer_->size());
    const qint64 before = buffer_->lineOf(position_);
    position_ = position;
    if (!keepAnchor)
        anchor_ = position;
    if (!preedit_.isEmpty()) {
        // The line the caret was on has the composing text built into its layout, so it must be
        // laid out again without it.
        layouts_.remove(before);
        rowsStale_ = true;
    }
    ensureCaretVisible();
    wakeCaret();
    viewport()->update();
    announceCaret();
    Q_EMIT selectionChanged();
}

void EditorLineView::wakeCaret()
{
    caretOn_ = true;
    // Starting a running timer restarts its interval, so the caret stays solid while it keeps
    // moving. With a flash time of 0 it is left steadily on.
    if (hasFocus() && QApplication::cursorFlashTime() > 0)
        caretBlink_.start();
    else
        caretBlink_.stop();
}

void EditorLineView::setSelection(qint64 anchor, qint64 position)
{
    // Set before setCaret() so that both ends are in place when selectionChanged is raised, once.
    anchor_ = std::clamp<qint64>(anchor, 0, buffer_->size());
    setCaret(position, true);
}

void EditorLineView::selectAll()
{
    anchor_ = 0;
    setCaret(buffer_->size(), true);
}

void EditorLineView::ensureCaretVisible()
{
    const qint64 line = buffer_->lineOf(position_);
    const qint64 first = firstVisibleLine();
    const int height = viewport()->height();
    const Laid& caretLine = laidOut(line);
    const int caretRow = caretLine.layout->lineForTextPosition(int(position_ - buffer_->lineStart(line))).lineNumber();
    // A wrapped line taller than the view shows the caret's row, not the line's start.
    const int shownRows = std::max(1, height / lineSpacing());
    const bool tall = caretLine.height > height;
    if (line < first || (line == first && caretRow < rowShift_)) {
        setTop(line, tall ? caretRow : 0);
    } else if (tall) {
        // With 10 rows fitting and the caret in row 14, the shift becomes 5, which makes row 14
        // the last one shown.
        if (line != first || caretRow >= rowShift_ + shownRows)
            setTop(line, std::max(0, caretRow - shownRows + 1));
    } else {
        // The first line that still shows `line` whole at the bottom.
        int used = caretLine.height;
        qint64 top = line;
        while (top > first && used + laidOut(top - 1).height <= height)
            used += laidOut(--top).height;
        if (top > first)
            scrollToLine(top);
    }
    if (!wrap_) {
        const Laid& laid = laidOut(line);
        const int local = int(position_ - buffer_->lineStart(line));
        const int x = int(laid.layout->lineAt(0).cursorToX(local));
        // Laying out the caret's line may have raised widest_. The range must grow first, or the
        // bar would clamp the value set below to its old maximum.
        updateScrollBars();
        QScrollBar* h = horizontalScrollBar();
        // Scrolling four characters further than needed keeps typing at the edge from scrolling on
        // each keystroke.
        const int margin = QFontMetrics(font()).horizontalAdvance(u'0') * 4;
        const int visible = viewport()->width() - 2 * textLeft();
        if (x < h->value())
            h->setValue(std::max(0, x - margin));
        else if (x > h->value() + visible)
            h->setValue(x - visible + margin);
    }
}

qint64 EditorLineView::verticalMove(qint64 from, int rowsToMove) const
{
    qint64 line = buffer_->lineOf(from);
    const Laid* laid = &laidOut(line);
    const int local = int(from - buffer_->lineStart(line));
    const QTextLine current = laid->layout->lineForTextPosition(local);
    // Without a stored goal the caret's current x is used. A stored one lets the caret pass
    // through short lines and return to its column.
    const qreal x = goalX_.value_or(current.cursorToX(local));
    qint64 row = current.lineNumber() + rowsToMove;
    const qint64 lines = buffer_->lineCount();
    // One row up from row 0 gives -1; if the line before has 3 rows, that becomes 2, its last row.
    // Moving past either end of the text gives offset 0 or the buffer's size.
    while (row < 0) {
        if (line == 0)
            return 0;
        laid = &laidOut(--line);
        row += laid->layout->lineCount();
    }
    while (row >= laid->layout->lineCount()) {
        if (line + 1 >= lines)
            return buffer_->size();
        row -= laid->layout->lineCount();
        laid = &laidOut(++line);
    }
    return buffer_->lineStart(line) + laid->layout->lineAt(int(row)).xToCursor(x);
}

// --- Editing -------------------------------------------------------------------------------------------------

void EditorLineView::afterEdit(qint64 caret, std::optional<qint64> onlyLine)
{
    // An edit within one line (typing) lays out that line again, not the whole screen.
    if (onlyLine) {
        // Valid only when the edit left the number of lines alone: layouts are keyed by line
        // number, and an added or removed line would leave later ones under wrong keys.
        layouts_.remove(*onlyLine);
        rowsStale_ = true;
    } else {
        dropLayouts();
    }
    goalX_.reset();
    anchor_ = position_ = std::clamp<qint64>(caret, 0, buffer_->size());
    // The ruler comes first because it can narrow the viewport that the scroll ranges are measured
    // from; ensureCaretVisible() then needs those ranges to be current.
    updateRulerWidth();
    updateScrollBars();
    ensureCaretVisible();
    wakeCaret();
    viewport()->update();
    scheduleHighlight(120);
    announceCaret();
    Q_EMIT textChanged();
    Q_EMIT selectionChanged();
}

void EditorLineView::insertText(const QString& text)
{
    const EditorSelection s = selection();
    // Empty text with a selection goes on, and deletes the selection.
    if (text.isEmpty() && s.length == 0)
        return;
    // Colours stay on the lines they were on until the next colouring pass.
    const qint64 firstLine = buffer_->lineOf(s.start), lastLine = buffer_->lineOf(s.start + s.length);
    const qint64 before = buffer_->lineCount();
    // Copying the selection can be costly, so it happens only while an accessibility client is
    // active, and before the edit removes the text.
    const QString removed = QAccessible::isActive() ? selectedText() : QString();
    // While this is set, textChangedElsewhere() returns at once, so the view does not adjust its
    // caret twice for its own edit. The earlier value comes back on leaving the scope.
    const QScopedValueRollback<bool> own(ownEdit_, true);
    buffer_->type(s.start, s.start + s.length, text);
    announceEdit(s.start, removed, text);
    const qint64 delta = buffer_->lineCount() - before;
    if (delta != 0 || lastLine != firstLine) {
        QHash<qint64, QList<QTextLayout::FormatRange>> moved;
        for (auto it = colours_.cbegin(); it != colours_.cend(); ++it)
            if (it.key() <= firstLine || it.key() > lastLine)
                moved.insert(it.key() > lastLine ? it.key() + delta : it.key(), it.value());
        colours_ = std::move(moved);
    }
    afterEdit(s.start + text.size(), delta == 0 && lastLine == firstLine ? std::optional(firstLine) : std::nullopt);
}

void EditorLineView::run(const std::optional<EditorEdit>& edit)
{
    if (!edit)
        return;
    const QScopedValueRollback<bool> own(ownEdit_, true);
    buffer_->replace(edit->from, edit->to, edit->replacement);
    afterEdit(edit->selection.start);
    // afterEdit() leaves caret and anchor at one point, so the edit's own selection can only be
    // set after it. The caret ends up at the selection's end.
    anchor_ = edit->selection.start;
    position_ = edit->selection.start + edit->selection.length;
    viewport()->update();
}

EditorEditSettings EditorLineView::editSettings() const { return EditorViewParts::editSettings(options_, *language_); }

void EditorLineView::runLineCommand(EditorViewParts::Command command)
{
    using C = EditorViewParts::Command;
    if (command == C::newline && !options_.autoIndent)
        return insertText(QStringLiteral("\n"));
    if (command == C::toggleComment && !language_->lineComment)
        return QApplication::beep();
    // The selected lines and one line on each side: a keystroke never copies a large text whole.
    const EditorSelection whole = selection();
    const qint64 lines = buffer_->lineCount();
    const qint64 first = std::max<qint64>(0, buffer_->lineOf(whole.start) - 1);
    const qint64 last = std::min(lines - 1, buffer_->lineOf(whole.start + whole.length) + 1);
    const qint64 from = buffer_->lineStart(first);
    // The extra unit takes in the last line's break; the final line of the text has none, so the
    // buffer's size is the limit.
    const qint64 to = std::min(buffer_->size(), buffer_->lineStart(last) + buffer_->lineLength(last) + 1);
    std::optional<EditorEdit> edit =
        EditorViewParts::lineEdit(command, buffer_->text(from, to), {whole.start - from, whole.length}, editSettings());
    if (edit) {
        // The command worked on an excerpt, so its offsets are relative to it: with the excerpt
        // starting at 1000, an edit at 4 belongs at 1004.
        edit->from += from;
        edit->to += from;
        edit->selection.start += from;
    }
    run(edit);
}

void EditorLineView::textReplaced()
{
    anchor_ = position_ = 0;
    goalX_.reset();
    preedit_.clear();
    colours_.clear();
    coloured_ = {0, 0};
    widest_ = 0;
    dropLayouts();
    scrollToLine(0);
    horizontalScrollBar()->setValue(0);
    updateRulerWidth();
    updateScrollBars();
    // A delay of 0 runs the colouring from the event loop, after the caller has finished.
    scheduleHighlight(0);
    viewport()->update();
    Q_EMIT selectionChanged();
}

void EditorLineView::textChangedElsewhere(const std::optional<EditorBuffer::Change>& change)
{
    if (ownEdit_)
        return; // the edit's own step follows
    goalX_.reset();
    // For a change at 10 that removed 4 units and inserted 6, offset 5 stays, 12 lay in the
    // removed text and becomes 10, and 20 becomes 22. Without a described change the offset is
    // only clamped to the new size.
    const auto follow = [&](qint64 offset) {
        if (change && offset >= change->at)
            offset = offset >= change->at + change->removed ? offset - change->removed + change->inserted : change->at;
        return std::clamp<qint64>(offset, 0, buffer_->size());
    };
    anchor_ = follow(anchor_);
    position_ = follow(position_);
    dropLayouts();
    updateRulerWidth();
    updateScrollBars();
    scheduleHighlight(120);
    viewport()->update();
    Q_EMIT textChanged();
}

void EditorLineView::undo()
{
    const QScopedValueRollback<bool> own(ownEdit_, true);
    // No value means the buffer had no step to undo, and the view is left as it is.
    if (const std::optional<qint64> caret = buffer_->undo())
        afterEdit(*caret);
}

void EditorLineView::redo()
{
    const QScopedValueRollback<bool> own(ownEdit_, true);
    if (const std::optional<qint64> caret = buffer_->redo())
        afterEdit(*caret);
}

void EditorLineView::copy() const
{
    if (hasSelection())
        QGuiApplication::clipboard()->setText(selectedText());
}

void EditorLineView::cut()
{
    if (!hasSelection())
        return;
    copy();
    const EditorSelection s = selection();
    const QScopedValueRollback<bool> own(ownEdit_, true);
    buffer_->remove(s.start, s.start + s.length);
    afterEdit(s.start);
}

void EditorLineView::replaceSelection(const QString& text)
{
    const EditorSelection s = selection();
    const QScopedValueRollback<bool> own(ownEdit_, true);
    buffer_->replace(s.start, s.start + s.length, text);
    afterEdit(s.start + text.size());
}

void EditorLineView::paste()
{
    // Offsets here count a line break as one unit, so the clipboard's breaks are converted before
    // the text enters the buffer.
    const QString text = EditorTextCodec::withLFBreaks(QGuiApplication::clipboard()->text());
    if (!text.isEmpty())
        replaceSelection(text);
}

// --- Find ----------------------------------------------------------------------------------------------------

bool EditorLineView::find(const QString& needle, bool backward, Qt::CaseSensitivity cs, bool fromSelectionStart)
{
    if (needle.isEmpty())
        return false;
    lastNeedle_ = needle;
    const EditorSelection s = selection();
    // Forward search starts after the selection so that the current match is not found again.
    // Starting at its start lets a longer needle match in the same place, such as "cons" where
    // "con" is selected.
    std::optional<qint64> hit = buffer_->find(needle, backward || fromSelectionStart ? s.start : s.start + s.length, cs, backward);
    if (!hit) // round the end
        hit = buffer_->find(needle, backward ? buffer_->size() : 0, cs, backward);
    if (!hit)
        return false;
    setSelection(*hit, *hit + needle.size());
    return true;
}

qsizetype EditorLineView::replaceAll(const QString& needle, const QString& replacement, Qt::CaseSensitivity cs)
{
    std::optional<EditorBuffer::Replaced> replaced = buffer_->replacedAll(needle, replacement, cs);
    if (!replaced)
        return 0;
    // Read before the move below hands the contents of `replaced` on.
    const qint64 count = replaced->count;
    adoptReplacement(std::move(*replaced));
    return qsizetype(count);
}

void EditorLineView::adoptReplacement(EditorBuffer::Replaced replaced)
{
    const qint64 caret = replaced.firstHit;
    const QScopedValueRollback<bool> own(ownEdit_, true);
    buffer_->adopt(std::move(replaced));
    afterEdit(caret);
}

// --- Colours -------------------------------------------------------------------------------------------------

void EditorLineView::highlightNow()
{
    // A direct call also serves a pending request, so the timer must not repeat the work.
    highlightTimer_.stop();
    colours_.clear();
    const qint64 length = buffer_->size();
    if (!options_.syntaxHighlighting || language_->id == u"text" || length <= 0) {
        coloured_ = {0, 0};
        dropLayouts();
        viewport()->update();
        return;
    }
    // The window: the whole text, or what is shown widened by a margin, to whole lines.
    qint64 start = 0, end = length;
    if (length > wholeTextColouringLimit) {
        const qint64 first = firstVisibleLine();
        const qint64 last = first + std::max(1, viewport()->height() / lineSpacing());
        // The margin may end in the middle of a line, so the start is moved back to that line's
        // beginning and the tokens are read from whole lines.
        start = buffer_->lineStart(buffer_->lineOf(std::max<qint64>(0, buffer_->lineStart(first) - colouringMargin)));
        const qint64 endLine = buffer_->lineOf(std::min(length, buffer_->lineStart(last) + colouringMargin));
        end = std::min(length, buffer_->lineStart(endLine) + buffer_->lineLength(endLine) + 1);
    }
    const QString text = buffer_->text(start, end);
    const qint64 firstLine = buffer_->lineOf(start);
    const QHash<qint64, QList<QTextLayout::FormatRange>> colours =
        EditorViewParts::lineColours(text, SyntaxHighlighter::tokens(text, *language_), palette_);
    for (auto it = colours.cbegin(); it != colours.cend(); ++it)
        colours_.insert(firstLine + it.key(), it.value());
    coloured_ = {firstLine, firstLine + text.count(u'\n') + 1};
    dropLayouts();
    viewport()->update();
}

// --- Ruler ---------------------------------------------------------------------------------------------------

EditorLineRuler::EditorLineRuler(EditorLineView* view)
    : QWidget(view)
    , view_(view)
{
}

QList<EditorLineRuler::Label> EditorLineRuler::labels() const
{
    QList<Label> out;
    const int spacing = QFontMetrics(view_->font()).lineSpacing();
    // Line numbers are counted from 0 inside and shown from 1. The box is at most one row high, so
    // a wrapped line has its number at its first row, which lies above the ruler when that row is
    // scrolled out.
    for (const EditorLineView::Row& row : view_->rows())
        out.append({row.line + 1, QRectF(0, row.top, width() - 9, std::min(spacing, row.height))});
    return out;
}

void EditorLineRuler::paintEvent(QPaintEvent* event)
{
    EditorViewParts::paintRuler(this, event, view_->palette_, labels());
}

} // namespace kol

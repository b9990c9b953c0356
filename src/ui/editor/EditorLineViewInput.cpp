// The line view's keys, mouse and input method.
#include "ui/editor/EditorLineView.h"

#include "ui/editor/EditorFindBar.h"
#include "ui/editor/EditorViewParts.h"

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QContextMenuEvent>
#include <QDrag>
#include <QMimeData>
#include <QKeyEvent>
#include <QMenu>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QWheelEvent>

namespace kol {

namespace {

// The underscore counts as part of a word, so a double click takes an identifier such as load_file
// whole.
bool isWordUnit(QChar c) { return c.isLetterOrNumber() || c == u'_'; }

} // namespace

// --- Keys, mouse and input method ----------------------------------------------------------------------------

bool EditorLineView::handleCommandKey(int key, Qt::KeyboardModifiers modifiers, bool perform)
{
    using C = EditorViewParts::Command;
    // With `perform` false this only tells whether the key is a command, which event() needs
    // before the key press arrives. True means the key is taken, even when the command then finds
    // nothing to do, such as a search without a needle.
    const std::optional<C> command = EditorViewParts::command(key, modifiers);
    if (!command)
        return false;
    if (!perform)
        return true;
    switch (*command) {
    case C::goToLine:
        if (onGoToLine)
            onGoToLine();
        break;
    case C::findNext:
    case C::findPrevious:
        // An existing find bar runs the search with its own state; without one, the view repeats
        // its last needle.
        if (findBar_)
            command == C::findNext ? findBar_->findNext() : findBar_->findPrevious();
        else if (!lastNeedle_.isEmpty())
            find(lastNeedle_, command == C::findPrevious);
        break;
    case C::findSelection:
        // A selection across lines is not taken as a needle, and the earlier one then stays.
        if (findBar_)
            findBar_->useSelectionForFind();
        else if (hasSelection() && !selectedText().contains(u'\n'))
            lastNeedle_ = selectedText();
        break;
    default: runLineCommand(*command);
    }
    return true;
}

bool EditorLineView::event(QEvent* event)
{
    // Claimed before the menus see them as shortcuts: our commands and the editing keys.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Accepting the override makes Qt deliver the key as an ordinary key press, so
        // keyPressEvent gets it instead of a menu shortcut. Plain typing is claimed too, or a
        // single-letter shortcut in a menu would swallow the letter.
        const bool editing = key->matches(QKeySequence::Undo) || key->matches(QKeySequence::Redo)
            || key->matches(QKeySequence::Copy) || key->matches(QKeySequence::Cut) || key->matches(QKeySequence::Paste)
            || key->matches(QKeySequence::SelectAll)
            || (!key->text().isEmpty() && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)));
        if (editing || handleCommandKey(key->key(), key->modifiers(), false)) {
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

// Works out the target offset first and moves the caret once at the end. False means the key is
// not a movement, and keyPressEvent goes on with it.
bool EditorLineView::handleMovementKey(QKeyEvent* event)
{
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    const qint64 line = buffer_->lineOf(position_);
    const qint64 start = buffer_->lineStart(line);
    const qint64 length = buffer_->lineLength(line);
    const int local = int(position_ - start);
    // A page is one row less than fits, so that a row of context stays in sight: a height of 600
    // with rows of 20 gives 29. A very low viewport still moves by one row.
    const int page = std::max(1, viewport()->height() / lineSpacing() - 1);
    std::optional<qint64> to;
    bool vertical = false;
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right: {
        const bool right = event->key() == Qt::Key_Right;
        // An arrow without modifiers only collapses the selection to the edge on its side: with 10
        // to 14 selected, Left goes to 10 and Right to 14, wherever the caret was.
        if (hasSelection() && !shift && !ctrl) {
            to = right ? selection().start + selection().length : selection().start;
            break;
        }
        const QTextLayout::CursorMode mode = ctrl ? QTextLayout::SkipWords : QTextLayout::SkipCharacters;
        // The layout covers one line and counts from its start, so it cannot step over a line
        // break. At the line's edges the offset moves by one in the buffer instead; at the ends of
        // the text that is -1 or size() + 1, and setCaret is handed that value.
        const QTextLayout& layout = *laidOut(line).layout;
        if (right)
            to = local >= length ? position_ + 1 : start + layout.nextCursorPosition(local, mode);
        else
            to = local == 0 ? position_ - 1 : start + layout.previousCursorPosition(local, mode);
        break;
    }
    case Qt::Key_Up:
    case Qt::Key_Down:
        // Left unhandled here, the key reaches the scroll area's own handler, which scrolls by a
        // step without moving the caret.
        if (ctrl)
            return false;
        to = verticalMove(position_, event->key() == Qt::Key_Down ? 1 : -1);
        vertical = true;
        break;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
        const int step = event->key() == Qt::Key_PageDown ? page : -page;
        to = verticalMove(position_, step);
        // The view scrolls by the same number of rows as the caret moves, which keeps the caret at
        // about the same height on screen.
        scrollRows(step);
        vertical = true;
        break;
    }
    case Qt::Key_Home:
        to = ctrl ? 0 : start;
        break;
    case Qt::Key_End:
        to = ctrl ? buffer_->size() : start + length;
        break;
    default:
        return false;
    }
    // The first vertical move records the caret's x from its old line. Going down from a long line
    // through a short one and on to another long one thus returns to the original column.
    if (vertical && !goalX_) {
        const QTextLayout& layout = *laidOut(line).layout;
        goalX_ = layout.lineForTextPosition(local).cursorToX(local);
    }
    // The goal is kept aside across setCaret and written back afterwards. A horizontal move writes
    // back nothing, so the next vertical move measures afresh.
    const std::optional<qreal> goal = vertical ? goalX_ : std::nullopt;
    setCaret(*to, shift);
    goalX_ = goal;
    return true;
}

// The order decides who gets a key: commands first, then the standard editing keys, line breaks
// and tabs, movement, deletion, and last typed text. What none of them takes goes to the scroll
// area.
void EditorLineView::keyPressEvent(QKeyEvent* event)
{
    if (handleCommandKey(event->key(), event->modifiers(), true))
        return;
    if (event->matches(QKeySequence::Undo))
        return undo();
    if (event->matches(QKeySequence::Redo))
        return redo();
    if (event->matches(QKeySequence::Copy))
        return copy();
    if (event->matches(QKeySequence::Cut))
        return cut();
    if (event->matches(QKeySequence::Paste))
        return paste();
    if (event->matches(QKeySequence::SelectAll))
        return selectAll();
    // Without the keypad flag, Enter on the number pad counts as the plain key.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && (mods == Qt::NoModifier || mods == Qt::ShiftModifier))
        return runLineCommand(EditorViewParts::Command::newline);
    if (event->key() == Qt::Key_Tab && mods == Qt::NoModifier)
        return runLineCommand(EditorViewParts::Command::tab);
    // Qt reports Shift+Tab as this key of its own, with Shift still set, so the modifiers are not
    // compared.
    if (event->key() == Qt::Key_Backtab)
        return runLineCommand(EditorViewParts::Command::unindent);
    if (handleMovementKey(event))
        return;
    // Deleting one piece means selecting it by moving only the anchor and then inserting nothing
    // over it. At the start of the text for Backspace, or the end for Delete, the anchor stays on
    // the caret and there is nothing to remove.
    if (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete) {
        if (hasSelection())
            return insertText({});
        const bool back = event->key() == Qt::Key_Backspace;
        const bool word = mods & Qt::ControlModifier;
        const qint64 line = buffer_->lineOf(position_);
        const qint64 start = buffer_->lineStart(line);
        const int local = int(position_ - start);
        const QTextLayout& layout = *laidOut(line).layout;
        if (back && position_ > 0) {
            // One code point back (both halves of a surrogate pair), or to the word's start.
            const bool pair = position_ > 1 && buffer_->at(position_ - 1).isLowSurrogate() && buffer_->at(position_ - 2).isHighSurrogate();
            anchor_ = word && local > 0 ? start + layout.previousCursorPosition(local, QTextLayout::SkipWords)
                                        : position_ - (pair ? 2 : 1);
        } else if (!back && position_ < buffer_->size()) {
            // At the end of a line Delete takes the break and joins the next line. Elsewhere it
            // takes a whole visible character: before an "e" with a combining accent it removes
            // both, while Backspace after them removes just the accent.
            anchor_ = local >= buffer_->lineLength(line)
                ? position_ + 1
                : start + layout.nextCursorPosition(local, word ? QTextLayout::SkipWords : QTextLayout::SkipCharacters);
        }
        return insertText({});
    }
    const QString text = event->text();
    // Keys such as Escape carry a control character as text, which must not get into the buffer.
    // Surrogates are named separately because one half is not printable on its own, although the
    // pair may be.
    if (!text.isEmpty() && !(mods & (Qt::ControlModifier | Qt::MetaModifier))
        && std::all_of(text.begin(), text.end(), [](QChar c) { return c.isPrint() || c == u'\t' || c.isSurrogate(); })) {
        insertText(text);
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

void EditorLineView::inputMethodEvent(QInputMethodEvent* event)
{
    // Taken before the commit, because the edit can move the caret to another line while the old
    // line's layout still contains the composed text.
    const qint64 line = buffer_->lineOf(position_);
    if (!event->commitString().isEmpty() || event->replacementLength() > 0) {
        // The replacement start counts from the caret. With the caret at 10, a start of -3 and a
        // length of 3 select 7 to 10, which the commit then overwrites. If there is a selection
        // already, the commit replaces that instead.
        if (!hasSelection() && (event->replacementStart() != 0 || event->replacementLength() > 0)) {
            anchor_ = std::clamp<qint64>(position_ + event->replacementStart(), 0, buffer_->size());
            position_ = std::clamp<qint64>(anchor_ + event->replacementLength(), 0, buffer_->size());
        }
        insertText(event->commitString());
    }
    preedit_ = event->preeditString();
    // The caret sits at the end of the composed text unless the input method names another place.
    preeditCursor_ = int(preedit_.size());
    for (const QInputMethodEvent::Attribute& a : event->attributes())
        if (a.type == QInputMethodEvent::Cursor)
            preeditCursor_ = a.start;
    // Both the line the caret left and the one it is on now are laid out again, and the rows with
    // them, since composed text can change where a line wraps.
    layouts_.remove(line);
    layouts_.remove(buffer_->lineOf(position_));
    rowsStale_ = true;
    viewport()->update();
    event->accept();
}

// The input method is shown the caret's line alone as surrounding text, so caret and anchor are
// counted from that line's start. An anchor on another line is clamped: for a line starting at
// 100, an anchor at 90 is reported as 0.
QVariant EditorLineView::inputMethodQuery(Qt::InputMethodQuery query) const
{
    const qint64 line = buffer_->lineOf(position_);
    const qint64 start = buffer_->lineStart(line);
    switch (query) {
    case Qt::ImEnabled: return true;
    // The caret's rectangle is relative to the viewport, whereas Qt expects it relative to the
    // widget.
    case Qt::ImCursorRectangle: return QRect(caretRect().translated(viewport()->pos()));
    case Qt::ImFont: return font();
    case Qt::ImCursorPosition: return int(position_ - start);
    case Qt::ImAnchorPosition: return int(std::clamp<qint64>(anchor_ - start, 0, buffer_->lineLength(line)));
    case Qt::ImSurroundingText: return buffer_->line(line);
    // From 100000 units on, the selection is reported as empty, which avoids copying a huge text
    // on each query.
    case Qt::ImCurrentSelection: return hasSelection() && selection().length < 100000 ? selectedText() : QString();
    case Qt::ImHints: return int(Qt::ImhMultiLine);
    default: return QAbstractScrollArea::inputMethodQuery(query);
    }
}

// A left press leaves one of two marks for the move and release handlers: `dragFrom_` for a
// possible drag of the selection, or `selectingWithMouse_` for a selection growing with the mouse.
void EditorLineView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QAbstractScrollArea::mousePressEvent(event);
    setFocus(Qt::MouseFocusReason);
    goalX_.reset();
    const QPoint point = event->position().toPoint();
    const EditorSelection s = selection();
    const qint64 at = offsetAt(point);
    // A press on the selected text may start dragging it; the caret moves only on release.
    if (s.length > 0 && !(event->modifiers() & Qt::ShiftModifier) && at >= s.start && at < s.start + s.length) {
        dragFrom_ = point;
        return;
    }
    setCaret(at, event->modifiers() & Qt::ShiftModifier);
    selectingWithMouse_ = true;
}

void EditorLineView::mouseMoveEvent(QMouseEvent* event)
{
    if (dragFrom_ && (event->buttons() & Qt::LeftButton)) {
        // Small movements are ignored up to the platform's drag distance, so a slightly shaky
        // click is still a click.
        if ((event->position().toPoint() - *dragFrom_).manhattanLength() < QApplication::startDragDistance())
            return;
        dragFrom_.reset();
        auto* data = new QMimeData;
        data->setText(selectedText());
        auto* drag = new QDrag(this);
        drag->setMimeData(data);
        // exec() returns only after the drop, and events are handled meanwhile. The range is
        // therefore saved beforehand, and the removal is done only if the buffer's revision is
        // unchanged; otherwise the offsets could name other text.
        const EditorSelection before = selection();
        const quint64 revision = buffer_->revision();
        // Moved into another application: the text leaves this one. (A move inside the view is
        // done by its drop.)
        if (drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction) == Qt::MoveAction && drag->target() != viewport()
            && buffer_->revision() == revision) {
            setSelection(before.start, before.start + before.length);
            insertText({});
        }
        return;
    }
    if (!selectingWithMouse_ || !(event->buttons() & Qt::LeftButton))
        return;
    // The point is remembered because a mouse held still outside the viewport sends no more moves,
    // and autoScrollStep needs to know where it is. The timer is started only when idle, as a
    // restart on every move would keep postponing its next step.
    dragPoint_ = event->position().toPoint();
    setCaret(offsetAt(dragPoint_), true);
    // Past an edge the text scrolls on its own while the button is held there.
    if (viewport()->rect().contains(dragPoint_))
        autoScroll_.stop();
    else if (!autoScroll_.isActive())
        autoScroll_.start();
}

void EditorLineView::autoScrollStep()
{
    if (!selectingWithMouse_) {
        autoScroll_.stop();
        return;
    }
    const QRect area = viewport()->rect();
    if (dragPoint_.y() < area.top())
        scrollRows(-1);
    else if (dragPoint_.y() > area.bottom())
        scrollRows(1);
    const int step = horizontalScrollBar()->singleStep();
    if (dragPoint_.x() < area.left())
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() - step);
    else if (dragPoint_.x() > area.right())
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() + step);
    // The point is pulled back to the viewport's edge, so the selection grows to the row just
    // scrolled into view. With rows of pixels 0 to 599, a mouse at 640 is looked up at 599.
    const QPoint inside(std::clamp(dragPoint_.x(), area.left(), area.right()), std::clamp(dragPoint_.y(), area.top(), area.bottom()));
    // The scroll position is read after scrolling and before setCaret, which may scroll by itself.
    const qint64 first = firstVisibleLine();
    const int shift = rowShift_;
    setCaret(offsetAt(inside), true);
    setTop(first, shift); // the caret follows the scrolling, not the other way round
}

void EditorLineView::mouseReleaseEvent(QMouseEvent* event)
{
    // Once a drag has begun, `dragFrom_` is already empty, so the release does not disturb the
    // selection.
    if (dragFrom_) // pressed on the selection without dragging: a plain click
        setCaret(offsetAt(event->position().toPoint()));
    dragFrom_.reset();
    selectingWithMouse_ = false;
    autoScroll_.stop();
    event->accept();
}

// Grows the range both ways from the click, within its line. In "x = foo_bar(1);" starting at 100,
// a click at 106 gives 104 to 111. With no word unit on either side the range is empty and only
// the caret moves.
void EditorLineView::mouseDoubleClickEvent(QMouseEvent* event)
{
    const qint64 at = offsetAt(event->position().toPoint());
    const qint64 line = buffer_->lineOf(at);
    const QString text = buffer_->line(line);
    const qint64 start = buffer_->lineStart(line);
    qint64 a = at - start, b = at - start;
    while (a > 0 && isWordUnit(text.at(a - 1)))
        --a;
    while (b < text.size() && isWordUnit(text.at(b)))
        ++b;
    setSelection(start + a, start + b);
}

void EditorLineView::wheelEvent(QWheelEvent* event)
{
    // Unwrapped, every line is one row and the bar's own steps do; wrapped, rows are the unit.
    if (!wrap_ || event->angleDelta().y() == 0 || event->modifiers() != Qt::NoModifier)
        return QAbstractScrollArea::wheelEvent(event);
    // One wheel notch is 120 units: with three lines per notch, a turn away from the user gives -3
    // rows. A fine-grained device may send 15, which divides to 0, so at least one row is scrolled
    // in its direction.
    const int rows = -event->angleDelta().y() * QApplication::wheelScrollLines() / 120;
    scrollRows(rows != 0 ? rows : (event->angleDelta().y() > 0 ? -1 : 1));
    event->accept();
}

QMenu* EditorLineView::createContextMenu()
{
    // The texts of Qt's plain-text editor, so that the menu reads like every other text field's.
    auto text = [](const char* source) { return QCoreApplication::translate("QWidgetTextControl", source); };
    auto* menu = new QMenu(this);
    // Whether an entry is enabled is settled when the menu is built, so a menu is meant for one
    // showing.
    auto add = [&](const char* source, QKeySequence::StandardKey key, bool enabled, auto slot) {
        QAction* action = menu->addAction(text(source), this, slot);
        action->setShortcut(key);
        action->setEnabled(enabled);
        return action;
    };
    add("&Undo", QKeySequence::Undo, buffer_->canUndo(), [this] { undo(); });
    add("&Redo", QKeySequence::Redo, buffer_->canRedo(), [this] { redo(); });
    menu->addSeparator();
    add("Cu&t", QKeySequence::Cut, hasSelection(), [this] { cut(); });
    add("&Copy", QKeySequence::Copy, hasSelection(), [this] { copy(); });
    add("&Paste", QKeySequence::Paste, !QGuiApplication::clipboard()->text().isEmpty(), [this] { paste(); });
    add("Delete", QKeySequence::UnknownKey, hasSelection(), [this] { insertText({}); });
    menu->addSeparator();
    add("Select All", QKeySequence::SelectAll, buffer_->size() > 0, [this] { selectAll(); });
    return menu;
}

void EditorLineView::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = createContextMenu();
    // popup() returns at once while the menu is still open, so it cannot be deleted here; it
    // deletes itself on closing.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

// --- Drag and drop -----------------------------------------------------------------------------------------

void EditorLineView::dragEnterEvent(QDragEnterEvent* event) { dragMoveEvent(event); }

// Entering and moving share this handler. Each accepted step stores the place where the text would
// land and repaints.
void EditorLineView::dragMoveEvent(QDragMoveEvent* event)
{
    if (!event->mimeData()->hasText())
        return event->ignore();
    event->acceptProposedAction();
    dropAt_ = offsetAt(event->position().toPoint());
    viewport()->update();
}

void EditorLineView::dragLeaveEvent(QDragLeaveEvent*)
{
    dropAt_.reset();
    viewport()->update();
}

void EditorLineView::dropEvent(QDropEvent* event)
{
    dropAt_.reset();
    const QString text = EditorTextCodec::withLFBreaks(event->mimeData()->text());
    if (text.isEmpty())
        return event->ignore();
    const bool inside = event->source() == this;
    // Control copies inside the view, as in the plain-text editor.
    const bool move = inside && !(event->modifiers() & Qt::ControlModifier);
    // The chosen action is what the source's exec() gets back. Text from elsewhere is taken as a
    // copy, so the place it came from is not told to remove it.
    event->setDropAction(move ? Qt::MoveAction : Qt::CopyAction);
    event->accept();
    dropText(offsetAt(event->position().toPoint()), text, move);
    setFocus(Qt::OtherFocusReason);
}

void EditorLineView::dropText(qint64 at, const QString& text, bool moveSelection)
{
    const EditorSelection s = selection();
    at = std::clamp<qint64>(at, 0, buffer_->size());
    // Moving the selection onto itself, either edge included, would change nothing, so no edit and
    // no undo step is made.
    if (moveSelection && s.length > 0 && at >= s.start && at <= s.start + s.length)
        return;
    // The flag stays set through afterEdit and gets its earlier value back when the function
    // returns.
    const QScopedValueRollback<bool> own(ownEdit_, true);
    // Removal and insertion form one group, so a single undo takes back the whole move.
    buffer_->beginGroup();
    if (moveSelection && s.length > 0) {
        buffer_->remove(s.start, s.start + s.length);
        // Removing text ahead of the target shifts it left. With "bc" of "abcdef" dropped at 5,
        // the removal leaves "adef", the target becomes 3 and the result is "adebcf".
        if (at > s.start)
            at -= s.length;
    }
    buffer_->insert(at, text);
    buffer_->endGroup();
    afterEdit(at + text.size());
    // Set after afterEdit, which gets the end of the new text, so that the dropped text ends up
    // selected.
    anchor_ = at;
    viewport()->update();
}

void EditorLineView::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    wakeCaret();
    viewport()->update();
}

void EditorLineView::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    // The button may be released over another window once the focus is gone, so mouse selection
    // and its scrolling end here. The caret's blinking stops as well.
    selectingWithMouse_ = false;
    autoScroll_.stop();
    caretBlink_.stop();
    viewport()->update();
}

} // namespace kol

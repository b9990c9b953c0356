/*
 * Turns Qt's key, input-method, mouse and wheel events into bytes for the program in the terminal,
 * or into local actions: copy, paste, scrolling, selecting and opening links. A key press goes
 * down a chain of handlers and stops at the first that takes it; sendKeyEvent is the last and
 * picks the encoding. Mouse presses are offered to the program first when it tracks the mouse, and
 * reportedButton_ then ties the following moves and the release to that press. What the program
 * does not take becomes a paste, a link or a selection, whose ends are kept as absolute lines.
 */
#include "terminal/KolvenmarkTerminalView.h"

#include "terminal/TerminalKeyEncoder.h"
#include "terminal/TerminalKeyRouting.h"
#include "terminal/TerminalLinkDisplay.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>
#include <cmath>

namespace kol {

namespace {


// Meta and the keypad flag are not carried over: keyPressEvent turns Meta away before it calls
// sendKeyEvent, and sendExtendedKey reads the keypad flag itself.
VTermModifier modifiersOf(Qt::KeyboardModifiers m)
{
    int out = VTERM_MOD_NONE;
    if (m & Qt::ShiftModifier)
        out |= VTERM_MOD_SHIFT;
    if (m & Qt::AltModifier)
        out |= VTERM_MOD_ALT;
    if (m & Qt::ControlModifier)
        out |= VTERM_MOD_CTRL;
    // Or-ing the flags gives an int, which C++ does not turn back into the enum without a cast.
    return VTermModifier(out);
}

// Gives nothing for keys that stand for text, so that sendExtendedKey goes on to letters and typed
// text. The keypad matters for Enter alone; its arrows share the codes of the main ones.
std::optional<VTermKey> vtermKey(int key, bool keypad)
{
    if (keypad) {
        switch (key) {
        case Qt::Key_Enter: return VTERM_KEY_KP_ENTER;
        default: break;
        }
    }
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return VTERM_KEY_ENTER;
    case Qt::Key_Tab:
    // Qt reports Shift+Tab as Backtab. It becomes a plain Tab here, and sendExtendedKey puts the
    // Shift back.
    case Qt::Key_Backtab: return VTERM_KEY_TAB;
    case Qt::Key_Backspace: return VTERM_KEY_BACKSPACE;
    case Qt::Key_Escape: return VTERM_KEY_ESCAPE;
    case Qt::Key_Up: return VTERM_KEY_UP;
    case Qt::Key_Down: return VTERM_KEY_DOWN;
    case Qt::Key_Left: return VTERM_KEY_LEFT;
    case Qt::Key_Right: return VTERM_KEY_RIGHT;
    case Qt::Key_Insert: return VTERM_KEY_INS;
    case Qt::Key_Delete: return VTERM_KEY_DEL;
    case Qt::Key_Home: return VTERM_KEY_HOME;
    case Qt::Key_End: return VTERM_KEY_END;
    case Qt::Key_PageUp: return VTERM_KEY_PAGEUP;
    case Qt::Key_PageDown: return VTERM_KEY_PAGEDOWN;
    default: break;
    }
    // Qt numbers its function keys without gaps, so F5 gives 4 + 1 = 5.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return VTermKey(VTERM_KEY_FUNCTION(key - Qt::Key_F1 + 1));
    return std::nullopt;
}

// Ctrl+letter belongs to the program; Ctrl+Shift+C/V are copy and paste.
bool isCtrlLetter(const QKeyEvent* e)
{
    // The keypad flag is masked out first because the comparison is exact: Ctrl+Alt+A does not
    // count as a Ctrl letter.
    Qt::KeyboardModifiers m = e->modifiers() & ~Qt::KeypadModifier;
    return (m == Qt::ControlModifier) && e->key() >= Qt::Key_A && e->key() <= Qt::Key_Z;
}

bool isCtrlShiftLetter(const QKeyEvent* e)
{
    Qt::KeyboardModifiers m = e->modifiers() & ~Qt::KeypadModifier;
    return m == (Qt::ControlModifier | Qt::ShiftModifier) && e->key() >= Qt::Key_A && e->key() <= Qt::Key_Z;
}

} // namespace

// --- Keys --------------------------------------------------------------------------------------

bool KolvenmarkTerminalView::event(QEvent* e)
{
    // Qt sends this event before it looks for a matching shortcut. Accepting it makes the key
    // arrive as an ordinary key press; otherwise a shortcut on Ctrl+W, say, would take the key
    // from the program.
    if (e->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(e);
        Qt::KeyboardModifiers m = key->modifiers() & ~Qt::KeypadModifier;
        // Plain includes Shift and Alt, so Alt+F reaches the view. Ctrl+Shift+T and Ctrl+F5 are
        // not accepted here and stay open to the application's shortcuts.
        bool plain = !(m & (Qt::ControlModifier | Qt::MetaModifier));
        bool copyPaste = isCtrlShiftLetter(key) && (key->key() == Qt::Key_C || key->key() == Qt::Key_V);
        if (isCtrlLetter(key) || copyPaste || (plain && key->key() != Qt::Key_unknown)) {
            e->accept();
            return true;
        }
    }
    if (e->type() == QEvent::KeyPress) {
        // Tab and Backtab belong to the program, not to focus changes.
        auto* key = static_cast<QKeyEvent*>(e);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            keyPressEvent(key);
            return true;
        }
    }
    return QWidget::event(e);
}

// Takes Alt+Backspace with no other modifier and returns false for everything else, which then
// follows the normal path.
bool KolvenmarkTerminalView::handleDeleteWordKey(QKeyEvent* e)
{
    Qt::KeyboardModifiers m = e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (e->key() != Qt::Key_Backspace || m != Qt::AltModifier)
        return false;
    // A program that has set keyboard flags expects the key in its own encoding, so no fixed bytes
    // are sent.
    if (emulator_->modes().keyboardFlags() != 0)
        return false;
    std::string_view bytes = TerminalKeyRouting::shellDeleteWord;
    // The alternate screen is judged by its text: the first line and the last three. With 24 rows
    // those are rows 21, 22 and 23; the max keeps the start at 0 on a screen of fewer than three
    // rows.
    if (emulator_->altScreen()) {
        const int rows = emulator_->rows();
        QStringList bottom;
        for (int r = std::max(0, rows - 3); r < rows; ++r)
            bottom << emulator_->lineText(r);
        if (TerminalKeyRouting::looksLikeNano(emulator_->lineText(0), bottom))
            bytes = TerminalKeyRouting::nanoDeleteWord;
    }
    send(bytes);
    return true;
}

// The order matters: keyHook sees every key but the delete-word one and can consume it by
// returning true, and the view's own keys are sorted out before anything is sent.
void KolvenmarkTerminalView::keyPressEvent(QKeyEvent* e)
{
    if (handleDeleteWordKey(e))
        return;
    if (keyHook && keyHook(e))
        return;
    // For letters other than C and V the signal carries the sequence without Shift: Ctrl+Shift+T
    // is announced as Ctrl+T, since Ctrl+T itself belongs to the program.
    if (isCtrlShiftLetter(e)) {
        if (e->key() == Qt::Key_C)
            copy();
        else if (e->key() == Qt::Key_V)
            paste();
        else
            Q_EMIT shortcutRequested(QKeySequence(Qt::ControlModifier | Qt::Key(e->key())));
        return;
    }
    // An ignored key event is passed on by Qt to the parent widget.
    if (e->modifiers() & Qt::MetaModifier) {
        e->ignore();
        return;
    }
    // Keys of the terminal itself, which the program never sees.
    if ((e->modifiers() & ~Qt::KeypadModifier) == Qt::ShiftModifier) {
        switch (e->key()) {
        case Qt::Key_PageUp:
            // One row less than the screen, so a line of the old view stays visible: 24 rows
            // scroll by 23. The max keeps a one-row screen moving.
            scrollLines(std::max(1, emulator_->rows() - 1));
            return;
        case Qt::Key_PageDown:
            scrollLines(-std::max(1, emulator_->rows() - 1));
            return;
        case Qt::Key_Insert:
            pasteSelection();
            return;
        default:
            break;
        }
    }
    sendKeyEvent(e);
}

// A modifyOtherKeys level of 1 still counts as classic; only level 2 and up, or any keyboard flag,
// switches to the extended encoding.
KeyboardMode KolvenmarkTerminalView::keyboardMode() const
{
    const TerminalModes& modes = emulator_->modes();
    return modes.keyboardFlags() != 0 || modes.modifyOtherKeys() >= 2 ? KeyboardMode::Extended : KeyboardMode::Classic;
}

// In classic mode the classic encoder is asked first. When it has no bytes for the key, or the
// mode is extended, sendExtendedKey takes over.
void KolvenmarkTerminalView::sendKeyEvent(QKeyEvent* e)
{
    const Qt::KeyboardModifiers modifiers = e->modifiers();
    std::optional<std::string> classic;
    if (keyboardMode() == KeyboardMode::Classic)
        classic = TerminalKeyEncoder::classicBytes(e->key(), modifiers, e->text(),
                                                   emulator_->modes().applicationKeypad());
    if (classic) {
        send(*classic);
    } else if (!sendExtendedKey(e)) {
        // A key that neither encoder takes returns here, so it does not pull a scrolled-back view
        // down to the bottom.
        e->ignore();
        return;
    }
    // Typing brings the view back to the live screen, where the cursor is.
    if (scrollOffset_ != 0) {
        scrollOffset_ = 0;
        updateScrollBar();
    }
    // The next paint shows the cursor, rather than leaving it in the dark half of its blink while
    // someone types.
    blinkOn_ = true;
}

// The emulator's encoding: cursor and function keys for the program's modes, and every key when
// the program asked for modified keys.
bool KolvenmarkTerminalView::sendExtendedKey(QKeyEvent* e)
{
    const bool keypad = e->modifiers() & Qt::KeypadModifier;
    VTermModifier mod = modifiersOf(e->modifiers());
    if (e->key() == Qt::Key_Backtab)
        mod = VTermModifier(mod | VTERM_MOD_SHIFT);
    // Named keys come first because several of them, such as Enter and Tab, also carry text and
    // would otherwise be caught by the text branch.
    if (std::optional<VTermKey> key = vtermKey(e->key(), keypad)) {
        emulator_->sendKey(*key, mod);
    } else if ((e->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) && e->key() >= Qt::Key_A && e->key() <= Qt::Key_Z) {
        // The letter is worked out from the key code, because with Ctrl held the event's text is
        // usually a control character. Ctrl+C gives 'a' + 2 = 'c' with the Ctrl flag; Alt+Shift+B
        // gives 'B', whose case already holds the Shift.
        char32_t letter = char32_t('a' + (e->key() - Qt::Key_A));
        if ((e->modifiers() & Qt::ShiftModifier) && !(e->modifiers() & Qt::ControlModifier))
            letter = char32_t('A' + (e->key() - Qt::Key_A));
        emulator_->sendCharacter(letter, VTermModifier(mod & ~VTERM_MOD_SHIFT));
    } else if (!e->text().isEmpty()) {
        const QString text = e->text();
        const VTermModifier charMod = VTermModifier(mod & ~VTERM_MOD_SHIFT);
        // Going through UCS-4 keeps a character above 0xFFFF whole instead of sending its two
        // surrogates apart.
        for (char32_t c : text.toUcs4()) {
            // Control characters are already encoded, so they go out as raw bytes, with an escape
            // in front for Alt: 0x1f with Alt becomes 0x1b 0x1f.
            if (c < 0x20 || c == 0x7f) {
                std::string raw(1, char(c));
                if (mod & VTERM_MOD_ALT)
                    raw.insert(0, 1, '\x1b');
                send(raw);
            } else {
                emulator_->sendCharacter(c, charMod);
            }
        }
    } else if ((e->modifiers() & Qt::ControlModifier) && e->key() == Qt::Key_Space) {
        // Reached only when the event brought no text; with text, Ctrl+Space has been handled by
        // the branch above.
        emulator_->sendCharacter(U' ', mod);
    } else {
        return false;
    }
    return true;
}

// Only committed text is sent; text still being composed is not read here. It goes as plain
// characters, with no modifiers.
void KolvenmarkTerminalView::inputMethodEvent(QInputMethodEvent* e)
{
    const QString text = e->commitString();
    if (!text.isEmpty())
        for (char32_t c : text.toUcs4())
            emulator_->sendCharacter(c, VTERM_MOD_NONE);
    e->accept();
}

// --- Mouse -------------------------------------------------------------------------------------

QSizeF KolvenmarkTerminalView::cellSize() const
{
    // An empty size tells sendMouseReport that there is no grid to report on.
    if (emulator_->columns() < 1 || emulator_->rows() < 1)
        return QSizeF(0, 0);
    return QSizeF(cellWidth_, cellHeight_);
}

// Shift keeps the mouse for selecting text even while a program tracks it, unless that program has
// asked for Shift clicks too.
bool KolvenmarkTerminalView::mouseWantsReport(Qt::KeyboardModifiers modifiers) const
{
    if (!allowMouseReporting || emulator_->modes().mouseTracking() == MouseTracking::Off)
        return false;
    return !(modifiers & Qt::ShiftModifier) || emulator_->modes().shiftMouseEvents();
}

// Returns true when the event belongs to the program, even if sendMouseReport then sends nothing
// for want of a grid. False leaves mousePressEvent free to act locally.
bool KolvenmarkTerminalView::reportMouse(Qt::MouseButton button, MouseAction action, Qt::KeyboardModifiers modifiers, QPointF at)
{
    if (!allowMouseReporting)
        return false;
    int code;
    switch (button) {
    case Qt::RightButton: code = TerminalMouse::right; break;
    case Qt::MiddleButton: code = TerminalMouse::middle; break;
    case Qt::LeftButton: code = TerminalMouse::left; break; // the primary button follows the same rules
    default: return false;
    }
    const TerminalModes& modes = emulator_->modes();
    if ((modifiers & Qt::ShiftModifier) && !modes.shiftMouseEvents())
        return false;
    if (!TerminalMouse::allows(modes.mouseTracking(), action))
        return false;
    sendMouseReport(code, action, modifiers, at);
    return true;
}

// Button, motion and wheel reports alike: the button flags with the modifiers in the program's
// encoding, the cell and the pixel under the pointer clamped to the grid, and the release fix.
void KolvenmarkTerminalView::sendMouseReport(int code, MouseAction action, Qt::KeyboardModifiers modifiers, QPointF at)
{
    const MouseEncoding encoding = emulator_->modes().mouseEncoding();
    const int flags = TerminalMouse::encodeButton(code, action == MouseAction::Up, modifiers & Qt::ShiftModifier,
                                                  modifiers & Qt::AltModifier, modifiers & Qt::ControlModifier, encoding);
    const QSizeF cell = cellSize();
    if (cell.width() <= 0 || cell.height() <= 0)
        return; // no grid yet: consumed without a report
    const PointerPlace place = pointerPlace(at);
    // releasingButton holds the button's code only while a release report is built and sent; it is
    // empty again when this method returns.
    if (action == MouseAction::Up)
        releasingButton = code;
    else
        releasingButton.reset();
    if (action == MouseAction::Dragged)
        send(TerminalMouse::motionReport(encoding, flags, place.column, place.row, place.pixelX, place.pixelY));
    else
        send(TerminalMouse::buttonReport(encoding, flags, place.column, place.row, place.pixelX, place.pixelY,
                                         action == MouseAction::Up));
    releasingButton.reset();
}

// The cell under the pointer and its pixel, both clamped to the grid (pixels from the top left).
KolvenmarkTerminalView::PointerPlace KolvenmarkTerminalView::pointerPlace(QPointF at) const
{
    const QSizeF cell = cellSize();
    PointerPlace place;
    // With cells 8 wide, x 100 gives column 12. A pointer dragged outside the view reports the
    // nearest edge cell, and the max avoids dividing by zero when cellSize is empty.
    place.column = std::clamp(int(at.x() / std::max(cell.width(), 1.0)), 0, emulator_->columns() - 1);
    place.row = std::clamp(int(at.y() / std::max(cell.height(), 1.0)), 0, emulator_->rows() - 1);
    place.pixelX = int(std::clamp(at.x(), 0.0, double(width())));
    place.pixelY = int(std::clamp(at.y(), 0.0, double(height())));
    return place;
}

// Where a motion report would point: the cell, or the pixel when the program asked for pixels.
// Motion is reported only when this changes.
QPoint KolvenmarkTerminalView::motionPosition(QPointF at) const
{
    // With cell-based encodings, two moves inside one cell compare equal and lead to a single
    // report; with pixel encoding each new pixel counts.
    const PointerPlace place = pointerPlace(at);
    if (emulator_->modes().mouseEncoding() == MouseEncoding::SgrPixels)
        return QPoint(place.pixelX, place.pixelY);
    return QPoint(place.column, place.row);
}

// The column is a boundary between cells, not a cell, so it runs from 0 to columns() inclusive.
// The end of a selection is exclusive when painted, so the value columns() is needed to cover the
// last cell.
KolvenmarkTerminalView::Point KolvenmarkTerminalView::cellAt(QPointF at) const
{
    const int row = std::clamp(int(at.y() / cellHeight_), 0, emulator_->rows() - 1);
    const int line = row - scrollOffset_;
    // The cells of a double-size line are drawn twice as wide.
    std::vector<TerminalGridCell> scratch;
    const TerminalGridCell* cells = emulator_->lineCells(line, scratch);
    const double width = cells && lineSize(cells) != LineSize::Normal ? cellWidth_ * 2 : cellWidth_;
    // The boundary moves past a cell once the pointer is about four fifths through it. With cells
    // 10 wide, x 7 gives 0.4 and column 0, while x 9 gives 0.6 and column 1.
    const int column = std::clamp(int(std::lround(at.x() / width - 0.3)), 0, emulator_->columns());
    return Point{emulator_->absoluteLine(line), column};
}

void KolvenmarkTerminalView::mousePressEvent(QMouseEvent* e)
{
    if (onFocus)
        onFocus();
    const QPointF at = e->position();
    // A left click enters this block only when the program wants it. Other buttons always do, and
    // reportMouse decides whether they are the program's.
    if (e->button() != Qt::LeftButton || mouseWantsReport(e->modifiers())) {
        if (reportMouse(e->button(), MouseAction::Down, e->modifiers(), at)) {
            reportedButton_ = e->button();
            // Starting from the press position keeps a move inside the same cell from being
            // reported as motion.
            lastMotion_ = motionPosition(at);
            // contextMenuEvent reads this to hold back the menu that the same right click would
            // open.
            suppressContextMenu_ = e->button() == Qt::RightButton;
            return;
        }
        // A release-only mode (X10) reports the release of a press it did not report.
        if (mouseWantsReport(e->modifiers()) && TerminalMouse::allows(emulator_->modes().mouseTracking(), MouseAction::Up)) {
            reportedButton_ = e->button();
            if (e->button() != Qt::LeftButton) {
                suppressContextMenu_ = e->button() == Qt::RightButton;
                return;
            }
        }
        // Reached only when the program did not take the middle click.
        if (e->button() == Qt::MiddleButton) {
            pasteSelection();
            return;
        }
        if (e->button() != Qt::LeftButton) {
            QWidget::mousePressEvent(e);
            return;
        }
    }
    if (e->button() != Qt::LeftButton)
        return;
    if ((e->modifiers() & Qt::ControlModifier)) {
        Point p = cellAt(at);
        // The link lookup needs the cell under the pointer, not the boundary from cellAt: with
        // cells 10 wide, x 9 lies in column 0 though cellAt answers 1. Without a link, the click
        // goes on as a selection.
        if (std::optional<QString> link = linkAt(emulator_->lineFromAbsolute(p.line), int(at.x() / cellWidth_))) {
            requestOpenLink(*link);
            return;
        }
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const bool near = (at - lastClickAt_).manhattanLength() < 6;
    // Clicks count as a series when each comes soon after the last and close to it. With an
    // interval of 400 ms, clicks at 0, 300 and 600 ms count 1, 2, 3; further ones stay in line
    // selection.
    clickCount_ = (now - lastClickMs_ <= QApplication::doubleClickInterval() && near) ? clickCount_ + 1 : 1;
    lastClickMs_ = now;
    lastClickAt_ = at;
    Point p = cellAt(at);
    const int line = emulator_->lineFromAbsolute(p.line);
    const int column = std::min(int(at.x() / cellWidth_), emulator_->columns() - 1);
    if (clickCount_ == 2) {
        selectMode_ = SelectMode::Word;
        selectWordAt(line, column);
    } else if (clickCount_ >= 3) {
        selectMode_ = SelectMode::Line;
        selectLineAt(line);
    } else if (e->modifiers() & Qt::ShiftModifier && selection_) {
        // Shift+click keeps the anchor and moves only the other end.
        selection_->extent = p;
    } else {
        selectMode_ = SelectMode::Character;
        // Both ends start equal, which makes the selection empty; mouseReleaseEvent drops it if
        // the pointer never left that boundary.
        selection_ = Selection{p, p};
    }
    selecting_ = true;
    update();
}

// Qt delivers the second click of a pair as this event in place of a press, so it must be passed
// on to be counted.
void KolvenmarkTerminalView::mouseDoubleClickEvent(QMouseEvent* e)
{
    mousePressEvent(e);
}

void KolvenmarkTerminalView::mouseMoveEvent(QMouseEvent* e)
{
    const QPointF at = e->position();
    // Moves go to the program while a reported button is held, or with no button held if it asked
    // for every motion. All others serve links and selection.
    if (reportedButton_ != Qt::NoButton || (e->buttons() == Qt::NoButton && mouseWantsReport(e->modifiers())
                                            && emulator_->modes().mouseTracking() == MouseTracking::AnyEvent)) {
        const QPoint position = motionPosition(at);
        if (lastMotion_ == position)
            return;
        lastMotion_ = position;
        // A drag passes through reportMouse, which checks again that the mode allows it. Motion
        // without a button is sent directly, since reportMouse accepts only the three real
        // buttons.
        if (reportedButton_ != Qt::NoButton)
            reportMouse(reportedButton_, MouseAction::Dragged, e->modifiers(), at);
        else
            sendMouseReport(TerminalMouse::noButton, MouseAction::Dragged, e->modifiers(), at);
        return;
    }
    const bool overLink = (e->modifiers() & Qt::ControlModifier) && [&] {
        Point p = cellAt(at);
        return linkAt(emulator_->lineFromAbsolute(p.line), int(at.x() / cellWidth_)).has_value();
    }();
    setCursor(overLink ? Qt::PointingHandCursor : Qt::IBeamCursor);
    if (!selecting_ || !(e->buttons() & Qt::LeftButton) || !selection_)
        return;
    Point p = cellAt(at);
    if (selectMode_ == SelectMode::Line) {
        // The extent is put at the end of its line, so that a downward drag takes the last line
        // whole.
        p.column = emulator_->columns();
    }
    selection_->extent = p;
    // Dragging above the view scrolls back into older lines and dragging below it scrolls forward,
    // one line for each move event.
    if (at.y() < 0)
        scrollLines(1);
    else if (at.y() > height())
        scrollLines(-1);
    update();
}

void KolvenmarkTerminalView::mouseReleaseEvent(QMouseEvent* e)
{
    // The state is cleared whether or not the release was reported, so a mode switched off during
    // the press does not leave later moves bound to the button.
    if (reportedButton_ != Qt::NoButton && e->button() == reportedButton_) {
        reportMouse(reportedButton_, MouseAction::Up, e->modifiers(), e->position());
        reportedButton_ = Qt::NoButton;
        lastMotion_.reset();
        return;
    }
    if (e->button() == Qt::LeftButton) {
        selecting_ = false;
        // A click without a drag selects nothing. Word and line selections are left as they are.
        if (selection_ && selection_->anchor == selection_->extent && selectMode_ == SelectMode::Character)
            selection_.reset();
        if (selection_) {
            const QString text = selectedText();
            // Some platforms, X11 among them, have a second clipboard for selected text, pasted
            // with the middle button. An empty text does not overwrite what it holds.
            if (!text.isEmpty() && QApplication::clipboard()->supportsSelection())
                QApplication::clipboard()->setText(text, QClipboard::Selection);
        }
        update();
    }
}

void KolvenmarkTerminalView::wheelEvent(QWheelEvent* e)
{
    // Touchpads and fine wheels send small steps: they add up until they make a line or a notch.
    const int delta = e->angleDelta().y();
    if (delta == 0)
        return;
    // A change of direction drops the leftover; otherwise the first steps down would be spent
    // cancelling an unfinished step up.
    if ((delta > 0) != (wheelRemainder_ > 0))
        wheelRemainder_ = 0;
    wheelRemainder_ += delta;
    const TerminalModes& modes = emulator_->modes();
    if (mouseWantsReport(e->modifiers()) && TerminalMouse::allows(modes.mouseTracking(), MouseAction::Down)) {
        // The division cuts towards zero, so both directions behave alike. If wheelNotch were 120,
        // three steps of 50 would make one notch and leave 30, and three of -50 would make -1 and
        // leave -30.
        const int notches = wheelRemainder_ / wheelNotch;
        wheelRemainder_ -= notches * wheelNotch;
        for (int i = 0; i < std::abs(notches); ++i)
            sendMouseReport(notches > 0 ? TerminalMouse::wheelUp : TerminalMouse::wheelDown, MouseAction::Down,
                            e->modifiers(), e->position());
        return;
    }
    const int lines = wheelRemainder_ / wheelLine;
    wheelRemainder_ -= lines * wheelLine;
    if (lines == 0)
        return;
    if (emulator_->altScreen() && modes.alternateScroll() && scrollOffset_ == 0) {
        // A full-screen program without mouse tracking (less, man) scrolls with the cursor keys.
        for (int i = 0; i < std::abs(lines); ++i)
            emulator_->sendKey(lines > 0 ? VTERM_KEY_UP : VTERM_KEY_DOWN, VTERM_MOD_NONE);
        return;
    }
    scrollLines(lines);
}

void KolvenmarkTerminalView::contextMenuEvent(QContextMenuEvent* e)
{
    // The flag serves one menu request and is then cleared, so a later right click that the
    // program does not take opens the menu again.
    if (suppressContextMenu_) {
        // The right click went to the program as a mouse report.
        suppressContextMenu_ = false;
        e->accept();
        return;
    }
    QMenu menu(this);
    QAction* copyAction = menu.addAction(tr("Copier"), this, &KolvenmarkTerminalView::copy);
    copyAction->setEnabled(hasSelection());
    menu.addAction(tr("Coller"), this, &KolvenmarkTerminalView::paste);
    menu.addAction(tr("Tout sélectionner"), this, &KolvenmarkTerminalView::selectAll);
    menu.exec(e->globalPos());
}

// --- Links -------------------------------------------------------------------------------------

QString KolvenmarkTerminalView::linkConfirmationDetails(const QString& link)
{
    QString details = tr("Le terminal demande d'ouvrir :\n\n") + TerminalLinkDisplay::shown(link);
    // The test measures the makeVisible form, while the number printed is the length of the link
    // itself, so the two can differ.
    if (TerminalLinkDisplay::characterCount(TerminalLinkDisplay::makeVisible(link)) > TerminalLinkDisplay::maxShown)
        details += QLatin1Char('\n') + tr("(adresse de ") + QString::number(TerminalLinkDisplay::characterCount(link))
            + tr(" caractères, abrégée au milieu : l'hôte et la fin sont complets)");
    details += tr("\n\nN'ouvrez que ce que vous reconnaissez : un serveur peut afficher un lien qui masque sa vraie destination.");
    return details;
}

void KolvenmarkTerminalView::requestOpenLink(const QString& link)
{
    // Strict parsing makes a malformed address invalid, which sends it to the question below
    // instead of opening it directly.
    const QUrl url(link, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // Web and mail links open at once; any other scheme, such as file or ftp, is asked about
    // first.
    const bool safe = url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")
                                        || scheme == QLatin1String("mailto"));
    // This is copied into the handler of the message box, which runs after this method has
    // returned, so it must not capture local variables by reference.
    auto open = [this](const QUrl& u) {
        if (openUrl)
            openUrl(u);
        else
            QDesktopServices::openUrl(u);
    };
    if (safe) {
        open(url);
        return;
    }
    const QString message = tr("Ouvrir ce lien ?");
    const QString details = linkConfirmationDetails(link);
    bool accepted = false;
    // The hook answers at once and replaces the message box altogether.
    if (confirmLink) {
        accepted = confirmLink(message, details);
    } else {
        // Window-modal and answered later: never a nested event loop inside the mouse handler.
        auto* box = new QMessageBox(QMessageBox::Warning, QString(), message, QMessageBox::NoButton, this);
        box->setObjectName(QStringLiteral("linkConfirmation"));
        box->setAccessibleName(message);
        // Nothing waits for the box here, so it deletes itself once it is closed.
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setTextFormat(Qt::PlainText);
        // Setting the text is what creates the label searched for next, so it has to come first.
        box->setInformativeText(details);
        // The link is the remote program's text: never read as rich text.
        if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
            label->setTextFormat(Qt::PlainText);
        QPushButton* cancel = box->addButton(tr("Annuler"), QMessageBox::RejectRole);
        QPushButton* openButton = box->addButton(tr("Ouvrir"), QMessageBox::AcceptRole);
        // Cancel is the default, so that pressing Enter does not open the link.
        box->setDefaultButton(cancel);
        // The link is captured by value because the caller's string may be gone by the time of the
        // answer. Having the view as context drops the connection if the view is destroyed first.
        connect(box, &QMessageBox::finished, this, [box, openButton, link, open] {
            if (box->clickedButton() == static_cast<QAbstractButton*>(openButton))
                open(QUrl(link));
        });
        box->open();
        return;
    }
    if (accepted)
        open(QUrl(link));
}

} // namespace kol

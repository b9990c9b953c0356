#pragma once
// An editing surface over an EditorBuffer that lays out and paints only the lines in view: one
// QTextLayout per shown line, kept for the lines near the view until the text, the width or the
// style changes. It scrolls by logical lines (the vertical bar counts lines, so a file of millions
// of lines costs nothing to scroll), keeps a caret and a selection as offsets in the buffer, and
// offers the keys, mouse, input method, ruler, current-line band, wrapping, theme, syntax colours
// (over a window around what is shown) and line commands of the editor.

#include "editor/EditorBuffer.h"
#include "editor/EditorLineCommands.h"
#include "editor/EditorPalette.h"
#include "editor/EditorSyntax.h"
#include "model/EditorOptions.h"
#include "ui/editor/EditorViewParts.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QTextLayout>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class QMenu;

namespace kol {

class EditorFindBar;
class EditorLineRuler;

class EditorLineView : public QAbstractScrollArea {
    Q_OBJECT
public:
    // Texts up to this many units are coloured whole; longer ones around the visible part.
    static constexpr qint64 wholeTextColouringLimit = 300000;
    static constexpr qint64 colouringMargin = 40000;
    // Layouts kept beyond the shown lines, above and below.
    static constexpr qint64 keptLayoutLines = 100;

    // The buffer outlives the view.
    explicit EditorLineView(EditorBuffer* buffer, QWidget* parent = nullptr);
    ~EditorLineView() override;

    EditorBuffer* buffer() const { return buffer_; }
    void apply(const EditorOptions& options, const EditorPalette& palette, const SyntaxLanguage& language, bool wrap);
    const EditorOptions& options() const { return options_; }
    const EditorPalette& editorPalette() const { return palette_; }
    bool wraps() const { return wrap_; }

    // The buffer's whole text was replaced (a load): caret, scrolling and colours start afresh.
    void textReplaced();
    // Somebody else edited the buffer (the document's save clean-up): what is shown follows, and
    // caret and anchor move with the text around them (to the change's start when their text went).
    void textChangedElsewhere(const std::optional<EditorBuffer::Change>& change);

    // --- Caret and selection (UTF-16 offsets in the buffer) ------------------------------------------------
    qint64 position() const { return position_; }
    qint64 anchor() const { return anchor_; }
    bool hasSelection() const { return anchor_ != position_; }
    EditorSelection selection() const;
    QString selectedText() const;
    // Moves the caret (and with `keepAnchor` not the anchor) and scrolls it into view.
    void setCaret(qint64 position, bool keepAnchor = false);
    void setSelection(qint64 anchor, qint64 position);
    void selectAll();

    // --- Scrolling -----------------------------------------------------------------------------------------
    qint64 firstVisibleLine() const;
    // Shows `line` from its first visual row at the top.
    void scrollToLine(qint64 line);
    // Scrolls by visual rows (down for positive `rows`): a wrapped line taller than the view is
    // gone through row by row.
    void scrollRows(int rows);
    void ensureCaretVisible();

    // --- Editing, each one undo step ------------------------------------------------------------------------
    // Replaces the selection by `text` as typing does.
    void insertText(const QString& text);
    // Replaces the selection by `text` as one step of its own and selects nothing after it.
    void replaceSelection(const QString& text);
    // A line command on the selected lines (Return without automatic indentation types a line
    // break; comments beep in a language without them).
    void runLineCommand(EditorViewParts::Command command);
    void undo();
    void redo();
    void cut();
    void copy() const;
    void paste();
    // Puts dropped text at `at` and selects it, one undo step; with `moveSelection` the selected
    // text moves there (a drag inside the view). A move onto the selection itself changes nothing.
    void dropText(qint64 at, const QString& text, bool moveSelection);
    // The right-click menu, with Qt's own (translated) texts of the plain-text editor's menu;
    // the caller owns it.
    QMenu* createContextMenu();

    // --- Find --------------------------------------------------------------------------------------------
    // Selects the next match after the selection (before it, `backward`), wrapping round; Ctrl+G
    // and Ctrl+Maj+G find it again, Ctrl+E takes the selection as the text to find.
    // `fromSelectionStart` searches forward from the selection's start (a match may grow there).
    bool find(const QString& needle, bool backward, Qt::CaseSensitivity cs = Qt::CaseInsensitive, bool fromSelectionStart = false);
    // Every match replaced, one undo step; the number replaced.
    qsizetype replaceAll(const QString& needle, const QString& replacement, Qt::CaseSensitivity cs = Qt::CaseInsensitive);
    // The buffer's text becomes what a replace-all worked out (on a reading copy of it, with no
    // change since), one undo step, the caret at the first occurrence.
    void adoptReplacement(EditorBuffer::Replaced replaced);

    // Raised by Ctrl+L.
    std::function<void()> onGoToLine;
    // The bar that Ctrl+G, Ctrl+Maj+G and Ctrl+E drive; without one they find the last text again.
    void setFindBar(EditorFindBar* bar) { findBar_ = bar; }

    // --- What is shown, for the ruler and tests ------------------------------------------------------------
    struct Row {
        qint64 line = 0;
        int top = 0;    // in the viewport
        int height = 0; // all visual rows of the line
    };
    // The lines shown, top to bottom.
    const std::vector<Row>& rows() const;
    // Lines with a layout now (the shown ones and their neighbours).
    qsizetype layoutCount() const { return layouts_.size(); }
    // The lines last coloured, [first, last), and the colours of a line as laid out.
    std::pair<qint64, qint64> colouredLines() const { return coloured_; }
    QList<QTextLayout::FormatRange> colours(qint64 line) const { return colours_.value(line); }
    // The same window in units, [start, end).
    std::pair<qint64, qint64> colouredWindow() const;
    // The line under the current-line band; none while text is selected or the band is off.
    std::optional<qint64> bandLine() const;
    EditorLineRuler* ruler() const { return ruler_; }
    int rulerWidth() const;
    // The offset under a viewport point.
    qint64 offsetAt(QPoint point) const;
    // Where the caret is drawn, in viewport coordinates.
    QRect caretRect() const;
    // The box of the character at `offset` in viewport coordinates; empty when not shown.
    QRect characterRect(qint64 offset) const;
    void highlightNow();
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

Q_SIGNALS:
    void selectionChanged();
    void textChanged();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    friend class EditorLineRuler;
    struct Laid {
        std::unique_ptr<QTextLayout> layout;
        int height = 0;
    };
    // The layout of `line`, made on first need.
    Laid& laidOut(qint64 line) const;
    void dropLayouts();
    void autoScrollStep();
    void setTop(qint64 line, int rowShift);
    // Screen readers: the interface made for this view, and what they are told of changes.
    static void installAccessibility();
    void announceCaret();
    void announceEdit(qint64 at, const QString& removed, const QString& inserted);
    // The caret shown at once and blinking again from there (after a move, an edit or focus).
    void wakeCaret();
    void afterEdit(qint64 caret, std::optional<qint64> onlyLine = std::nullopt);
    void updateScrollBars();
    void updateRulerWidth();
    // Handles our own keys; false when the key is not one of them.
    bool handleCommandKey(int key, Qt::KeyboardModifiers modifiers, bool perform);
    bool handleMovementKey(QKeyEvent* event);
    // The caret moved one visual row up or down, keeping its x.
    qint64 verticalMove(qint64 from, int rows) const;
    EditorEditSettings editSettings() const;
    void run(const std::optional<EditorEdit>& edit);
    void scheduleHighlight(int milliseconds) { highlightTimer_.start(milliseconds); }
    int lineSpacing() const;
    int textLeft() const { return 4; }

    EditorBuffer* buffer_;
    EditorOptions options_;
    EditorPalette palette_ = kol::palette(EditorTheme::light, false);
    const SyntaxLanguage* language_ = &EditorSyntax::language(QStringLiteral("text"));
    bool wrap_ = false;
    EditorLineRuler* ruler_ = nullptr;

    qint64 anchor_ = 0, position_ = 0;
    std::optional<qreal> goalX_; // the x that up and down keep
    QString preedit_;
    QString lastNeedle_; // what Ctrl+G finds again
    EditorFindBar* findBar_ = nullptr;
    int preeditCursor_ = 0;
    bool selectingWithMouse_ = false;
    bool ownEdit_ = false; // the view itself is changing the buffer
    QPoint dragPoint_; // where the mouse is while selecting
    std::optional<QPoint> dragFrom_; // a press inside the selection: it may be dragged away
    std::optional<qint64> dropAt_;   // where dragged text would land
    QTimer autoScroll_;
    QTimer caretBlink_;
    bool caretOn_ = true;

    mutable QHash<qint64, std::shared_ptr<Laid>> layouts_;
    mutable std::vector<Row> rows_;
    mutable bool rowsStale_ = true;
    // Visual rows of the first shown line above the view (only a wrapped line has more than one).
    mutable int rowShift_ = 0;
    mutable int widest_ = 0;
    int barWidest_ = 0; // the widest line the horizontal bar knows

    QHash<qint64, QList<QTextLayout::FormatRange>> colours_;
    std::pair<qint64, qint64> coloured_{0, 0};
    QTimer highlightTimer_;
};

// The gutter: the number of every shown logical line beside its first visual row.
class EditorLineRuler : public QWidget {
    Q_OBJECT
public:
    explicit EditorLineRuler(EditorLineView* view);
    QSize sizeHint() const override { return {view_->rulerWidth(), 0}; }

    using Label = EditorViewParts::RulerLabel;
    QList<Label> labels() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    EditorLineView* view_;
};

} // namespace kol

#include "ui/editor/EditorTextView.h"

#include "ui/editor/EditorFindBar.h"
#include "ui/editor/EditorViewParts.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>

#include <cmath>

namespace kol {

EditorTextView::EditorTextView(QTextDocument* shared, QWidget* parent)
    : QPlainTextEdit(parent)
{
    if (shared) {
        // The document outlives the view and may be shown again: it needs the plain-text layout.
        if (!qobject_cast<QPlainTextDocumentLayout*>(shared->documentLayout()))
            shared->setDocumentLayout(new QPlainTextDocumentLayout(shared));
        setDocument(shared);
    }
    setLineWrapMode(NoWrap);
    setUndoRedoEnabled(true);
    lineRuler = new EditorRuler(this);
    highlightTimer.setSingleShot(true);
    connect(&highlightTimer, &QTimer::timeout, this, &EditorTextView::highlightNow);
    connect(this, &QPlainTextEdit::blockCountChanged, this, &EditorTextView::updateRulerWidth);
    connect(this, &QPlainTextEdit::updateRequest, this, [this](const QRect& rect, int dy) {
        if (dy)
            lineRuler->scroll(0, dy);
        else
            lineRuler->update(0, rect.y(), lineRuler->width(), rect.height());
        // Large texts are coloured around the visible part: follow the scrolling.
        if (dy && document()->characterCount() - 1 > wholeTextColouringLimit)
            scheduleHighlight(150);
    });
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, &EditorTextView::updateBand);
    connect(this, &QPlainTextEdit::selectionChanged, this, &EditorTextView::updateBand);
    connect(document(), &QTextDocument::contentsChange, this, [this](int, int removed, int added) {
        if (!colouring && (removed || added))
            scheduleHighlight(120);
    });
    updateRulerWidth();
    apply(currentOptions, currentPalette, *language, false);
}

void EditorTextView::apply(const EditorOptions& options, const EditorPalette& palette, const SyntaxLanguage& lang, bool wrap)
{
    currentOptions = options;
    currentPalette = palette;
    language = &lang;
    const QFont font = EditorViewParts::textFont(options);
    setFont(font);
    // Setting the document's font lays the whole text out again, even for the same font.
    if (document()->defaultFont() != font)
        document()->setDefaultFont(font);
    setTabStopDistance(QFontMetricsF(font).horizontalAdvance(u' ') * double(EditorLineCommands::viewTabWidth(options.tabWidth)));

    QPalette p = this->QWidget::palette();
    p.setColor(QPalette::Base, palette.background);
    p.setColor(QPalette::Window, palette.background);
    p.setColor(QPalette::Text, palette.foreground);
    p.setColor(QPalette::Highlight, palette.selection);
    p.setColor(QPalette::HighlightedText, palette.foreground);
    setPalette(p);
    lineRuler->setVisible(options.lineNumbers);
    lineRuler->setFont(EditorViewParts::rulerFont(options));
    updateRulerWidth();
    setLineWrapMode(wrap ? WidgetWidth : NoWrap);
    bandStale = true; // a new colour
    updateBand();
    highlightNow();
    viewport()->update();
}

void EditorTextView::scheduleHighlight(int milliseconds) { highlightTimer.start(milliseconds); }

void EditorTextView::clearColours(qint64 from, qint64 to)
{
    // Only the blocks of the last coloured window can hold colours: the others are not touched,
    // since asking a block for its layout makes one (for every line of a large file).
    const qint64 length = document()->characterCount() - 1;
    from = std::max(from, lastWindow.first);
    to = std::min({to, lastWindow.second, length});
    if (from >= to)
        return;
    QTextBlock block = document()->findBlock(int(from));
    for (; block.isValid() && block.position() < to; block = block.next()) {
        if (!block.layout()->formats().isEmpty()) {
            block.layout()->clearFormats();
            document()->markContentsDirty(block.position(), block.length());
        }
    }
}

void EditorTextView::highlightNow()
{
    highlightTimer.stop();
    QTextDocument* doc = document();
    colouring = true;
    const qint64 length = doc->characterCount() - 1;
    if (!currentOptions.syntaxHighlighting || language->id == u"text" || length <= 0) {
        clearColours(0, length);
        lastWindow = {0, 0};
        colouring = false;
        return;
    }
    // The window: the whole text, or what is shown widened by a margin and to whole lines.
    qint64 start = 0, end = length;
    if (length > wholeTextColouringLimit && !isVisible()) {
        // What is shown is not known yet, and asking would lay the whole text out: coloured
        // once the view appears.
        colouring = false;
        highlightWhenShown = true;
        return;
    }
    if (length > wholeTextColouringLimit) {
        const qint64 first = cursorForPosition(QPoint(0, 0)).position();
        const qint64 last = cursorForPosition(QPoint(viewport()->width(), viewport()->height())).position();
        start = doc->findBlock(int(std::max<qint64>(0, first - colouringMargin))).position();
        const QTextBlock endBlock = doc->findBlock(int(std::min(length, last + colouringMargin)));
        end = std::min<qint64>(length, endBlock.position() + endBlock.length());
    }
    const QString text = start == 0 && end == length ? doc->toPlainText() : textOf(start, end);
    // Per line of the window, then per block: the layout's format list wants sorted ranges
    // without overlap.
    const QHash<qint64, QList<QTextLayout::FormatRange>> colours =
        EditorViewParts::lineColours(text, SyntaxHighlighter::tokens(text, *language), currentPalette);
    const int firstBlock = doc->findBlock(int(start)).blockNumber();
    QHash<int, QList<QTextLayout::FormatRange>> perBlock;
    for (auto it = colours.cbegin(); it != colours.cend(); ++it)
        perBlock.insert(firstBlock + int(it.key()), it.value());
    clearColours(0, start);
    for (QTextBlock block = doc->findBlock(int(start)); block.isValid() && block.position() < end; block = block.next()) {
        const auto found = perBlock.constFind(block.blockNumber());
        const QList<QTextLayout::FormatRange> formats = found == perBlock.cend() ? QList<QTextLayout::FormatRange>() : *found;
        if (formats.isEmpty() && block.layout()->formats().isEmpty())
            continue;
        block.layout()->setFormats(formats);
        doc->markContentsDirty(block.position(), block.length());
    }
    clearColours(end, length);
    lastWindow = {start, end};
    colouring = false;
}

EditorEditSettings EditorTextView::editSettings() const { return EditorViewParts::editSettings(currentOptions, *language); }

EditorSelection EditorTextView::selection() const
{
    const QTextCursor c = textCursor();
    return {c.selectionStart(), c.selectionEnd() - c.selectionStart()};
}

QString EditorTextView::textOf(qint64 from, qint64 to) const
{
    QTextCursor c(document());
    c.setPosition(int(from));
    c.setPosition(int(to), QTextCursor::KeepAnchor);
    // The cursor gives block breaks as paragraph separators; the document's text has LF.
    return c.selectedText().replace(QChar::ParagraphSeparator, u'\n');
}

void EditorTextView::runLineCommand(EditorViewParts::Command command)
{
    using C = EditorViewParts::Command;
    if (command == C::newline && !currentOptions.autoIndent)
        return textCursor().insertText(QStringLiteral("\n"));
    if (command == C::toggleComment && !language->lineComment)
        return QApplication::beep();
    // Every command needs only the selected lines and one line on each side: a keystroke never
    // copies a large text whole.
    const EditorSelection whole = selection();
    QTextBlock first = document()->findBlock(int(whole.start));
    QTextBlock last = document()->findBlock(int(whole.start + whole.length));
    if (first.previous().isValid())
        first = first.previous();
    if (last.next().isValid())
        last = last.next();
    const qint64 from = first.position();
    const qint64 to = std::min<qint64>(last.position() + last.length(), document()->characterCount() - 1);
    std::optional<EditorEdit> edit =
        EditorViewParts::lineEdit(command, textOf(from, to), {whole.start - from, whole.length}, editSettings());
    if (edit) {
        edit->from += from;
        edit->to += from;
        edit->selection.start += from;
    }
    run(edit);
}

void EditorTextView::run(const std::optional<EditorEdit>& edit)
{
    if (!edit || isReadOnly())
        return;
    QTextCursor c(document());
    c.beginEditBlock();
    c.setPosition(int(edit->from));
    c.setPosition(int(edit->to), QTextCursor::KeepAnchor);
    c.insertText(edit->replacement);
    c.endEditBlock();
    c.setPosition(int(edit->selection.start));
    c.setPosition(int(edit->selection.start + edit->selection.length), QTextCursor::KeepAnchor);
    setTextCursor(c);
}

bool EditorTextView::handleKey(int key, Qt::KeyboardModifiers modifiers, bool perform)
{
    using C = EditorViewParts::Command;
    const std::optional<C> command = EditorViewParts::command(key, modifiers);
    const bool findKey = command == C::findNext || command == C::findPrevious || command == C::findSelection;
    if (!command || (findKey && !findBar))
        return false;
    if (!perform)
        return true;
    switch (*command) {
    case C::goToLine:
        if (onGoToLine)
            onGoToLine();
        break;
    case C::findNext: findBar->findNext(); break;
    case C::findPrevious: findBar->findPrevious(); break;
    case C::findSelection: findBar->useSelectionForFind(); break;
    default: runLineCommand(*command);
    }
    return true;
}

bool EditorTextView::event(QEvent* event)
{
    // Claimed before the menus see them as shortcuts.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (handleKey(key->key(), key->modifiers(), false)) {
            event->accept();
            return true;
        }
    }
    if (event->type() == QEvent::Show && highlightWhenShown) {
        highlightWhenShown = false;
        scheduleHighlight(0);
    }
    return QPlainTextEdit::event(event);
}

void EditorTextView::keyPressEvent(QKeyEvent* event)
{
    if (handleKey(event->key(), event->modifiers(), true))
        return;
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && mods == Qt::NoModifier) {
        runLineCommand(EditorViewParts::Command::newline);
        return;
    }
    if (event->key() == Qt::Key_Tab && mods == Qt::NoModifier) {
        runLineCommand(EditorViewParts::Command::tab);
        return;
    }
    if (event->key() == Qt::Key_Backtab) {
        runLineCommand(EditorViewParts::Command::unindent);
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void EditorTextView::expectLines(qint64 lines)
{
    linesExpected = lines;
    updateRulerWidth();
}

void EditorTextView::dropBand()
{
    setExtraSelections({});
    bandShown = false;
    bandStale = true;
}

void EditorTextView::updateBand()
{
    // Typing within a line leaves the band as it is: its cursor follows the edits.
    const bool wanted = currentOptions.highlightCurrentLine && !textCursor().hasSelection();
    const int block = textCursor().blockNumber();
    if (!bandStale && wanted == bandShown && (!wanted || block == bandBlock))
        return;
    bandStale = false;
    bandShown = wanted;
    bandBlock = block;
    QList<QTextEdit::ExtraSelection> extras;
    if (currentOptions.highlightCurrentLine && !textCursor().hasSelection()) {
        // The whole block selected with the full-width property: every visual row of a wrapped line.
        QTextEdit::ExtraSelection band;
        band.format.setBackground(currentPalette.currentLine);
        band.format.setProperty(QTextFormat::FullWidthSelection, true);
        band.cursor = textCursor();
        band.cursor.movePosition(QTextCursor::StartOfBlock);
        band.cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        extras << band;
    }
    setExtraSelections(extras);
}

int EditorTextView::rulerWidth() const
{
    return EditorViewParts::rulerWidth(currentOptions, lineRuler->font(), std::max<qint64>(document()->blockCount(), linesExpected));
}

void EditorTextView::updateRulerWidth()
{
    // Once the text has as many lines as announced, its own count rules again.
    if (document()->blockCount() >= linesExpected)
        linesExpected = 0;
    const int width = rulerWidth();
    // A new margin narrows the text: every line is laid out again, so only for a real change.
    if (viewportMargins().left() != width)
        setViewportMargins(width, 0, 0, 0);
    lineRuler->update();
}

void EditorTextView::resizeEvent(QResizeEvent* event)
{
    QPlainTextEdit::resizeEvent(event);
    const QRect r = contentsRect();
    lineRuler->setGeometry(QRect(r.left(), r.top(), rulerWidth(), r.height()));
}

EditorRuler::EditorRuler(EditorTextView* view)
    : QWidget(view)
    , view(view)
{
}

void EditorRuler::paintEvent(QPaintEvent* event)
{
    EditorViewParts::paintRuler(this, event, view->currentPalette, labels(event->rect()));
}

QList<EditorRuler::Label> EditorRuler::labels(const QRect& area) const
{
    // Numbers come from the document's blocks: no rescan of the text on a keystroke.
    QList<Label> out;
    QTextBlock block = view->firstVisibleBlock();
    const QPointF offset = view->contentOffset();
    const int lineHeight = QFontMetrics(view->font()).height();
    while (block.isValid()) {
        const QRectF rect = view->blockBoundingGeometry(block).translated(offset);
        if (rect.top() > height())
            break;
        if (block.isVisible() && rect.bottom() >= area.top())
            out.append({block.blockNumber() + 1,
                        QRectF(0, rect.top(), width() - 9, std::min<qreal>(lineHeight, rect.height()))});
        block = block.next();
    }
    return out;
}

} // namespace kol

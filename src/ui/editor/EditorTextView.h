#pragma once
// The editing surface of an editor tab: a plain-text view over the document's QTextDocument (the
// document owns text and undo history; the view may come and go), with programmer's commands,
// the current-line band, syntax colours as layout formats (never in the text, the undo history or
// the file) and the line-number ruler in its left margin.

#include "editor/EditorLineCommands.h"
#include "editor/EditorPalette.h"
#include "editor/EditorSyntax.h"
#include "ui/editor/EditorViewParts.h"
#include "model/EditorOptions.h"

#include <QPlainTextEdit>
#include <QTimer>
#include <functional>

namespace kol {

class EditorRuler;
class EditorFindBar;

class EditorTextView : public QPlainTextEdit {
    Q_OBJECT
public:
    // Texts up to this many units are coloured whole; longer ones around the visible part.
    static constexpr qint64 wholeTextColouringLimit = 300000;
    static constexpr qint64 colouringMargin = 40000;

    explicit EditorTextView(QTextDocument* document = nullptr, QWidget* parent = nullptr);

    void apply(const EditorOptions& options, const EditorPalette& palette, const SyntaxLanguage& language, bool wrap);
    void scheduleHighlight(int milliseconds);
    void highlightNow();

    // Raised by Ctrl+L.
    std::function<void()> onGoToLine;
    // The bar that Ctrl+G, Ctrl+Maj+G and Ctrl+E drive; none by default.
    void setFindBar(EditorFindBar* bar) { findBar = bar; }

    const EditorOptions& options() const { return currentOptions; }
    const EditorPalette& palette() const { return currentPalette; }
    EditorRuler* ruler() const { return lineRuler; }
    // The range of the text last coloured, [start, end).
    std::pair<qint64, qint64> colouredWindow() const { return lastWindow; }

    // The commands, each one undo step.
    // Return without automatic indentation types a line break; comments beep in a language
    // without them.
    void runLineCommand(EditorViewParts::Command command);

    // Forgets the current-line band before the whole text is replaced: its selection would follow
    // the new text to its end and have all of it laid out.
    void dropBand();
    // A text of that many lines is coming: the ruler takes its width now, so that the text is not
    // laid out a second time when it arrives.
    void expectLines(qint64 lines);

    // The ruler's width for the current line count and font.
    int rulerWidth() const;

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class EditorRuler;
    // The view's handling of a key with its modifiers; false when it is not one of ours.
    bool handleKey(int key, Qt::KeyboardModifiers modifiers, bool perform);
    EditorEditSettings editSettings() const;
    EditorSelection selection() const;
    void run(const std::optional<EditorEdit>& edit);
    // The text of [from, to) with LF line breaks.
    QString textOf(qint64 from, qint64 to) const;
    void updateBand();
    void updateRulerWidth();
    // Removes the colours of the last window's blocks within [from, to).
    void clearColours(qint64 from, qint64 to);

    EditorOptions currentOptions;
    EditorPalette currentPalette = kol::palette(EditorTheme::light, false);
    const SyntaxLanguage* language = &EditorSyntax::language(QStringLiteral("text"));
    EditorRuler* lineRuler = nullptr;
    QTimer highlightTimer;
    std::pair<qint64, qint64> lastWindow{0, 0};
    bool colouring = false;
    bool highlightWhenShown = false;
    qint64 linesExpected = 0;
    EditorFindBar* findBar = nullptr;
    bool bandStale = true;
    bool bandShown = false;
    int bandBlock = -1;
};

// The gutter: the number of every logical line beside its first visual row.
class EditorRuler : public QWidget {
    Q_OBJECT
public:
    explicit EditorRuler(EditorTextView* view);
    QSize sizeHint() const override { return {view->rulerWidth(), 0}; }

    // One number to draw: the logical line (from 1) and the row beside its first visual row.
    using Label = EditorViewParts::RulerLabel;
    // The numbers drawn in `area`, top to bottom, starting with the first visible line.
    QList<Label> labels(const QRect& area) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    EditorTextView* view;
};

} // namespace kol

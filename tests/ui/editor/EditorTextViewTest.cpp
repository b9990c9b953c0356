// The editor view driven by keys on a real widget over a shared document: each command is one
// undo step, colours stay out of the text and its history, large texts are coloured around what
// is shown, and the ruler sizes itself to the line count.
#include "ui/editor/EditorLineView.h"

#include "support/Screenshot.h"

#include <QApplication>
#include <QTest>
#include <QScrollBar>
#include <gtest/gtest.h>

using namespace kol;

namespace {

struct Fixture : ::testing::Test {
    // The document's text outlives its view, as an editor document's does.
    EditorBuffer document;
    std::unique_ptr<EditorLineView> view;

    // Replaces the document and builds a new view on it. The old view goes first because it holds
    // a pointer to the document that is about to be overwritten. Clearing the history and marking
    // the text clean means that canUndo and isModified reflect just what the test does afterwards.
    void open(const QString& text, const char* languageId = "text", EditorOptions options = {})
    {
        view.reset();
        document = EditorBuffer::fromText(text);
        document.clearHistory();
        document.markClean();
        view = std::make_unique<EditorLineView>(&document);
        view->resize(600, 400);
        view->apply(options, palette(options.theme, false), EditorSyntax::language(languageId), options.wordWrap);
        view->show();
        view->setFocus();
        QApplication::processEvents();
    }
    // A negative anchor means no selection. Otherwise the selection runs from anchor to position
    // with the caret at position, so the anchor may lie on either side.
    void caret(int position, int anchor = -1)
    {
        if (anchor < 0)
            view->setCaret(position);
        else
            view->setSelection(anchor, position);
    }
    // One keystroke must be exactly one undo step that restores the text.
    void expectOneUndoStep(const QString& before)
    {
        // Had the command been recorded as two steps, one undo would stop halfway and the text
        // would differ. The redo puts the command's result back.
        document.undo();
        EXPECT_EQ(document.text(), before);
        document.redo();
    }
    bool hasColours()
    {
        for (qint64 line = 0; line < document.lineCount(); ++line)
            if (!view->colours(line).isEmpty())
                return true;
        return false;
    }
};

TEST_F(Fixture, KeysRunTheCommandsAsOneUndoStepEach)
{
    struct Case {
        const char* name;
        const char* language;
        QString text;
        // Positions count UTF-16 units: the emoji case has its caret at 3, after "a" and the two
        // halves of the pair, and Backspace has to remove both halves.
        int position;
        int anchor;
        int key;
        Qt::KeyboardModifiers modifiers;
        QString after;
    };
    // Stops are every 4 columns, so a tab at column 5 adds 3 spaces. The block shift selects 2 to
    // 6, from "b" to the end of "c"; the empty line between gets no spaces and "d" is left alone.
    // Comment marks go at the smallest indent of the block, 2 for indents of 4 and 2, which keeps
    // the lines aligned and lets the next case restore them exactly.
    const Case cases[] = {
        {"auto-indent after a brace", "c", "    {", 5, -1, Qt::Key_Return, Qt::NoModifier, "    {\n        "},
        {"tab to the next stop", "text", "abcde", 5, -1, Qt::Key_Tab, Qt::NoModifier, "abcde   "},
        {"block shift", "text", "a\nb\n\nc\nd", 6, 2, Qt::Key_Tab, Qt::NoModifier, "a\n    b\n\n    c\nd"},
        {"backtab", "text", "  x", 3, -1, Qt::Key_Backtab, Qt::ShiftModifier, "x"},
        {"comment at depth 2", "shell", "    a\n  b", 9, 0, Qt::Key_Slash, Qt::ControlModifier, "  #   a\n  # b"},
        {"uncomment", "shell", "  #   a\n  # b", 13, 0, Qt::Key_Slash, Qt::ControlModifier, "    a\n  b"},
        {"indent key", "text", "a", 0, -1, Qt::Key_BracketRight, Qt::ControlModifier, "    a"},
        {"last line up", "text", "a\nb", 3, -1, Qt::Key_Up, Qt::AltModifier, "b\na"},
        {"duplicate last line down", "text", "a\nb", 3, -1, Qt::Key_Down, Qt::AltModifier | Qt::ShiftModifier, "a\nb\nb"},
        {"delete the only line", "text", "abc", 1, -1, Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier, ""},
        {"line below", "python", "if x:\n  y", 2, -1, Qt::Key_Return, Qt::ControlModifier, "if x:\n    \n  y"},
        {"backspace over a surrogate pair", "text", QString::fromUtf8("a\xF0\x9F\x98\x80"), 3, -1, Qt::Key_Backspace, Qt::NoModifier, "a"},
        {"delete the selection", "text", "abcdef", 4, 1, Qt::Key_Delete, Qt::NoModifier, "aef"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Opened anew for each case, so the undo below cannot reach an edit of the previous one.
        open(c.text, c.language);
        caret(c.position, c.anchor);
        QTest::keyClick(view.get(), Qt::Key(c.key), c.modifiers);
        EXPECT_EQ(document.text(), c.after);
        expectOneUndoStep(c.text);
    }
}

TEST_F(Fixture, EdgesThatChangeNothing)
{
    // The first line cannot move up, and a line without indent cannot lose any. Such a key must
    // not leave an empty undo step or mark the text as modified either.
    for (const auto& [text, key, modifiers] : {std::tuple{QString("a\nb"), Qt::Key_Up, Qt::AltModifier},
                                               std::tuple{QString("x\ny"), Qt::Key_BracketLeft, Qt::ControlModifier}}) {
        open(text);
        caret(0);
        QTest::keyClick(view.get(), key, modifiers);
        EXPECT_EQ(document.text(), text);
        EXPECT_FALSE(document.isModified());
        EXPECT_FALSE(document.canUndo());
    }
}

TEST_F(Fixture, HugeTabWidthIsBoundedInTheView)
{
    EditorOptions options;
    options.tabWidth = 1000000000;
    open("", "text", options);
    QTest::keyClick(view.get(), Qt::Key_Tab);
    // The width is limited to 16 where it is used; taken literally, one key press would insert a
    // billion spaces. The options still return the stored number.
    EXPECT_EQ(document.text(), QString(16, u' '));
    EXPECT_EQ(view->options().tabWidth, 1000000000); // the stored value is kept
}

TEST_F(Fixture, ColoursStayOutOfTheTextAndItsHistory)
{
    open("int main(void) { return 0; } // x\n", "c");
    EXPECT_TRUE(hasColours());
    EXPECT_FALSE(document.isModified());
    EXPECT_FALSE(document.canUndo());
    // Plain text and colouring off leave no colours.
    view->apply(view->options(), view->editorPalette(), EditorSyntax::language("text"), false);
    // Read straight after apply with no events in between, so the colours have to be dropped
    // within the call.
    EXPECT_FALSE(hasColours());
    view->apply(view->options(), view->editorPalette(), EditorSyntax::language("c"), false);
    EXPECT_TRUE(hasColours());
    EditorOptions off;
    off.syntaxHighlighting = false;
    view->apply(off, view->editorPalette(), EditorSyntax::language("c"), false);
    EXPECT_FALSE(hasColours());
    EXPECT_FALSE(document.canUndo());
}

TEST_F(Fixture, LargeTextsAreColouredAroundWhatIsShown)
{
    const QString line = QStringLiteral("int x = 1; // 0123456789012345678901234567890123456789012345678\n"); // 64 units
    // The two lengths sit on either side of the limit: 300,000 units are still coloured whole, and
    // one more switches to a window around what is shown.
    for (const auto& [length, whole] : {std::pair{qint64(300000), true}, std::pair{qint64(300001), false}}) {
        SCOPED_TRACE(length);
        // 300,000 / 64 gives 4,687 full lines, or 299,968 units; the remaining 32, or 33 for the
        // longer text, are filled with "y" on a last line.
        QString text = line.repeated(int(length / line.size()));
        text += QString(int(length - text.size()), u'y');
        ASSERT_EQ(text.size(), length);
        open(text, "c");
        const auto [start, end] = view->colouredWindow();
        EXPECT_EQ(start, 0);
        if (whole)
            EXPECT_EQ(end, length);
        else
            EXPECT_LT(end, 60000); // the first screen and 40,000 units, to a line end
        // Constrains the longer text alone: its last line is far outside the window and must have
        // no colours.
        EXPECT_TRUE(view->colours(document.lineCount() - 1).isEmpty() || whole);
    }
}

TEST_F(Fixture, RulerThicknessAtNinetyNineAndHundredLines)
{
    // A text of n line feeds has n + 1 lines, so 98 gives 99.
    open(QString(98, u'\n')); // 99 lines
    const int two = view->rulerWidth();
    open(QStringLiteral("x\n")); // 2 lines
    // Two lines take as much room as 99: the ruler keeps space for at least two digits, and its
    // width first grows at 100.
    EXPECT_EQ(view->rulerWidth(), two);
    open(QString(99, u'\n')); // 100 lines
    const int three = view->rulerWidth();
    EXPECT_GT(three, two);
    // The text area begins exactly where the ruler ends, with neither gap nor overlap.
    EXPECT_EQ(view->viewport()->x() - view->contentsRect().x(), three);
    EditorOptions noNumbers;
    noNumbers.lineNumbers = false;
    view->apply(noNumbers, view->editorPalette(), EditorSyntax::language("text"), false);
    EXPECT_EQ(view->rulerWidth(), 0);
}

TEST_F(Fixture, RulerNumbersFromTheFirstVisibleLineAndAWrappedLineOnce)
{
    QStringList lines;
    for (int i = 1; i <= 200; ++i)
        lines << (i == 52 ? QString(400, u'w') : QStringLiteral("ligne %1").arg(i));
    EditorOptions wrapped;
    wrapped.wordWrap = true;
    open(lines.join(u'\n'), "text", wrapped);
    view->verticalScrollBar()->setValue(0);
    QApplication::processEvents();
    QList<EditorLineRuler::Label> shown = view->ruler()->labels();
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_EQ(shown.first().number, 1);

    // Scrolled so that line 50 is the first one shown: numbering starts there, one number per
    // logical line even where line 52 wraps over several rows, rows going down the ruler.
    view->setCaret(document.lineStart(49));
    // Set after the caret, so that any scrolling caused by moving the caret does not decide the
    // final position. The 49 lines above are short and take one row each.
    view->verticalScrollBar()->setValue(49);
    QApplication::processEvents();
    shown = view->ruler()->labels();
    ASSERT_GE(shown.size(), 4);
    EXPECT_EQ(shown.first().number, 50);
    for (int i = 1; i < shown.size(); ++i) {
        EXPECT_EQ(shown[i].number, shown[i - 1].number + 1);
        EXPECT_GT(shown[i].row.top(), shown[i - 1].row.top());
    }
    const auto row = [&](qint64 line) {
        for (const EditorLineView::Row& r : view->rows())
            if (r.line == line)
                return r.height;
        return 0;
    };
    EXPECT_GT(row(51), row(50)) << "line 52 wraps";
}

TEST_F(Fixture, BandOnTheEmptyLastLineAndNoneWithASelection)
{
    // Position 2 is the end of the text, on the empty second line, which is index 1.
    open("a\n");
    caret(2);
    ASSERT_TRUE(view->bandLine().has_value());
    EXPECT_EQ(*view->bandLine(), 1);
    // Anchor 0 and caret 1 select the "a"; the band is for a bare caret.
    caret(1, 0);
    EXPECT_FALSE(view->bandLine().has_value());
}

TEST_F(Fixture, Screenshots)
{
    const QString source = QStringLiteral(
        "#include <stdio.h>\n\n/* A small program whose only line that is long enough to wrap shows the band and the "
        "ruler over every visual row of the current line. */\nint main(int argc, char **argv)\n{\n    const char *name = "
        "argc > 1 ? argv[1] : \"monde\";\n    for (int i = 0; i < 3; ++i)\n        printf(\"Bonjour %s %d\\n\", name, i); // "
        "salut\n    return 0x0;\n}\n");
    for (const auto& [theme, name] : {std::pair{EditorTheme::light, "editor-c-light"}, std::pair{EditorTheme::dracula, "editor-c-dracula"}}) {
        EditorOptions options;
        options.theme = theme;
        options.wordWrap = true;
        open(source, "c", options);
        caret(60);
        QApplication::processEvents();
        // Checks that an image was written, not what it looks like.
        EXPECT_FALSE(kol::test::saveScreenshot(view.get(), name).isEmpty());
    }
}

} // namespace

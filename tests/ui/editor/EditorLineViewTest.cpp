// The line view over a chunked buffer, driven by keys, mouse and input method on a real widget:
// only the lines near the view get a layout, however long the text; the caret, selection,
// commands, undo, find and colours behave as in the editor; the ruler numbers what is shown.
#include "ui/editor/EditorLineView.h"

#include "ui/editor/EditorFindBar.h"

#include "support/Screenshot.h"

#include <QAccessible>
#include <QApplication>
#include <QInputMethodEvent>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

using namespace kol;

namespace {

struct Fixture : ::testing::Test {
    EditorBuffer buffer;
    std::unique_ptr<EditorLineView> view;

    void open(const QByteArray& bytes, const char* languageId = "text", EditorOptions options = {})
    {
        view.reset();
        buffer = EditorBuffer(EditorBuffer::scan(bytes, 4096));
        view = std::make_unique<EditorLineView>(&buffer);
        view->resize(600, 400);
        view->apply(options, palette(options.theme, false), EditorSyntax::language(languageId), options.wordWrap);
        view->show();
        view->setFocus();
        QApplication::processEvents();
    }
    void key(int k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) { QTest::keyClick(view.get(), Qt::Key(k), modifiers); }
    static QByteArray numbered(int lines)
    {
        QByteArray out;
        for (int i = 1; i <= lines; ++i)
            out += "ligne " + QByteArray::number(i) + " : Dec 17 03:10:11 web-01 nginx: GET /api/v1/items\n";
        return out;
    }
};

TEST_F(Fixture, OnlyLinesNearTheViewAreLaidOutFromStartToEnd)
{
    open(numbered(200000)); // about 14 MB
    const qsizetype bound = qsizetype(view->rows().size()) + 2 * EditorLineView::keptLayoutLines + 2;
    EXPECT_LE(view->layoutCount(), bound);
    key(Qt::Key_End, Qt::ControlModifier);
    QApplication::processEvents();
    EXPECT_EQ(view->position(), buffer.size());
    EXPECT_EQ(buffer.lineOf(view->position()), 200000); // the empty last line
    const std::vector<EditorLineView::Row>& rows = view->rows();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back().line, 200000);
    EXPECT_LE(view->layoutCount(), bound);
    // The ruler numbers the shown lines, from the first one, one per line, going down.
    const QList<EditorLineRuler::Label> labels = view->ruler()->labels();
    ASSERT_EQ(labels.size(), qsizetype(rows.size()));
    EXPECT_EQ(labels.front().number, rows.front().line + 1);
    for (qsizetype i = 1; i < labels.size(); ++i) {
        EXPECT_EQ(labels[i].number, labels[i - 1].number + 1);
        EXPECT_GT(labels[i].row.top(), labels[i - 1].row.top());
    }
    // Editing there changes that line only.
    QTest::keyClicks(view.get(), "fin");
    key(Qt::Key_Up);
    key(Qt::Key_End);
    key(Qt::Key_Backspace);
    EXPECT_EQ(buffer.line(200000), QStringLiteral("fin"));
    EXPECT_EQ(buffer.line(199999), QStringLiteral("ligne 200000 : Dec 17 03:10:11 web-01 nginx: GET /api/v1/item"));
    EXPECT_EQ(buffer.lineCount(), 200001);
    key(Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(view->firstVisibleLine(), 0);
    EXPECT_EQ(view->ruler()->labels().front().number, 1);
}

TEST_F(Fixture, UndoAndRedoKeysAndTypedRuns)
{
    // The editor's commands are one undo step each (see the editor view's own test); here the
    // keys that take them back and forth.
    open("    {", "c");
    view->setCaret(5);
    key(Qt::Key_Return);
    EXPECT_EQ(buffer.text(), "    {\n        ");
    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(buffer.text(), "    {");
    key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(buffer.text(), "    {\n        ");
    open("x");
    key(Qt::Key_End);
    QTest::keyClicks(view.get(), "hello");
    EXPECT_EQ(buffer.text(), "xhello");
    key(Qt::Key_Z, Qt::ControlModifier); // the typed run at once
    EXPECT_EQ(buffer.text(), "x");
    EXPECT_FALSE(buffer.canUndo());
}

TEST_F(Fixture, CaretAndSelectionByKeysAndMouse)
{
    open("premiere ligne longue\ncourte\ntroisieme ligne longue\n");
    view->setCaret(12); // column 12 of line 0
    key(Qt::Key_Down);
    EXPECT_EQ(view->position(), buffer.lineStart(1) + 6); // end of the short line
    key(Qt::Key_Down);
    EXPECT_EQ(view->position(), buffer.lineStart(2) + 12); // the column comes back
    key(Qt::Key_Right, Qt::ShiftModifier | Qt::ControlModifier);
    EXPECT_EQ(view->selectedText(), "gne ");
    key(Qt::Key_Left);
    EXPECT_FALSE(view->hasSelection());
    EXPECT_EQ(view->position(), buffer.lineStart(2) + 12);
    key(Qt::Key_Home, Qt::ShiftModifier);
    EXPECT_EQ(view->selectedText(), "troisieme li");

    // A click on the second row puts the caret there; a shift-click extends.
    const QRect first = [&] {
        view->setCaret(0);
        return view->caretRect();
    }();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(first.x() + 1, first.y() + first.height() * 3 / 2));
    EXPECT_EQ(buffer.lineOf(view->position()), 1);
    EXPECT_EQ(view->position(), buffer.lineStart(1));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ShiftModifier, QPoint(first.x() + 1, first.y() + first.height() * 5 / 2));
    EXPECT_EQ(view->selectedText(), "courte\n");
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(first.x() + 2, first.y() + first.height() / 2));
    EXPECT_EQ(view->selectedText(), "premiere");

    // Control with Backspace and Delete takes whole words.
    view->setCaret(buffer.lineStart(2) + 15); // after "troisieme ligne"
    key(Qt::Key_Backspace, Qt::ControlModifier);
    EXPECT_EQ(buffer.line(2), "troisieme  longue");
    key(Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(buffer.line(2), "troisieme longue");
}

TEST_F(Fixture, DroppedTextLandsWhereDroppedAndADragMoveIsOneUndoStep)
{
    open("alpha beta\ngamma\n");
    // Text dropped from elsewhere goes in at the drop point, selected; CRLF comes in as LF.
    view->setCaret(buffer.lineStart(1));
    const QRect row = view->caretRect();
    QMimeData data;
    data.setText("X\r\nY");
    QDragEnterEvent enter(QPoint(row.x(), row.center().y()), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(row.x(), row.center().y()), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(buffer.text(), "alpha beta\nX\nYgamma\n");
    EXPECT_EQ(view->selectedText(), "X\nY");
    view->undo();
    EXPECT_EQ(buffer.text(), "alpha beta\ngamma\n");

    // The selection moved further on and back before itself; onto itself nothing happens.
    view->setSelection(0, 6); // "alpha "
    view->dropText(buffer.lineStart(1), "alpha ", true);
    EXPECT_EQ(buffer.text(), "beta\nalpha gamma\n");
    EXPECT_EQ(view->selectedText(), "alpha ");
    view->undo();
    EXPECT_EQ(buffer.text(), "alpha beta\ngamma\n");
    view->setSelection(6, 10); // "beta"
    view->dropText(0, "beta", true);
    EXPECT_EQ(buffer.text(), "betaalpha \ngamma\n");
    view->undo();
    view->setSelection(6, 10);
    view->dropText(8, "beta", true);
    EXPECT_EQ(buffer.text(), "alpha beta\ngamma\n");
    EXPECT_EQ(view->selectedText(), "beta");

    // A click on the selection without dragging puts the caret there.
    const QRect at = [&] {
        view->setCaret(8);
        return view->caretRect();
    }();
    view->setSelection(6, 10);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(at.x(), at.center().y()));
    EXPECT_FALSE(view->hasSelection());
    EXPECT_EQ(view->position(), 8);
}

TEST_F(Fixture, ScreenReadersReadAndEditTheTextAroundAnyOffset)
{
    open("premier mot\nsecond\n");
    view->setAccessibleName("Texte du fichier");
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(view.get());
    ASSERT_TRUE(a);
    EXPECT_EQ(a->role(), QAccessible::EditableText);
    EXPECT_EQ(a->text(QAccessible::Name), "Texte du fichier");
    EXPECT_TRUE(a->state().editable && a->state().multiLine);
    QAccessibleTextInterface* text = a->textInterface();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->characterCount(), 19);
    EXPECT_EQ(text->text(8, 11), "mot");

    // Caret and selection both ways.
    view->setCaret(14);
    EXPECT_EQ(text->cursorPosition(), 14);
    text->setSelection(0, 0, 7);
    EXPECT_EQ(view->selectedText(), "premier");
    int start = 0, end = 0;
    text->selection(0, &start, &end);
    EXPECT_EQ(std::pair(start, end), std::pair(0, 7));
    EXPECT_EQ(text->selectionCount(), 1);

    // Lines and words at, before and after an offset (a line with its break).
    struct Case {
        int offset;
        QAccessible::TextBoundaryType type;
        int step;
        QString piece;
        int start, end;
    };
    const Case cases[] = {
        {9, QAccessible::LineBoundary, 0, "premier mot\n", 0, 12},
        {9, QAccessible::LineBoundary, 1, "second\n", 12, 19},
        {14, QAccessible::LineBoundary, -1, "premier mot\n", 0, 12},
        {0, QAccessible::LineBoundary, -1, "", -1, -1},
        {9, QAccessible::WordBoundary, 0, "mot", 8, 11},
        {2, QAccessible::CharBoundary, 0, "e", 2, 3},
        {2, QAccessible::CharBoundary, 1, "m", 3, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        SCOPED_TRACE(int(c.type));
        int s0 = 0, e0 = 0;
        const QString piece = c.step < 0   ? text->textBeforeOffset(c.offset, c.type, &s0, &e0)
                              : c.step > 0 ? text->textAfterOffset(c.offset, c.type, &s0, &e0)
                                           : text->textAtOffset(c.offset, c.type, &s0, &e0);
        EXPECT_EQ(piece, c.piece);
        EXPECT_EQ(std::pair(s0, e0), std::pair(c.start, c.end));
    }
    EXPECT_FALSE(text->characterRect(8).isEmpty());

    // Editing through the interface is one undo step each.
    QAccessibleEditableTextInterface* edit = a->editableTextInterface();
    ASSERT_TRUE(edit);
    edit->replaceText(8, 11, "mot\r\nici");
    EXPECT_EQ(buffer.text(), "premier mot\nici\nsecond\n");
    view->undo();
    EXPECT_EQ(buffer.text(), "premier mot\nsecond\n");
}

TEST_F(Fixture, AWrappedLineTallerThanTheViewIsGoneThroughRowByRow)
{
    EditorOptions wrapped;
    wrapped.wordWrap = true;
    open("court\n" + QByteArray(20000, 'w') + " fin\nbas\n", "text", wrapped);
    const QRect area = view->viewport()->rect();
    const auto caretShown = [&] { return area.contains(view->caretRect()); };

    // The end of the long line: its last rows are shown, not its start.
    view->setCaret(buffer.lineStart(1) + buffer.lineLength(1));
    EXPECT_EQ(view->firstVisibleLine(), 1);
    EXPECT_TRUE(caretShown());
    EXPECT_LT(view->rows().front().top, 0);

    // The wheel goes up through the same line, three rows a notch.
    const int y = view->caretRect().y();
    QWheelEvent up(QPointF(50, 50), view->viewport()->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, 120), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view->viewport(), &up);
    EXPECT_EQ(view->firstVisibleLine(), 1);
    EXPECT_EQ(view->caretRect().y() - y, 3 * QFontMetrics(view->font()).lineSpacing());

    // Down from the top through the whole line: the caret stays in view at every row.
    key(Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(view->rows().front().line, 0);
    EXPECT_EQ(view->rows().front().top, 0);
    int hidden = 0;
    for (int i = 0; i < 400 && buffer.lineOf(view->position()) < 2; ++i) {
        key(Qt::Key_Down);
        hidden += caretShown() ? 0 : 1;
    }
    EXPECT_EQ(hidden, 0);
    EXPECT_EQ(buffer.lineOf(view->position()), 2);
    key(Qt::Key_PageUp);
    EXPECT_TRUE(caretShown());
    EXPECT_EQ(buffer.lineOf(view->position()), 1);
}

TEST_F(Fixture, CaretAndAnchorFollowTheTextWhenOthersEditIt)
{
    open("foo   \nbar\n");
    buffer.setOnChange([this](const std::optional<EditorBuffer::Change>& change) { view->textChangedElsewhere(change); });
    // As the save clean-up trims the blanks: a caret in them goes to where they were, a caret
    // after them moves back with its text.
    struct Case {
        qint64 anchor, position;
        qint64 from, to;
        QString text;
        qint64 anchorAfter, positionAfter;
    };
    const Case cases[] = {
        {6, 6, 3, 6, "", 3, 3},      // in the removed blanks
        {8, 9, 3, 6, "", 5, 6},      // a selection in "bar"
        {0, 2, 3, 6, "", 0, 2},      // before the change: unmoved
        {0, 0, 0, 0, "x", 1, 1},     // text put where the caret is goes before it
        {1, 10, 0, 4, "FOO!", 0, 10}, // a selection begun in replaced text begins at the change
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.positionAfter);
        open("foo   \nbar\n");
        buffer.setOnChange([this](const std::optional<EditorBuffer::Change>& change) { view->textChangedElsewhere(change); });
        view->setSelection(c.anchor, c.position);
        buffer.replace(c.from, c.to, c.text);
        EXPECT_EQ(view->anchor(), c.anchorAfter);
        EXPECT_EQ(view->position(), c.positionAfter);
    }
    // An undo may touch several places: the caret only stays within the text.
    view->setCaret(buffer.size());
    buffer.undo();
    EXPECT_LE(view->position(), buffer.size());
    buffer.setOnChange({});
}

TEST_F(Fixture, DraggingPastTheBottomEdgeScrollsAndExtendsTheSelection)
{
    open(numbered(500));
    const QRect caret = view->caretRect();
    QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(caret.x() + 1, caret.y() + 2));
    QTest::mouseMove(view->viewport(), QPoint(caret.x() + 1, view->viewport()->height() + 20));
    const qint64 before = view->firstVisibleLine(); // the partly shown bottom row came into view
    ASSERT_LE(before, 1);
    // The automatic scrolling goes on while the button is held below the edge.
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->firstVisibleLine() >= before + 2; }, 5000));
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(caret.x() + 1, view->viewport()->height() + 20));
    const qint64 first = view->firstVisibleLine();
    EXPECT_EQ(view->anchor(), 0);
    EXPECT_GE(buffer.lineOf(view->position()), first + 10) << "the selection follows to the bottom row";
    QTest::qWait(150);
    EXPECT_EQ(view->firstVisibleLine(), first) << "released: the scrolling stops";
}

TEST_F(Fixture, ContextMenuOffersWhatTheStateAllows)
{
    open("alpha beta");
    auto enabled = [&] {
        std::unique_ptr<QMenu> menu(view->createContextMenu());
        QStringList on;
        for (QAction* a : menu->actions())
            if (!a->isSeparator() && a->isEnabled())
                on << a->text().remove(u'&');
        return on;
    };
    QGuiApplication::clipboard()->clear();
    EXPECT_EQ(enabled(), QStringList{"Select All"});
    view->setSelection(0, 5);
    EXPECT_EQ(enabled(), (QStringList{"Cut", "Copy", "Delete", "Select All"}));
    std::unique_ptr<QMenu> menu(view->createContextMenu());
    menu->actions().at(3)->trigger(); // Cut
    EXPECT_EQ(buffer.text(), " beta");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "alpha");
    EXPECT_EQ(enabled(), (QStringList{"Undo", "Paste", "Select All"}));
}

TEST_F(Fixture, InputMethodComposesThenCommitsOneStep)
{
    open("ab");
    view->setCaret(1);
    QInputMethodEvent compose(QStringLiteral("ni"), {QInputMethodEvent::Attribute(QInputMethodEvent::Cursor, 2, 1)});
    QApplication::sendEvent(view.get(), &compose);
    EXPECT_EQ(buffer.text(), "ab"); // the composition is shown, not in the text
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("你"));
    QApplication::sendEvent(view.get(), &commit);
    EXPECT_EQ(buffer.text(), QStringLiteral("a你b"));
    EXPECT_EQ(view->position(), 2);
    EXPECT_EQ(view->inputMethodQuery(Qt::ImSurroundingText).toString(), QStringLiteral("a你b"));
    EXPECT_EQ(view->inputMethodQuery(Qt::ImCursorPosition).toInt(), 2);
    EXPECT_TRUE(view->inputMethodQuery(Qt::ImCursorRectangle).toRect().isValid());
    view->undo();
    EXPECT_EQ(buffer.text(), "ab");
}

TEST_F(Fixture, FindWrapsAndReplaceAllIsOneStep)
{
    open("alpha beta\nbeta gamma\nalpha");
    EXPECT_TRUE(view->find(QStringLiteral("beta"), false));
    EXPECT_EQ(view->selection(), (EditorSelection{6, 4}));
    EXPECT_TRUE(view->find(QStringLiteral("BETA"), false));
    EXPECT_EQ(view->selection(), (EditorSelection{11, 4}));
    EXPECT_TRUE(view->find(QStringLiteral("beta"), false)); // round the end
    EXPECT_EQ(view->selection(), (EditorSelection{6, 4}));
    EXPECT_TRUE(view->find(QStringLiteral("beta"), true)); // round the start
    EXPECT_EQ(view->selection(), (EditorSelection{11, 4}));
    EXPECT_FALSE(view->find(QStringLiteral("zeta"), false));
    EXPECT_EQ(view->replaceAll(QStringLiteral("alpha"), QStringLiteral("omega")), 2);
    EXPECT_EQ(buffer.text(), "omega beta\nbeta gamma\nomega");
    view->undo();
    EXPECT_EQ(buffer.text(), "alpha beta\nbeta gamma\nalpha");
    // The keys: the selection as the text to find, then again forward and back.
    view->setSelection(0, 5);
    key(Qt::Key_E, Qt::ControlModifier);
    key(Qt::Key_G, Qt::ControlModifier);
    EXPECT_EQ(view->selection(), (EditorSelection{22, 5}));
    key(Qt::Key_G, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(view->selection(), (EditorSelection{0, 5}));
}

TEST_F(Fixture, TheFindBarWorksOverTheLineView)
{
    open("alpha beta\nbeta gamma\nalpha");
    EditorFindBar bar(view.get());
    view->setFindBar(&bar);
    bar.open();
    QTest::keyClicks(bar.findField(), "bet");
    EXPECT_EQ(view->selection(), (EditorSelection{6, 3}));
    QTest::keyClick(bar.findField(), Qt::Key_A); // the match grows where it stands
    EXPECT_EQ(view->selection(), (EditorSelection{6, 4}));
    key(Qt::Key_G, Qt::ControlModifier);
    EXPECT_EQ(view->selection(), (EditorSelection{11, 4}));
    bar.replaceField()->setText(QStringLiteral("BETA"));
    EXPECT_TRUE(bar.replace()); // the current one, then the next (round the end)
    EXPECT_EQ(buffer.text(), "alpha beta\nBETA gamma\nalpha");
    EXPECT_EQ(view->selection(), (EditorSelection{6, 4}));
    bar.findField()->setText(QStringLiteral("alpha"));
    bar.replaceField()->setText(QStringLiteral("z"));
    EXPECT_EQ(bar.replaceAll(), 2);
    EXPECT_EQ(buffer.text(), "z beta\nBETA gamma\nz");
    view->undo();
    EXPECT_EQ(buffer.text(), "alpha beta\nBETA gamma\nalpha");
}

TEST_F(Fixture, ColoursAroundWhatIsShownAndWrappedLinesNumberedOnce)
{
    const QByteArray line = "int x = 1; // 0123456789012345678901234567890123456789012345678\n"; // 64 units
    open(line.repeated(100), "c");
    EXPECT_EQ(view->colouredLines(), (std::pair<qint64, qint64>{0, 101}));
    EXPECT_FALSE(view->colours(99).isEmpty());
    open(line.repeated(10000), "c"); // 640,000 units: coloured around the view
    EXPECT_EQ(view->colouredLines().first, 0);
    EXPECT_LT(view->colouredLines().second, 1000);
    EXPECT_TRUE(view->colours(9999).isEmpty());
    view->setCaret(buffer.size());
    view->highlightNow();
    EXPECT_GT(view->colouredLines().first, 8000);
    EXPECT_FALSE(view->colours(9999).isEmpty());
    EditorOptions off;
    off.syntaxHighlighting = false;
    view->apply(off, view->editorPalette(), EditorSyntax::language("c"), false);
    EXPECT_TRUE(view->colours(9999).isEmpty());

    EditorOptions wrapped;
    wrapped.wordWrap = true;
    open("court\n" + QByteArray(400, 'w') + "\nfin\n", "text", wrapped);
    const std::vector<EditorLineView::Row> rows = view->rows();
    ASSERT_GE(rows.size(), 3u);
    const int spacing = QFontMetrics(view->font()).lineSpacing();
    EXPECT_EQ(rows[0].height, spacing);
    EXPECT_GT(rows[1].height, spacing) << "the long line wraps";
    EXPECT_EQ(rows[2].top, rows[1].top + rows[1].height);
    EXPECT_EQ(view->ruler()->labels()[2].number, 3);
    EXPECT_EQ(view->horizontalScrollBar()->maximum(), 0);
    // Unwrapped, the horizontal bar learns a long line once it is painted.
    open(QByteArray(300, 'w') + "\n");
    QApplication::processEvents();
    EXPECT_GT(view->horizontalScrollBar()->maximum(), 0);
}

TEST_F(Fixture, Screenshots)
{
    const QByteArray source =
        "#include <stdio.h>\n\n/* A small program whose only line that is long enough to wrap shows the band and the "
        "ruler over every visual row of the current line. */\nint main(int argc, char **argv)\n{\n    const char *name = "
        "argc > 1 ? argv[1] : \"monde\";\n    for (int i = 0; i < 3; ++i)\n        printf(\"Bonjour %s %d\\n\", name, i); // "
        "salut\n    return 0x0;\n}\n";
    for (const auto& [theme, name] : {std::pair{EditorTheme::light, "line-view-c-light"}, std::pair{EditorTheme::dracula, "line-view-c-dracula"}}) {
        EditorOptions options;
        options.theme = theme;
        options.wordWrap = true;
        open(source, "c", options);
        view->setSelection(160, 190);
        QApplication::processEvents();
        EXPECT_FALSE(kol::test::saveScreenshot(view.get(), name).isEmpty());
    }
}

} // namespace

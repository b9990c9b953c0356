// The find bar over a real view: incremental search, wrapping next and previous, the selection as
// search text through the view's keys, replace, replace all as one undo step, Escape.
#include "ui/editor/EditorFindBar.h"
#include "ui/editor/EditorLineView.h"

#include "support/Screenshot.h"
#include "support/Wait.h"
#include "editor/EditorPool.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace kol;

namespace {

// A shown window holding the bar over a view of the text.
struct BarWindow {
    EditorBuffer buffer;
    QWidget window;
    EditorLineView* view;
    EditorFindBar* bar;

    explicit BarWindow(const QString& text)
        : buffer(EditorBuffer::fromText(text)), view(new EditorLineView(&buffer, &window)), bar(new EditorFindBar(view, &window))
    {
        auto* column = new QVBoxLayout(&window);
        column->addWidget(bar);
        column->addWidget(view);
        view->setFindBar(bar);
        window.resize(700, 300);
        window.show();
        QApplication::processEvents();
    }
    QString selected() const { return view->selectedText(); }
    int at() const { return int(view->selection().start); }
};

struct Fixture : ::testing::Test, BarWindow {
    Fixture() : BarWindow(QStringLiteral("alpha beta\nbeta gamma\nalpha")) {}
};

TEST_F(Fixture, IncrementalNextPreviousAndWrap)
{
    bar->open();
    EXPECT_TRUE(bar->isVisible());
    QTest::keyClicks(bar->findField(), "bet");
    EXPECT_EQ(selected(), "bet");
    EXPECT_EQ(at(), 6);
    QTest::keyClick(bar->findField(), Qt::Key_A); // the match grows where it stands
    EXPECT_EQ(at(), 6);
    EXPECT_TRUE(bar->findNext());
    EXPECT_EQ(at(), 11);
    EXPECT_TRUE(bar->findNext()); // round the end
    EXPECT_EQ(at(), 6);
    EXPECT_TRUE(bar->findPrevious()); // round the start
    EXPECT_EQ(at(), 11);
    bar->findField()->setText("zeta");
    EXPECT_FALSE(bar->findNext());
    EXPECT_EQ(at(), 11);
    QTest::keyClick(bar->findField(), Qt::Key_Escape);
    EXPECT_FALSE(bar->isVisible());
}

// In a large text the search runs off the GUI thread as the user types: the keys are taken at
// once, and only the newest query's match is shown.
TEST(EditorFindBarLarge, TypingSearchesInTheBackgroundAndTheLastQueryWins)
{
    const QString line = QStringLiteral("2026-12-19 10:00:00 worker ok\n");
    QString text = line.repeated(int(EditorFindBar::backgroundSearchUnits / line.size()) + 10);
    const qsizetype early = 1000, late = text.size() - 500;
    text.replace(early, 2, QStringLiteral("ab"));
    text.replace(late, 3, QStringLiteral("abc"));
    BarWindow w(text);
    EditorLineView* view = w.view;
    EditorFindBar* bar = w.bar;
    ASSERT_GT(w.buffer.size(), EditorFindBar::backgroundSearchUnits);

    bar->open();
    QTest::keyClicks(bar->findField(), "ab");
    EXPECT_EQ(view->selection().start, 0) << "nothing searched on the GUI thread while typing";
    QTest::keyClick(bar->findField(), Qt::Key_C);
    EXPECT_EQ(bar->findField()->text(), "abc");
    EXPECT_TRUE(test::waitUntil([&] { return view->selection().start == late; }, 30000));
    EXPECT_EQ(view->selectedText(), "abc");
    // Answers of the earlier queries, whenever they come, never move it back.
    EXPECT_TRUE(EditorPool::pool().waitForDone(30000));
    QApplication::processEvents();
    EXPECT_EQ(view->selection().start, late);

    // A query that matches nowhere says so, once its search ends.
    QTest::keyClick(bar->findField(), Qt::Key_Z);
    auto* status = bar->findChild<QLabel*>("findStatus");
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(test::waitUntil([&] { return status->text() == "Introuvable"; }, 30000));
    EXPECT_EQ(view->selection().start, late);
}

TEST_F(Fixture, ViewKeysDriveTheBar)
{
    view->setFocus();
    view->setSelection(0, 5);
    QTest::keyClick(view, Qt::Key_E, Qt::ControlModifier);
    EXPECT_EQ(bar->findField()->text(), "alpha");
    QTest::keyClick(view, Qt::Key_G, Qt::ControlModifier);
    EXPECT_EQ(at(), 22);
    QTest::keyClick(view, Qt::Key_G, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(at(), 0);
    EXPECT_EQ(buffer.text(), "alpha beta\nbeta gamma\nalpha"); // no key reached the text
}

TEST_F(Fixture, ReplaceAndReplaceAll)
{
    bar->open();
    bar->findField()->setText("beta");
    bar->replaceField()->setText("B");
    EXPECT_TRUE(bar->findNext());
    EXPECT_TRUE(bar->replace());
    EXPECT_EQ(buffer.text(), "alpha B\nbeta gamma\nalpha");
    EXPECT_EQ(at(), 8); // on the next match
    bar->findField()->setText("a");
    bar->replaceField()->setText("aa"); // the replacement holds the needle: no endless loop
    EXPECT_EQ(bar->replaceAll(), 7);
    EXPECT_EQ(buffer.text(), "aalphaa B\nbetaa gaammaa\naalphaa");
    view->undo();
    EXPECT_EQ(buffer.text(), "alpha B\nbeta gamma\nalpha");
    EXPECT_FALSE(kol::test::saveScreenshot(&window, "editor-find-bar").isEmpty());
}

} // namespace

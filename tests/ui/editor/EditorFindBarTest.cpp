// The find bar over a real view: incremental search, wrapping next and previous, the selection as
// search text through the view's keys, replace, replace all as one undo step, Escape.
#include "ui/editor/EditorFindBar.h"
#include "ui/editor/EditorLineView.h"

#include "support/Screenshot.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace kol;

namespace {

struct Fixture : ::testing::Test {
    EditorBuffer buffer = EditorBuffer::fromText(QStringLiteral("alpha beta\nbeta gamma\nalpha"));
    QWidget window;
    EditorLineView* view = new EditorLineView(&buffer, &window);
    EditorFindBar* bar = new EditorFindBar(view, &window);

    Fixture()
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

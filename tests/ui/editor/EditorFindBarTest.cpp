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
#include <QProgressBar>
#include <QPushButton>
#include <QSemaphore>
#include <QTimer>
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

    explicit BarWindow(const QString& text) : BarWindow(EditorBuffer::fromText(text)) {}
    explicit BarWindow(EditorBuffer text)
        : buffer(std::move(text)), view(new EditorLineView(&buffer, &window)), bar(new EditorFindBar(view, &window))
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

// Holds every thread of the editor's pool, so that work sent there waits until released: what
// the window does meanwhile is seen without racing the work.
struct PoolGate {
    QSemaphore open;
    int held = EditorPool::pool().maxThreadCount();
    PoolGate()
    {
        for (int i = 0; i < held; ++i)
            EditorPool::pool().start([this] { open.acquire(); });
    }
    void release()
    {
        open.release(held);
        held = 0;
    }
    ~PoolGate()
    {
        release();
        EditorPool::pool().waitForDone(60000);
    }
};

// A generated log of about 10 MB as a file is read: chunks of the file's bytes, "ok" on every line.
EditorBuffer largeLog()
{
    const QByteArray line = "2026-12-19 10:00:00 web-01 worker[4242]: GET /api/v1/items 200 ok\n";
    return EditorBuffer(EditorBuffer::scan(line.repeated(10'000'000 / line.size())));
}

struct LargeBar : ::testing::Test, BarWindow {
    LargeBar() : BarWindow(largeLog()) {}
    QLabel* status() const { return bar->findChild<QLabel*>("findStatus"); }
    QProgressBar* progress() const { return bar->findChild<QProgressBar*>("findProgress"); }
    QPushButton* cancelButton() const { return bar->findChild<QPushButton*>("findCancel"); }
    // A zero-timer fired: the GUI thread is free.
    bool loopAnswers() const
    {
        bool fired = false;
        QTimer::singleShot(0, [&fired] { fired = true; });
        return test::waitUntil([&] { return fired; }, 30000);
    }
};

// "Tout remplacer" over a large text returns at once with the text as it was, shows its progress
// and "Annuler" while the pool works, then changes the text in one step that one undo takes back.
TEST_F(LargeBar, ReplaceAllRunsOffTheGuiThreadAndUndoesInOneStep)
{
    ASSERT_GT(buffer.size(), EditorFindBar::backgroundSearchUnits);
    const QString before = buffer.text();
    const qsizetype lines = before.count(u'\n');
    QString expected = before;
    expected.replace(QStringLiteral("ok"), QStringLiteral("ÉCHEC"), Qt::CaseInsensitive);
    bar->open();
    bar->findField()->setText("ok");
    bar->replaceField()->setText(QStringLiteral("ÉCHEC"));
    const quint64 revision = buffer.revision();
    {
        PoolGate gate;
        bar->replaceAll();
        EXPECT_EQ(buffer.revision(), revision) << "nothing replaced on the GUI thread";
        EXPECT_TRUE(loopAnswers());
        ASSERT_NE(progress(), nullptr);
        ASSERT_NE(cancelButton(), nullptr);
        EXPECT_TRUE(progress()->isVisible());
        EXPECT_TRUE(cancelButton()->isVisible());
        EXPECT_EQ(status()->text(), QStringLiteral("Remplacement…"));
        EXPECT_FALSE(bar->replaceField()->isEnabled()) << "nothing else is asked meanwhile";
        EXPECT_FALSE(kol::test::saveScreenshot(&window, "editor-replace-all-under-way").isEmpty());
    }
    ASSERT_TRUE(test::waitUntil([&] { return buffer.revision() != revision; }, 60000));
    EXPECT_EQ(status()->text(), QStringLiteral("%1 remplacement(s)").arg(lines));
    EXPECT_FALSE(progress()->isVisible());
    EXPECT_FALSE(cancelButton()->isVisible());
    EXPECT_TRUE(bar->replaceField()->isEnabled());
    EXPECT_EQ(buffer.text(), expected);
    EXPECT_EQ(view->selection().start, before.indexOf(QStringLiteral("ok")));

    view->undo();
    EXPECT_EQ(buffer.text(), before);
    EXPECT_FALSE(buffer.isModified());
    EXPECT_FALSE(buffer.canUndo()) << "one step, not one per match";
}

// "Annuler", or Escape, stops the work with the text untouched, and so does a change of the text
// while the work ran: the user's change stays and nothing is replaced.
TEST_F(LargeBar, CancelledOrOvertakenReplaceAllLeavesTheText)
{
    bar->open();
    bar->findField()->setText("ok");
    bar->replaceField()->setText("KO");
    const struct {
        const char* name;
        std::function<void()> interrupt;
        QString status;
        QString typed;
    } cases[] = {
        {"Annuler", [&] { QTest::mouseClick(cancelButton(), Qt::LeftButton); }, QStringLiteral("Remplacement annulé"), {}},
        {"Escape", [&] { QTest::keyClick(bar, Qt::Key_Escape); }, QStringLiteral("Remplacement annulé"), {}},
        {"typing", [&] { view->insertText("x"); }, QStringLiteral("Texte modifié : rien remplacé"), QStringLiteral("x")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString before = c.typed + buffer.text();
        {
            PoolGate gate;
            bar->replaceAll();
            ASSERT_NE(cancelButton(), nullptr);
            ASSERT_TRUE(cancelButton()->isVisible());
            c.interrupt();
        }
        QApplication::processEvents(); // the pool's answer, if any
        EXPECT_EQ(status()->text(), c.status);
        EXPECT_FALSE(cancelButton()->isVisible());
        EXPECT_TRUE(bar->isVisible());
        EXPECT_EQ(buffer.text(), before);
        EXPECT_EQ(buffer.canUndo(), !c.typed.isEmpty());
        if (!c.typed.isEmpty())
            view->undo();
    }
}

// Return in the field and Ctrl+Maj+G wrap round a large text on the pool: the window answers and
// shows "Annuler" meanwhile, and the match is selected when the search ends.
TEST_F(LargeBar, FindRoundALargeTextRunsOffTheGuiThread)
{
    const QString text = buffer.text();
    const qint64 early = text.indexOf(QStringLiteral("items")), late = text.lastIndexOf(QStringLiteral("items"));
    bar->open();
    bar->findField()->setText("items");
    const struct {
        const char* name;
        qint64 caret;
        std::function<void()> ask;
        qint64 found;
    } cases[] = {
        {"Return after the last match", buffer.size(), [&] { QTest::keyClick(bar->findField(), Qt::Key_Return); }, early},
        {"Ctrl+Maj+G before the first", 0,
         [&] { QTest::keyClick(view, Qt::Key_G, Qt::ControlModifier | Qt::ShiftModifier); }, late},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        view->setCaret(c.caret);
        {
            PoolGate gate;
            c.ask();
            EXPECT_EQ(view->selection().start, c.caret) << "nothing searched on the GUI thread";
            EXPECT_TRUE(loopAnswers());
            EXPECT_TRUE(test::waitUntil([&] { return cancelButton() && cancelButton()->isVisible(); }, 30000));
            EXPECT_EQ(status()->text(), QStringLiteral("Recherche…"));
        }
        EXPECT_TRUE(test::waitUntil([&] { return view->selection().start == c.found; }, 60000));
        EXPECT_EQ(view->selectedText(), "items");
        EXPECT_FALSE(cancelButton()->isVisible());
        EXPECT_EQ(status()->text(), QString());
    }
}

} // namespace

// The tab views under the offscreen platform: the strip's items and buttons, clicks and short
// drags, auto-scroll, the context menu's actions, the drag ghost, detached windows and the mosaic.
#include "FakeTabHostHelpers.h"
#include "support/Screenshot.h"
#include "ui/tabs/DetachedTabWindow.h"
#include "ui/tabs/MosaicView.h"
#include "ui/tabs/TabItem.h"
#include "ui/tabs/TabStrip.h"
#include "ui/terminal/HostedViewContainer.h"
#include "ui/terminal/TerminalPane.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace kol;
using kol::test::FakeTabHost;
using kol::test::waitUntil;

namespace {

// The drag picture is a window of its own, not a child of the strip, so it is searched among the
// application's top-level widgets by object name. Hidden widgets are listed too: an empty result
// means that the panel is gone, not merely hidden.
QList<QWidget*> ghostPanels()
{
    QList<QWidget*> panels;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String("tabDragGhost"))
            panels.append(w);
    }
    return panels;
}

// Matches the whole text of the action and gives null when there is none, which also lets a test
// check that an entry is not offered.
QAction* menuAction(QMenu* menu, const QString& title)
{
    for (QAction* action : menu->actions()) {
        if (action->text() == title)
            return action;
    }
    return nullptr;
}

// The host is declared first and is therefore destroyed last, after the window and the strip that
// was given a pointer to it. The window owns the strip as its Qt parent, so `strip` is only a
// borrowed pointer and is valid after make().
struct StripFixture : ::testing::Test {
    FakeTabHost host;
    std::unique_ptr<QWidget> window;
    TabStrip* strip = nullptr;

    // Not a SetUp(), because tests first fill the host and then build the strip from it. The width
    // is a parameter so that the scrolling tests can ask for a window too narrow for their tabs.
    void make(int width = 900)
    {
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        strip = new TabStrip(&host, window.get());
        layout->addWidget(strip);
        // Gives the window room under the strip. A drag 150 downwards then ends inside the 300
        // high window, and tears the tab off because it left the strip's band, not because it left
        // the window.
        auto* below = new QWidget(window.get());
        below->setMinimumHeight(200);
        layout->addWidget(below, 1);
        window->resize(width, 300);
        // Showing the window and handling events lets the layout place the tabs; before that,
        // their positions and visibility mean nothing to the tests.
        window->show();
        QApplication::processEvents();
    }
    // Runs several rounds because handling one event can post another, such as a rebuild of the
    // strip after the host's change.
    void settle()
    {
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
    }
    // Window coordinates, the same system the strip's dragMoved() and dragEnded() are given in
    // these tests.
    QPoint centreOf(TabItem* item) const { return item->mapTo(window.get(), item->rect().center()); }
};

} // namespace

TEST_F(StripFixture, ShowsTheHomeTabTheTabsInOrderAndTheNewTabButton)
{
    host.addTerminal(QStringLiteral("serveur-web"));
    TabRow& local = host.addTerminal(QStringLiteral("Terminal local"));
    local.running = false;
    local.legacyNotice = QStringLiteral("Algorithmes anciens ajoutés : ssh-rsa");
    TabRow& editor = host.addTab(QStringLiteral("nginx.conf"), TabContentKind::editor);
    editor.modified = true;
    host.rows[0].hasSession = true;
    host.rows[0].sessionSymbol = QStringLiteral("server.rack");
    host.rows[0].sessionTint = QColor(0x0A, 0x84, 0xFF);
    host.selected = host.rows[0].id;
    make();
    ASSERT_EQ(strip->items().size(), 3);
    EXPECT_FALSE(strip->homeItem()->isSelected());
    EXPECT_TRUE(strip->items()[0]->isSelected());
    // The host's first tab has the number 2. Calls recorded by the host use that number as well,
    // so "detach 2" elsewhere means rows[0].
    EXPECT_EQ(strip->items()[0]->findChild<QLabel*>(QStringLiteral("tabTitle"))->text(), QStringLiteral("2. serveur-web"));
    // The ended terminal: secondary title, orange mark, legacy notice; the editor: the dot.
    TabItem* ended = strip->items()[1];
    EXPECT_TRUE(ended->findChild<QLabel*>(QStringLiteral("tabEnded"))->isVisible());
    // Only the beginning is compared: the notice itself, a line break and the start of the
    // explanation that follows it.
    EXPECT_TRUE(ended->findChild<QLabel*>(QStringLiteral("tabLegacyNotice"))->toolTip().startsWith(QStringLiteral("Algorithmes anciens ajoutés : ssh-rsa\nCe serveur est ancien")));
    // The title is dimmed through a palette role, so it is the role that is checked and not a
    // colour, which would depend on the theme.
    EXPECT_EQ(ended->findChild<QLabel*>(QStringLiteral("tabTitle"))->foregroundRole(), QPalette::PlaceholderText);
    TabItem* doc = strip->items()[2];
    EXPECT_EQ(doc->findChild<QLabel*>(QStringLiteral("tabTitle"))->text(), QStringLiteral("nginx.conf"));
    EXPECT_TRUE(doc->findChild<QLabel*>(QStringLiteral("tabModified"))->isVisible());
    EXPECT_EQ(strip->newTabButton()->toolTip(), QStringLiteral("Nouveau terminal local (Ctrl+T)"));
    EXPECT_EQ(strip->height(), 32);
    EXPECT_EQ(strip->items()[0]->height(), 26);
    EXPECT_FALSE(kol::test::saveScreenshot(window.get(), QStringLiteral("tab-strip")).isEmpty());

    // The close button closes its own tab.
    QTest::mouseClick(strip->items()[1]->findChild<QToolButton*>(QStringLiteral("tabClose")), Qt::LeftButton);
    settle();
    // The middle tab was closed, so its neighbours must keep their order. The items are read from
    // the strip again afterwards, because the list now has two entries.
    EXPECT_EQ(host.order(), (QStringList{QStringLiteral("serveur-web"), QStringLiteral("nginx.conf")}));
    ASSERT_EQ(strip->items().size(), 2);

    // The new-tab button opens a local terminal, selected.
    QTest::mouseClick(strip->newTabButton(), Qt::LeftButton);
    settle();
    ASSERT_EQ(strip->items().size(), 3);
    EXPECT_TRUE(strip->items()[2]->isSelected());
}

// A tab that ran one command successfully has ended without anything to warn about.
TEST_F(StripFixture, ACommandThatDidItsWorkEndsWithoutTheWarningMark)
{
    // The failed command comes first, so items()[0] is the failure and items()[1] the success.
    // Both have stopped running; only `endedWell` tells them apart.
    for (const bool well : {false, true}) {
        TabRow& row = host.addTerminal(well ? QStringLiteral("fait") : QStringLiteral("échoué"));
        row.running = false;
        row.endedWell = well;
    }
    make();
    ASSERT_EQ(strip->items().size(), 2);
    // isVisible() is true only when the parents are shown too, which is why make() has to come
    // before these checks.
    EXPECT_TRUE(strip->items()[0]->findChild<QLabel*>(QStringLiteral("tabEnded"))->isVisible());
    EXPECT_FALSE(strip->items()[1]->findChild<QLabel*>(QStringLiteral("tabEnded"))->isVisible());
}

TEST_F(StripFixture, AClickSelectsAShortDragIsAClickAndHomeSelectsNothing)
{
    host.addTerminal(QStringLiteral("a"));
    host.addTerminal(QStringLiteral("b"));
    make();
    TabItem* b = strip->items()[1];
    QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_EQ(host.selected, host.rows[1].id);
    EXPECT_TRUE(strip->items()[1]->isSelected());
    EXPECT_FALSE(strip->homeItem()->isSelected());

    // Less than 8 of movement: still a click, no ghost, no drag.
    TabItem* a = strip->items()[0];
    // The pointer goes 5 across and 4 down, about 6.4 in a straight line. Adding the two would
    // give 9 and pass the limit of 8, so this also fixes how the distance is measured.
    QTest::mousePress(a, Qt::LeftButton, {}, QPoint(20, 10));
    QTest::mouseMove(a, QPoint(25, 14));
    EXPECT_FALSE(a->isDragging());
    EXPECT_TRUE(ghostPanels().isEmpty());
    QTest::mouseRelease(a, Qt::LeftButton, {}, QPoint(25, 14));
    // The click takes effect on release: the press and the small move left the choice open between
    // a click and a drag.
    EXPECT_EQ(host.selected, host.rows[0].id);
    EXPECT_EQ(host.order(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));

    QTest::mouseClick(strip->homeItem(), Qt::LeftButton);
    // The home tab has no id of its own in the host: an empty selection stands for it.
    EXPECT_FALSE(host.selected.has_value());
    EXPECT_TRUE(strip->homeItem()->isSelected());
}

TEST_F(StripFixture, ADragAlongTheStripMarksTheDropAndReorders)
{
    host.addTerminal(QStringLiteral("A"));
    host.addTerminal(QStringLiteral("B"));
    host.addTerminal(QStringLiteral("C"));
    make();
    TabItem* a = strip->items()[0];
    TabItem* c = strip->items()[2];
    const QPoint start = a->rect().center();
    QTest::mousePress(a, Qt::LeftButton, {}, start);
    // Past C's centre, in window coordinates mapped back into A.
    const QPoint pastC = a->mapFrom(window.get(), centreOf(c) + QPoint(10, 0));
    // The first move, 12 wide, passes the drag threshold; the second then goes to the target.
    // Mouse positions are given in A's own coordinates, even where they lie far outside A.
    QTest::mouseMove(a, start + QPoint(12, 0));
    QTest::mouseMove(a, pastC);
    EXPECT_TRUE(a->isDragging());
    // A would land at the end, where no tab follows that could show the mark on its leading side,
    // so the last tab shows it on its trailing side.
    EXPECT_EQ(c->mark(), MarkEdge::trailing);
    EXPECT_EQ(strip->items()[1]->mark(), std::nullopt);
    EXPECT_EQ(ghostPanels().size(), 1);
    QTest::mouseRelease(a, Qt::LeftButton, {}, pastC);
    settle();
    // Only C's and B's centres count as passed, since the dragged tab is left out. That gives
    // index 2 in the list without A: B, C, then A.
    EXPECT_EQ(host.order(), (QStringList{QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("A")}));
    EXPECT_TRUE(ghostPanels().isEmpty());
    EXPECT_FALSE(a->isDragging());
    for (TabItem* item : strip->items())
        EXPECT_EQ(item->mark(), std::nullopt);
    // Nothing was selected before the press, so a value here could only come from the release
    // being taken for a click as well.
    EXPECT_FALSE(host.selected.has_value()) << "a drag is no click";
}

TEST_F(StripFixture, AReleaseFarBelowTheStripDetachesTheTabOnTheNextTurn)
{
    host.addTerminal(QStringLiteral("A"));
    host.addTerminal(QStringLiteral("B"));
    host.selected = host.rows[0].id;
    make();
    TabItem* a = strip->items()[0];
    const QPoint start = a->rect().center();
    QTest::mousePress(a, Qt::LeftButton, {}, start);
    // A short move starts the drag before the long one leaves the strip's band, as with a real
    // pointer.
    QTest::mouseMove(a, start + QPoint(0, 12));
    QTest::mouseMove(a, start + QPoint(0, 150));
    EXPECT_TRUE(a->ghost().model().detaching);
    QTest::mouseRelease(a, Qt::LeftButton, {}, start + QPoint(0, 150));
    // The release stores the drop point at once, while the detaching itself waits for the event
    // loop. This and the next check must directly follow the release: any wait between them would
    // let the detach run.
    EXPECT_TRUE(host.pendingOrigin.contains(host.rows[0].id));
    EXPECT_FALSE(host.calls.contains(QStringLiteral("detach 2"))) << "not before the next turn";
    ASSERT_TRUE(waitUntil([&] { return host.calls.contains(QStringLiteral("detach 2")); }));
    EXPECT_TRUE(host.rows[0].detached);
    // A was selected and has left the main window, so the selection passes to the remaining tab B.
    EXPECT_EQ(host.selected, host.rows[1].id);
    DetachedTabWindow* window = host.detachedWindows.window(host.rows[0].id);
    ASSERT_TRUE(window);
    EXPECT_TRUE(waitUntil([&] { return host.detachedWindow(host.rows[0].id) == window; }));
    // The tab stays in the strip with the window symbol; its origin was used once.
    EXPECT_EQ(strip->items().size(), 2);
    // An origin that stayed behind would place the window of a later detach, such as one from the
    // menu, at this old drop point.
    EXPECT_FALSE(host.pendingOrigin.contains(host.rows[0].id));
}

TEST_F(StripFixture, ADetachedTabDraggedOutStaysPutAndShowsOnlyTheChip)
{
    host.addTerminal(QStringLiteral("A"));
    host.addTerminal(QStringLiteral("B"));
    // The flag is set by hand, so the tab counts as detached although the host has opened no
    // window for it.
    host.rows[0].detached = true;
    make();
    TabItem* a = strip->items()[0];
    const QPoint start = a->rect().center();
    QTest::mousePress(a, Qt::LeftButton, {}, start);
    QTest::mouseMove(a, start + QPoint(0, 12));
    QTest::mouseMove(a, start + QPoint(0, 150));
    // The same distance tears off an attached tab in the previous test; here the picture must stay
    // the small chip.
    EXPECT_FALSE(a->ghost().model().detaching);
    QTest::mouseRelease(a, Qt::LeftButton, {}, start + QPoint(0, 150));
    // Detaching is put off to a later turn of the event loop. Without this pause the next check
    // would pass even if a detach had been queued.
    QTest::qWait(20);
    EXPECT_FALSE(host.calls.contains(QStringLiteral("detach 2")));
    EXPECT_TRUE(host.pendingOrigin.isEmpty());
}

TEST_F(StripFixture, TheGhostSwitchesLooksInOnePanelAndGoesWithItsItem)
{
    host.addTerminal(QStringLiteral("A"));
    host.addTerminal(QStringLiteral("B"));
    make();
    TabItem* a = strip->items()[0];
    const QPoint start = a->rect().center();
    QTest::mousePress(a, Qt::LeftButton, {}, start);
    QTest::mouseMove(a, start + QPoint(12, 0));
    ASSERT_EQ(ghostPanels().size(), 1);
    // Kept for the whole test and compared below, so a panel that was destroyed and made again at
    // a change of looks would be noticed.
    QWidget* panel = ghostPanels().first();
    EXPECT_EQ(panel->height(), TabDragGhost::chipHeight);
    // The panel hangs under the pointer and must not catch the mouse itself. The attribute covers
    // Qt's own search for the widget under the pointer, the window flag covers the window system.
    EXPECT_TRUE(panel->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::WindowTransparentForInput));
    kol::test::saveScreenshot(panel, QStringLiteral("tab-ghost-chip"));
    // Goes out of the strip and back three times, since a panel left over or replaced at a switch
    // may show only after a repeat.
    for (int i = 0; i < 3; ++i) {
        QTest::mouseMove(a, start + QPoint(12, 150));
        EXPECT_TRUE(a->ghost().model().detaching);
        EXPECT_EQ(panel->size(), QSize(240, 150));
        QTest::mouseMove(a, start + QPoint(14, 2));
        EXPECT_FALSE(a->ghost().model().detaching);
        EXPECT_EQ(panel->height(), TabDragGhost::chipHeight);
        ASSERT_EQ(ghostPanels(), QList<QWidget*>{panel}) << "one panel for the whole drag";
    }
    // Leaves the drag in its window look for the picture below and for the closing of the tab. No
    // release is sent in this test.
    QTest::mouseMove(a, start + QPoint(12, 150));
    kol::test::saveScreenshot(panel, QStringLiteral("tab-ghost-window"));
    // The tab is closed while its drag is under way: the picture goes with the item.
    host.close(host.rows[0].id);
    settle();
    // The button is still down, so no end of drag can have removed the panel; it has to go
    // together with its item.
    EXPECT_TRUE(ghostPanels().isEmpty());
}

TEST_F(StripFixture, EdgeZonesScrollAtOnceAndStopWhenThePointerLeaves)
{
    for (int i = 0; i < 12; ++i)
        host.addTerminal(QStringLiteral("serveur-%1").arg(i));
    make(500);
    QScrollBar* bar = strip->scrollArea()->horizontalScrollBar();
    // Without a scroll range the tabs would all fit and the steps checked below would move
    // nothing.
    ASSERT_GT(bar->maximum(), 0);
    const QUuid dragged = host.rows[0].id;
    // The middle of the 32 high strip, in window coordinates, so that each position below stays
    // inside the strip and only x decides what happens.
    const double y = strip->mapTo(window.get(), QPoint(0, 16)).y();
    // Right zone: the first step happens at once.
    strip->dragMoved(dragged, QPointF(480, y));
    EXPECT_TRUE(strip->isAutoScrolling());
    // No event has been handled since dragMoved(), so this step was made inside the call itself
    // and not by a timer.
    EXPECT_EQ(strip->scrollSteps(), 1);
    // The pointer stays where it is. Further steps have to come from the strip's own repetition,
    // not from new moves.
    EXPECT_TRUE(waitUntil([&] { return strip->scrollSteps() >= 3; }));
    // The bar is polled on its own, because its value may follow a step with a delay.
    EXPECT_TRUE(waitUntil([&] { return bar->value() > 0; }));
    // Middle: stops. Left zone: scrolls back.
    strip->dragMoved(dragged, QPointF(250, y));
    EXPECT_FALSE(strip->isAutoScrolling());
    // The count is kept to show that scrolling really stopped: a repetition still running would
    // raise it during the 300 ms wait.
    const int steps = strip->scrollSteps();
    QTest::qWait(300);
    EXPECT_EQ(strip->scrollSteps(), steps);
    strip->dragMoved(dragged, QPointF(10, y));
    EXPECT_TRUE(strip->isAutoScrolling());
    // The counter goes on from its earlier value when the direction changes, hence one more than
    // before and not one.
    EXPECT_EQ(strip->scrollSteps(), steps + 1);
    // Back to the first of the other tabs, at the row's inset.
    EXPECT_TRUE(waitUntil([&] { return bar->value() == strip->items()[1]->x() - 4; }));
    // The end of the drag stops it too.
    EXPECT_TRUE(strip->dragEnded(dragged, QPointF(10, y)));
    EXPECT_FALSE(strip->isAutoScrolling());
}

TEST_F(StripFixture, SelectingFromElsewhereScrollsTheTabIntoViewHomeDoesNot)
{
    for (int i = 0; i < 12; ++i)
        host.addTerminal(QStringLiteral("serveur-%1").arg(i));
    make(500);
    QScrollBar* bar = strip->scrollArea()->horizontalScrollBar();
    host.select(host.rows[11].id);
    // The second condition keeps a bar without any range, where value and maximum are both 0, from
    // passing as scrolled.
    ASSERT_TRUE(waitUntil([&] { return bar->value() == bar->maximum() && bar->value() > 0; }));
    const int value = bar->value();
    host.select(std::nullopt);
    // Leaves time for a scroll to begin, so that an unchanged value means something.
    QTest::qWait(300);
    EXPECT_EQ(bar->value(), value);
    host.select(host.rows[0].id);
    EXPECT_TRUE(waitUntil([&] { return bar->value() == strip->items()[0]->x() - 4; }));
}

TEST_F(StripFixture, ContextMenuActionsReachTheHost)
{
    host.addTerminal(QStringLiteral("A"));
    host.addTerminal(QStringLiteral("B"));
    host.addTerminal(QStringLiteral("C"));
    host.addTerminal(QStringLiteral("D"));
    // The duplicate entry is offered only for a duplicable tab; without this line menuAction()
    // would find nothing to trigger.
    host.rows[0].hasSession = host.rows[0].duplicable = true;
    make();
    // The menu has no parent, so the unique_ptr is its only owner.
    std::unique_ptr<QMenu> menu(strip->items()[0]->makeMenu(nullptr));
    menuAction(menu.get(), QStringLiteral("Afficher dans la mosaïque"))->trigger();
    menuAction(menu.get(), QStringLiteral("Dupliquer l'onglet"))->trigger();
    // The full list of calls is compared: one call for each action, in the order triggered, with
    // the tab's number 2.
    EXPECT_EQ(host.calls, (QStringList{QStringLiteral("addToMosaic 2"), QStringLiteral("duplicate 2")}));

    // "Fermer les autres onglets": each other tab as they stood, one refusing.
    host.calls.clear();
    // rows[2] is C, number 4. The host still records the request to close it but keeps the tab.
    host.refuseClose.insert(host.rows[2].id);
    menu.reset(strip->items()[1]->makeMenu(nullptr));
    menuAction(menu.get(), QStringLiteral("Fermer les autres onglets"))->trigger();
    // The menu belongs to B, number 3, which is left out. C's refusal does not end the run: D,
    // number 5, is still asked after it.
    EXPECT_EQ(host.calls, (QStringList{QStringLiteral("close 2"), QStringLiteral("close 4"), QStringLiteral("close 5")}));
    settle();
    EXPECT_EQ(host.order(), (QStringList{QStringLiteral("B"), QStringLiteral("C")}));
    EXPECT_EQ(strip->items().size(), 2);

    // "Détacher dans une fenêtre" detaches at once, without a drop point.
    host.calls.clear();
    // With A closed, items()[0] is now B, hence "detach 3" below.
    menu.reset(strip->items()[0]->makeMenu(nullptr));
    menuAction(menu.get(), QStringLiteral("Détacher dans une fenêtre"))->trigger();
    EXPECT_EQ(host.calls, QStringList{QStringLiteral("detach 3")});
    // The menu gives no drop point, unlike a drag, so nothing may be stored for the new window's
    // position.
    EXPECT_TRUE(host.pendingOrigin.isEmpty());
    settle();
    // Built again because the menu above was made while the tab was still attached.
    menu.reset(strip->items()[0]->makeMenu(nullptr));
    ASSERT_TRUE(menuAction(menu.get(), QStringLiteral("Rattacher à la fenêtre principale")));
    EXPECT_FALSE(menuAction(menu.get(), QStringLiteral("Afficher dans la mosaïque")));
}

TEST_F(StripFixture, ClickingADetachedTabBringsItsWindowForward)
{
    host.addTerminal(QStringLiteral("A"));
    host.addTerminal(QStringLiteral("B"));
    // Another tab is selected, so a click that also selected the detached one would show in the
    // check below.
    host.selected = host.rows[1].id;
    make();
    host.detach(host.rows[0].id);
    ASSERT_TRUE(waitUntil([&] { return host.detachedWindow(host.rows[0].id) != nullptr; }));
    QTest::mouseClick(strip->items()[0], Qt::LeftButton);
    EXPECT_EQ(host.selected, host.rows[1].id) << "the selection stays";
}

// --- Detached windows ------------------------------------------------------------------------------

struct DetachedFixture : ::testing::Test {
    FakeTabHost host;
    // Detaches the tab as the host would and waits until the host reports its window. The pointer
    // can be null, so callers check it, and it is not owned by them: the window deletes itself
    // when it closes.
    DetachedTabWindow* open(const QUuid& id)
    {
        host.detach(id);
        DetachedTabWindow* window = host.detachedWindows.window(id);
        waitUntil([&] { return host.detachedWindow(id) != nullptr; });
        return window;
    }
};

TEST_F(DetachedFixture, HeaderTitleAndDropPointOfADetachedLocalTerminal)
{
    const QUuid id = host.addTerminal(QStringLiteral("Terminal local"), QStringLiteral("printf 'prêt\\n'; sleep 30")).id;
    host.addTerminal(QStringLiteral("autre"));
    host.selected = id;
    // The test screen is 800 × 600: a 900 × 560 window fits there only at the left edge.
    host.setPendingDetachOrigin(id, QPoint(0, 30));
    // The origin has to be set before this call, because detaching uses it up.
    DetachedTabWindow* window = open(id);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("2. Terminal local"));
    EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("detachedTitle"))->text(), QStringLiteral("2. Terminal local"));
    EXPECT_TRUE(window->findChild<QLabel*>(QStringLiteral("detachedSymbol"))->isVisible());
    // The command sleeps for 30 seconds, so the terminal is still running and shows no mark.
    EXPECT_FALSE(window->findChild<QWidget*>(QStringLiteral("detachedEnded"))->isVisible());
    // In height the window fits, as 30 + 560 = 590 is within 600. In width 900 exceeds the 800 of
    // the screen, so x can only be the left edge, 0.
    EXPECT_EQ(window->pos(), QPoint(0, 30));
    EXPECT_FALSE(host.pendingOrigin.contains(id));
    EXPECT_EQ(window->size(), QSize(900, 560));
    ASSERT_TRUE(window->findChild<TerminalPane*>());
    // The terminal's view is put into its container some time after the window opens, so it is
    // waited for before the picture is taken.
    EXPECT_TRUE(waitUntil([&] { return window->findChild<TerminalPane*>()->container()->hostedView() != nullptr; }));
    kol::test::saveScreenshot(window, QStringLiteral("detached-window"));
    // Later updates do not move it again.
    window->move(300, 200);
    // Tells the window to update itself from the host. The drop point counts only for the opening,
    // so the position the user chose afterwards must hold.
    host.changed();
    QApplication::processEvents();
    EXPECT_EQ(window->pos(), QPoint(300, 200));
}

// Works on plain rectangles, so it needs neither a window nor a second screen. The corner case: x
// is at most 1600 - 900 = 700 and y at most 1000 - 560 = 440. On the second screen the limit is
// 1600 + 1280 - 900 = 1980. For a frame larger than the area the limit falls before the start, 800
// - 900 = -100, and the left and top edges win.
TEST(DetachedTabWindow, KeptOnScreenNearTheDropPoint)
{
    const QRect screen(0, 0, 1600, 1000);
    const QRect right(1600, 0, 1280, 800); // a second screen, right of the first
    const QSize frame(900, 560);
    struct Case {
        const char* name;
        QPoint drop;
        // The free area need not begin at 0: with 30 taken at the top, a drop above it is brought
        // down to y 30.
        QRect available;
        QSize frame;
        QPoint placed;
    };
    const Case cases[] = {
        {"fits where dropped", {140, 90}, screen, frame, {140, 90}},
        {"bottom-right corner", {1590, 990}, screen, frame, {700, 440}},
        {"low only", {200, 900}, screen, frame, {200, 440}},
        {"right only", {1500, 100}, screen, frame, {700, 100}},
        {"above and left of the area", {-50, -20}, QRect(0, 30, 1600, 970), frame, {0, 30}},
        {"on the second screen", {2800, 700}, right, frame, {1980, 240}},
        {"larger than the area", {300, 300}, QRect(0, 0, 800, 500), frame, {0, 0}},
        {"exactly the area", {10, 10}, QRect(0, 0, 900, 560), frame, {0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DetachedTabWindow::keptOnScreen(c.drop, c.frame, c.available), c.placed) << c.name;
}

TEST_F(DetachedFixture, ADropNearTheScreensCornerOpensTheWindowOnScreen)
{
    const QUuid id = host.addTerminal(QStringLiteral("Terminal local"), QStringLiteral("printf 'prêt\\n'; sleep 30")).id;
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect available = screen->availableGeometry();
    // Only 10 away from the corner, so the window cannot open there without being moved back.
    host.setPendingDetachOrigin(id, available.bottomRight() - QPoint(10, 10));
    DetachedTabWindow* window = open(id);
    ASSERT_TRUE(window);
    const QRect placed = window->frameGeometry();
    // Inside the screen's free area; a window wider or taller than it starts at its edge.
    EXPECT_EQ(placed.left(), std::max(available.left(), available.right() + 1 - placed.width()));
    EXPECT_EQ(placed.top(), std::max(available.top(), available.bottom() + 1 - placed.height()));
    EXPECT_GE(placed.left(), available.left());
    EXPECT_GE(placed.top(), available.top());
    // The screen as the user sees it, the window where it opened.
    QPixmap desk(available.size());
    desk.fill(QColor(0x5A, 0x6B, 0x7C));
    QPainter painter(&desk);
    painter.drawPixmap(placed.topLeft() - available.topLeft(), window->grab());
    // The painter has to let go of the pixmap before it is saved.
    painter.end();
    const QString folder = kol::test::buildDir() + QStringLiteral("/screenshots");
    QDir().mkpath(folder);
    EXPECT_TRUE(desk.save(folder + QStringLiteral("/detached-window-dropped-in-the-corner.png")));
}

TEST_F(DetachedFixture, AWindowClosedByTheProgramPutsNothingBack)
{
    // The user's close (the window manager's delete request) is driven under X11 (TabDragX11);
    // every close by the program, as when the application closes the tab, leaves the tab alone.
    const QUuid id = host.addTerminal(QStringLiteral("A")).id;
    const QUuid other = host.addTerminal(QStringLiteral("B")).id;
    host.selected = id;
    DetachedTabWindow* window = open(id);
    ASSERT_TRUE(window);
    // Detaching the selected tab already moved the selection to the other one. This is the state
    // that the close must leave as it is.
    EXPECT_EQ(host.selected, other);
    // Becomes null when the window is destroyed, so waiting for that proves that it was deleted
    // and not just hidden.
    QPointer<DetachedTabWindow> guard(window);
    // A close() call makes a close event that is not spontaneous, whereas one requested through
    // the window system is. Only the user's close puts the tab back.
    window->close();
    EXPECT_TRUE(waitUntil([&] { return guard.isNull(); }));
    EXPECT_TRUE(host.calls.filter(QStringLiteral("reattach")).isEmpty());
    EXPECT_EQ(host.selected, other);
}

TEST_F(DetachedFixture, RattacherPutsTheTabBackOnceAndTheWindowGoes)
{
    const QUuid id = host.addTerminal(QStringLiteral("A")).id;
    DetachedTabWindow* window = open(id);
    ASSERT_TRUE(window);
    QPointer<DetachedTabWindow> guard(window);
    QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("reattachButton")), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return guard.isNull(); }));
    // Putting the tab back also closes the window, and that close must not ask for the tab a
    // second time.
    EXPECT_EQ(host.calls.filter(QStringLiteral("reattach")).size(), 1);
    EXPECT_EQ(host.selected, id);
}

TEST_F(DetachedFixture, ClosingADetachedTabClosesItsWindowWithoutPuttingItBack)
{
    const QUuid id = host.addTerminal(QStringLiteral("A")).id;
    const QUuid other = host.addTerminal(QStringLiteral("B")).id;
    // The other tab is selected from the start, so a tab put back by mistake would be noticed by
    // the selection moving to it.
    host.selected = other;
    DetachedTabWindow* window = open(id);
    ASSERT_TRUE(window);
    QPointer<DetachedTabWindow> guard(window);
    // The window has to learn from the host that its tab no longer exists, and close without a
    // call to reattach.
    host.close(id);
    EXPECT_TRUE(waitUntil([&] { return guard.isNull(); }));
    EXPECT_TRUE(host.calls.filter(QStringLiteral("reattach")).isEmpty());
    EXPECT_EQ(host.selected, other);
    EXPECT_EQ(host.order(), QStringList{QStringLiteral("B")});
}

TEST_F(DetachedFixture, AWindowForNoOpenTabClosesItselfWithoutAHeader)
{
    host.addTerminal(QStringLiteral("A"));
    // The id belongs to no tab of the host. The window is made directly, not through detach(), and
    // has no owner here: it must close and delete itself.
    auto* window = new DetachedTabWindow(&host, QUuid::createUuid());
    QPointer<DetachedTabWindow> guard(window);
    window->show();
    EXPECT_FALSE(window->header()->isVisible());
    EXPECT_TRUE(waitUntil([&] { return guard.isNull(); }));
    EXPECT_TRUE(host.calls.filter(QStringLiteral("reattach")).isEmpty());
}

TEST_F(DetachedFixture, ReattachedFromTheStripTheWindowCloses)
{
    const QUuid id = host.addTerminal(QStringLiteral("A")).id;
    DetachedTabWindow* window = open(id);
    QPointer<DetachedTabWindow> guard(window);
    host.reattach(id);
    EXPECT_TRUE(waitUntil([&] { return guard.isNull(); }));
    // The one call is the test's own; the window's closing must not add another.
    EXPECT_EQ(host.calls.filter(QStringLiteral("reattach")).size(), 1);
}

TEST_F(DetachedFixture, EditorsShowNoHeaderTitleAndUseTheFileName)
{
    const QUuid id = host.addTab(QStringLiteral("nginx.conf"), TabContentKind::editor).id;
    DetachedTabWindow* window = open(id);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("nginx.conf"));
    // The title and symbol labels exist for an editor as well but stay hidden, so they can be
    // looked up without a null check.
    EXPECT_FALSE(window->findChild<QLabel*>(QStringLiteral("detachedTitle"))->isVisible());
    EXPECT_FALSE(window->findChild<QLabel*>(QStringLiteral("detachedSymbol"))->isVisible());
    window->closeWithTab();
}

TEST_F(DetachedFixture, SessionEndedMarkFollowsTheTerminal)
{
    // The command ends at once with a failure, so the mark appears without any action by the test.
    const QUuid id = host.addTerminal(QStringLiteral("A"), QStringLiteral("exit 3")).id;
    DetachedTabWindow* window = open(id);
    ASSERT_TRUE(window);
    QWidget* ended = window->findChild<QWidget*>(QStringLiteral("detachedEnded"));
    EXPECT_TRUE(waitUntil([&] { return ended->isVisible(); }));
    // Changing the row alone tells nobody; changed() below makes the window read it again.
    host.row(id)->running = true; // restarted
    host.changed();
    EXPECT_FALSE(ended->isVisible());
    window->closeWithTab();
}

TEST_F(DetachedFixture, FullScreenHidesTheHeaderOfARemoteDesktopOnly)
{
    const QUuid rdp = host.addTab(QStringLiteral("bureau"), TabContentKind::rdp).id;
    const QUuid term = host.addTerminal(QStringLiteral("A")).id;
    DetachedTabWindow* desktop = open(rdp);
    // A second window in full screen next to the first shows both that the kind of tab decides
    // about the header and that each window follows its own state.
    DetachedTabWindow* terminal = open(term);
    ASSERT_TRUE(desktop && terminal);
    desktop->setWindowState(Qt::WindowFullScreen);
    terminal->setWindowState(Qt::WindowFullScreen);
    // The windows react to the change of state through events, so these must be handled before the
    // headers are checked.
    QApplication::processEvents();
    EXPECT_TRUE(desktop->isShowingFullScreen());
    EXPECT_FALSE(desktop->header()->isVisible());
    EXPECT_TRUE(terminal->header()->isVisible());
    desktop->setWindowState(Qt::WindowNoState);
    // Only the remote desktop leaves full screen; its header must come back while the terminal
    // stays as it was.
    QApplication::processEvents();
    EXPECT_FALSE(desktop->isShowingFullScreen());
    EXPECT_TRUE(desktop->header()->isVisible());
    EXPECT_TRUE(terminal->isShowingFullScreen()) << "another window's state is its own";
    desktop->closeWithTab();
    terminal->closeWithTab();
}

// --- Mosaic ----------------------------------------------------------------------------------------

struct MosaicFixture : ::testing::Test {
    // Declared before the view and so destroyed after it, since the view keeps using the host it
    // was given.
    FakeTabHost host;
    std::unique_ptr<MosaicView> view;
    QList<QUuid> ids;

    // Adds terminals that stay alive for 30 seconds and collects their ids in order. The names
    // count from 1 but the host's numbers from 2, so ids[0] is titled "2. serveur-1".
    void addTerminals(int count)
    {
        for (int i = 0; i < count; ++i)
            ids.append(host.addTerminal(QStringLiteral("serveur-%1").arg(i + 1),
                                        QStringLiteral("printf 'serveur %1\\n'; sleep 30").arg(i + 1)).id);
    }
    // Takes the ids row by row. The host must already hold the tabs, because the view gives a
    // place only to those it finds there.
    void make(const QList<QList<QUuid>>& rows)
    {
        view = std::make_unique<MosaicView>(&host);
        view->resize(1000, 640);
        view->setRows(rows);
        view->show();
        QApplication::processEvents();
    }
};

TEST_F(MosaicFixture, FivePanesInAGridMakeThreeRows)
{
    addTerminals(5);
    host.rows[0].hasSession = true;
    host.rows[0].sessionSymbol = QStringLiteral("server.rack");
    host.rows[0].sessionTint = QColor(0x0A, 0x84, 0xFF);
    host.selected = ids[2];
    make({{ids[0], ids[1]}, {ids[2], ids[3]}, {ids[4]}});
    // shape() gives the number of panes in each row from the top, so a pane in the wrong row fails
    // even if the total is right.
    EXPECT_EQ(view->shape(), (QList<int>{2, 2, 1}));
    ASSERT_EQ(view->panes().size(), 5);
    // The focused pane follows the host's selection, which was set before the view existed.
    EXPECT_TRUE(view->pane(ids[2])->isFocused());
    EXPECT_FALSE(view->pane(ids[0])->isFocused());
    for (MosaicPane* pane : view->panes()) {
        EXPECT_GE(pane->minimumWidth(), 160);
        EXPECT_EQ(pane->titleBar()->height(), 22);
    }
    EXPECT_EQ(view->pane(ids[0])->findChild<QLabel*>(QStringLiteral("mosaicPaneTitleText"))->text(), QStringLiteral("2. serveur-1"));
    // Each pane receives its terminal view at its own time; the picture waits until the last one
    // has it.
    ASSERT_TRUE(waitUntil([&] {
        for (MosaicPane* pane : view->panes()) {
            if (!pane->terminalPane()->container()->hostedView())
                return false;
        }
        return true;
    }));
    // Gives the terminals a moment to draw what their commands printed.
    QTest::qWait(300);
    kol::test::saveScreenshot(view.get(), QStringLiteral("mosaic-5-panes"));
}

TEST_F(MosaicFixture, ClosedOrNonTerminalTabsTakeNoPlace)
{
    addTerminals(3);
    const QUuid editor = host.addTab(QStringLiteral("notes.txt"), TabContentKind::editor).id;
    // The editor is asked for in the second row but gets no pane, so the shape is 2 and 1 instead
    // of 2 and 2.
    make({{ids[0], ids[1]}, {ids[2], editor}});
    EXPECT_EQ(view->shape(), (QList<int>{2, 1}));
    // The rows are not set again: the view must drop the pane by itself when the host reports the
    // closed tab, going from 2 and 1 to 1 and 1.
    host.close(ids[1]);
    QApplication::processEvents();
    EXPECT_EQ(view->shape(), (QList<int>{1, 1}));
    EXPECT_EQ(view->pane(ids[1]), nullptr);
    EXPECT_EQ(view->pane(editor), nullptr);
}

TEST_F(MosaicFixture, AClickInAPaneOrItsTerminalMovesTheFocus)
{
    addTerminals(2);
    host.selected = ids[0];
    make({{ids[0], ids[1]}});
    MosaicPane* second = view->pane(ids[1]);
    // The point lies inside the title bar, which is 22 high.
    QTest::mouseClick(second->titleBar(), Qt::LeftButton, {}, QPoint(60, 10));
    EXPECT_EQ(host.selected, ids[1]);
    EXPECT_TRUE(view->pane(ids[1])->isFocused());
    EXPECT_FALSE(view->pane(ids[0])->isFocused());
    // A click in the first pane's terminal, which takes the click itself.
    MosaicPane* first = view->pane(ids[0]);
    // The view to click on does not exist until the terminal is hosted.
    ASSERT_TRUE(waitUntil([&] { return first->terminalPane()->container()->hostedView() != nullptr; }));
    QWidget* terminalView = first->terminalPane()->container()->hostedView();
    // The click goes straight to the terminal view, a child deep inside the pane. The pane gets no
    // mouse press of its own and still has to take the selection.
    QTest::mouseClick(terminalView, Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_EQ(host.selected, ids[0]);
    EXPECT_TRUE(view->pane(ids[0])->isFocused());
}

TEST_F(MosaicFixture, TheRemoveButtonAndTheEndedMark)
{
    addTerminals(1);
    // Ends at once with a failure, while the first terminal goes on sleeping; the two panes then
    // show the mark and its absence side by side.
    ids.append(host.addTerminal(QStringLiteral("fini"), QStringLiteral("exit 1")).id);
    make({{ids[0], ids[1]}});
    MosaicPane* ended = view->pane(ids[1]);
    EXPECT_TRUE(waitUntil([&] { return ended->findChild<QLabel*>(QStringLiteral("mosaicPaneEnded"))->isVisible(); }));
    EXPECT_FALSE(view->pane(ids[0])->findChild<QLabel*>(QStringLiteral("mosaicPaneEnded"))->isVisible());
    QTest::mouseClick(view->pane(ids[0])->findChild<QToolButton*>(QStringLiteral("mosaicPaneRemove")), Qt::LeftButton);
    // The button only passes the wish to the host, with the tab's number 2. The view does not
    // change its rows itself, so the test plays the owner and sets the new ones.
    EXPECT_EQ(host.calls, QStringList{QStringLiteral("removeFromMosaic 2")});
    // The owner shows the smaller mosaic; the old panes go on the next turn, safely.
    view->setRows({{ids[1]}});
    QApplication::processEvents();
    EXPECT_EQ(view->shape(), QList<int>{1});
}

// The ribbon as shown: which buttons stand and how they look, the Monitoring button's states,
// the "Outils" menu under its button, and the pinned tools with their drag and context menu.
#include "FakeRibbonHostHelpers.h"
#include "support/Screenshot.h"
#include "ui/ribbon/PinnedToolsStrip.h"
#include "ui/ribbon/RibbonBar.h"
#include "ui/ribbon/RibbonButton.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <gtest/gtest.h>

using namespace kol;
using kol::test::FakeRibbonHost;

namespace {

// The bar is not built with the fixture: a test first sets the pins, tunnels or monitoring state
// it needs, then calls make(). The host is declared before the bar, so the bar, which was given a
// pointer to it, is destroyed first.
struct RibbonFixture : ::testing::Test {
    FakeRibbonHost host;
    std::unique_ptr<RibbonBar> bar;

    void make()
    {
        bar = std::make_unique<RibbonBar>(&host);
        // A fixed width gives each run the same layout, and the height is the one the bar asks
        // for.
        bar->resize(1200, bar->sizeHint().height());
        bar->show();
        QApplication::processEvents();
    }
    // The titles are accented UTF-8 literals, so they are decoded explicitly before the lookup.
    RibbonButton* button(const char* title) { return bar->button(QString::fromUtf8(title)); }
};

// Reads the real QMenu rather than the item list, with the same marks for separators and checked
// entries. A submenu appears by its title alone.
QStringList titles(QMenu* menu)
{
    QStringList out;
    for (QAction* a : menu->actions())
        out.append(a->isSeparator() ? QStringLiteral("—") : (a->isChecked() ? QStringLiteral("✓") : QString()) + a->text());
    return out;
}

} // namespace

TEST_F(RibbonFixture, MultiExecComesWithTheMosaicAndSplitLightsUp)
{
    make();
    // MultiExec is missing from the list, so its button can only be asked for once the split is
    // on.
    EXPECT_EQ(bar->shownTitles(), (QStringList{"Session", "Outils", "Split", "Macros", "Monitoring", "Réglages"}));
    EXPECT_FALSE(button("Split")->isHighlighted());
    QTest::mouseClick(button("Split"), Qt::LeftButton);
    // The new button takes its place between Macros and Monitoring; it is not appended at the end.
    EXPECT_EQ(bar->shownTitles(), (QStringList{"Session", "Outils", "Split", "Macros", "MultiExec", "Monitoring", "Réglages"}));
    EXPECT_TRUE(button("Split")->isHighlighted());
    QTest::mouseClick(button("MultiExec"), Qt::LeftButton);
    EXPECT_TRUE(button("MultiExec")->isHighlighted());
    // Each click reaches the host exactly once and in click order. The fake changes its own state
    // on these calls, and that state is what the highlights above reflect.
    EXPECT_EQ(host.calls, (QStringList{"toggleSplit", "multiExec on"}));
}

TEST_F(RibbonFixture, MacrosTogglesTheSidebarAndOtherButtonsReachTheHost)
{
    make();
    QTest::mouseClick(button("Macros"), Qt::LeftButton);
    EXPECT_TRUE(button("Macros")->isHighlighted());
    QTest::mouseClick(button("Macros"), Qt::LeftButton);
    EXPECT_FALSE(button("Macros")->isHighlighted());
    QTest::mouseClick(button("Session"), Qt::LeftButton);
    QTest::mouseClick(button("Réglages"), Qt::LeftButton);
    // Both clicks on Macros send the same toggle call. The button does not say on or off; the
    // highlight comes from the state that results.
    EXPECT_EQ(host.calls, (QStringList{"toggleMacros", "toggleMacros", "newSession", "openSettings"}));
}

TEST_F(RibbonFixture, MonitoringFollowsTheSelectedTab)
{
    make();
    // The pointer is kept through every state change below, so the bar has to update its existing
    // button, not replace it.
    RibbonButton* monitoring = button("Monitoring");
    struct Case {
        MonitoringAvailability state;
        bool enabled;
        bool highlighted;
    };
    // Without a tab and with a tab that cannot be monitored, the button looks the same: dimmed and
    // not lit. Stopped makes it available, and only running lights it.
    for (const Case& c : {Case{MonitoringAvailability::noTab, false, false}, Case{MonitoringAvailability::unavailable, false, false},
                          Case{MonitoringAvailability::stopped, true, false}, Case{MonitoringAvailability::running, true, true}}) {
        // The state is set first and announced second, so the bar reads the new value when it is
        // told of a change.
        host.monitor = c.state;
        host.changedNow();
        EXPECT_EQ(monitoring->isEnabledLook(), c.enabled) << int(c.state);
        EXPECT_EQ(monitoring->isHighlighted(), c.highlighted) << int(c.state);
    }
    // Dimmed: a click does nothing and leaves no highlight.
    host.monitor = MonitoringAvailability::noTab;
    host.changedNow();
    QTest::mouseClick(monitoring, Qt::LeftButton);
    // The dimmed look alone would not prove this: the mouse events were really sent to the button,
    // and no call came out.
    EXPECT_TRUE(host.calls.isEmpty());
    EXPECT_FALSE(monitoring->isHovering());
    // A tab that can be monitored: on, then off.
    host.monitor = MonitoringAvailability::stopped;
    host.changedNow();
    QTest::mouseClick(monitoring, Qt::LeftButton);
    // The test announces nothing after the click, so the highlight has to come from the click
    // itself reaching the host and the host's change coming back to the bar.
    EXPECT_TRUE(monitoring->isHighlighted());
    QTest::mouseClick(monitoring, Qt::LeftButton);
    EXPECT_FALSE(monitoring->isHighlighted());
    EXPECT_EQ(host.calls, (QStringList{"toggleMonitoring", "toggleMonitoring"}));
}

TEST_F(RibbonFixture, OutilsOpensItsMenuUnderTheButtonAndNeverAnAction)
{
    // Set before make(), so the highlight must be right from the first display and not only after
    // a change.
    host.tunnels = 1;
    make();
    RibbonButton* tools = button("Outils");
    EXPECT_TRUE(tools->isHighlighted()) << "a tunnel runs";
    bool ran = false;
    // Gives the button an action although it has a menu; the menu has to win, and ran must stay
    // false.
    tools->setAction([&] { ran = true; });
    // The call returns while the menu is still open. A menu that blocked until closed would hang
    // the test here.
    tools->click();
    QMenu* menu = tools->openMenu();
    ASSERT_TRUE(menu);
    EXPECT_FALSE(ran);
    EXPECT_EQ(titles(menu).mid(0, 3), (QStringList{"Terminal local", "—", "Tunnels SSH… (1 actif)"}));
    // The menu's top left corner meets the button's bottom left corner, compared in screen
    // coordinates.
    EXPECT_EQ(menu->pos(), tools->mapToGlobal(QPoint(0, tools->height())));
    // A nested entry fires its own action.
    QMenu* pinning = menu->actions().last()->menu();
    // The pin submenu is the last entry of the menu. Stop here if it is missing, since the next
    // lines use the pointer.
    ASSERT_TRUE(pinning);
    EXPECT_EQ(pinning->title(), QStringLiteral("Épingler dans la barre"));
    // Position 7 is Ping, as in the catalogue. No pin was set, so the host ends with that one
    // alone.
    pinning->actions()[7]->trigger();
    EXPECT_EQ(host.pins, QStringList{QStringLiteral("ping")});
    menu->close();
}

TEST(RibbonButtonLook, DisabledEntriesStayGreyAndCheckedOnesShowTheirMark)
{
    QMenu menu;
    int fired = 0;
    // The two flags after the callback are enabled and checked; left out, they mean enabled and
    // unchecked, as for the nested entry.
    RibbonButton::fill(&menu, {RibbonMenuItem::action(QStringLiteral("Gris"), [&] { ++fired; }, false),
                               RibbonMenuItem::action(QStringLiteral("Coché"), [&] { ++fired; }, true, true),
                               RibbonMenuItem::separator(),
                               RibbonMenuItem::submenu(QStringLiteral("Plus"), {RibbonMenuItem::action(QStringLiteral("Dedans"), [&] { fired += 10; })})});
    // The submenu counts as one entry, whatever it contains.
    ASSERT_EQ(menu.actions().size(), 4);
    EXPECT_FALSE(menu.actions()[0]->isEnabled());
    EXPECT_TRUE(menu.actions()[1]->isChecked());
    EXPECT_TRUE(menu.actions()[2]->isSeparator());
    menu.actions()[3]->menu()->actions()[0]->trigger();
    // The entries add different amounts: exactly 10 means the nested one ran once and neither of
    // the outer ones, which add 1 each, was set off.
    EXPECT_EQ(fired, 10);
}

TEST_F(RibbonFixture, NoPinsNoStripAndUnknownIdsAreIgnored)
{
    make();
    // The strip exists even without pins; it is hidden, so it can be asked for at any time.
    EXPECT_FALSE(bar->pinnedTools()->isVisible());
    host.pins = {QStringLiteral("nope")};
    host.changedNow();
    // A list that is not empty but holds no known tool counts as no pins at all.
    EXPECT_FALSE(bar->pinnedTools()->isVisible());
    host.pins = {QStringLiteral("ping"), QStringLiteral("nope"), QStringLiteral("ping"), QStringLiteral("dns")};
    host.changedNow();
    EXPECT_TRUE(bar->pinnedTools()->isVisible());
    // Four stored ids give two buttons: the unknown one is skipped and the second ping is dropped.
    EXPECT_EQ(bar->pinnedTools()->shownIDs(), (QStringList{"ping", "dns"}));
}

TEST_F(RibbonFixture, TwoPinnedToolsDragAndUnpin)
{
    host.pins = {QStringLiteral("ping"), QStringLiteral("nope"), QStringLiteral("ping"), QStringLiteral("dns")};
    host.tunnels = 1;
    make();
    PinnedToolsStrip* strip = bar->pinnedTools();
    ASSERT_EQ(strip->buttons().size(), 2);
    // This is the slot width that the drag positions are computed with.
    for (RibbonButton* b : strip->buttons())
        EXPECT_EQ(b->width(), 70);
    kol::test::saveScreenshot(bar.get(), QStringLiteral("ribbon-two-pinned"));

    // A click on a pinned button runs its tool.
    QTest::mouseClick(strip->buttons()[1], Qt::LeftButton);
    // Remembered for later: the count must still be 1 after the drag.
    EXPECT_EQ(host.calls.size(), 1);
    EXPECT_TRUE(host.calls[0].startsWith(QStringLiteral("run DNS: ")));

    // Less than 6 of movement starts no drag; dragging Ping past DNS stores dns, ping.
    RibbonButton* ping = strip->buttons()[0];
    // The press at (30, 20) is the origin of the movement. The next point is 4 right and 1 down,
    // about 4.1 away, so the button is still only pressed.
    QTest::mousePress(ping, Qt::LeftButton, {}, QPoint(30, 20));
    QTest::mouseMove(ping, QPoint(34, 21));
    EXPECT_FALSE(strip->draggingID());
    QTest::mouseMove(ping, QPoint(110, 20));
    // At x = 110 the pointer is 80 from the press, past the threshold. With slots of 70, floor((35
    // + 80) / 70) = 1 is the place of DNS.
    EXPECT_EQ(strip->draggingID(), QStringLiteral("ping"));
    EXPECT_EQ(strip->buttons()[1]->pos().x() >= 0, true);
    QTest::mouseRelease(ping, Qt::LeftButton, {}, QPoint(110, 20));
    // Dropping stores the order of the pins that are shown, so the unknown id and the duplicate
    // disappear from the host's list at the same time.
    EXPECT_EQ(host.pins, (QStringList{"dns", "ping"}));
    EXPECT_EQ(host.calls.size(), 1) << "a drag runs no tool";
    EXPECT_EQ(strip->shownIDs(), (QStringList{"dns", "ping"}));
}

TEST(PinnedToolsStripDrag, FirstOfThreeDraggedOneSlotAndFarLeft)
{
    // The strip is used alone, without the bar or mouse events: the drag is fed directly as an id
    // and a movement from the start.
    FakeRibbonHost host;
    host.pins = {QStringLiteral("ping"), QStringLiteral("dns"), QStringLiteral("ports")};
    PinnedToolsStrip strip(&host);
    strip.show();
    strip.dragChanged(QStringLiteral("ping"), 100);
    // Gives the pins that make room the time to reach their places before their positions are
    // read.
    QTest::qWait(250);
    // The dragged pin started at 0 and follows the movement. The second goes from 70 to 0, and the
    // third stays at 2 × 70.
    EXPECT_EQ(strip.buttons()[0]->pos().x(), 100);
    EXPECT_EQ(strip.buttons()[1]->pos().x(), 0) << "the second made room";
    EXPECT_EQ(strip.buttons()[2]->pos().x(), 140);
    // A second drag does not take over.
    strip.dragChanged(QStringLiteral("dns"), -70);
    // The call for dns is ignored while ping is being dragged: the movement is still 100, not -70.
    EXPECT_EQ(strip.translation(), 100);
    strip.dragEnded(QStringLiteral("ping"));
    // floor((35 + 100) / 70) = 1, so ping lands in the second place.
    EXPECT_EQ(host.pins, (QStringList{"dns", "ping", "ports"}));

    strip.dragChanged(QStringLiteral("dns"), -500);
    // After the drop, dns is first. It cannot go left of the strip's start, so 500 to the left
    // leaves it at 0 and the drop stores the same order.
    EXPECT_EQ(strip.buttons()[0]->pos().x(), 0);
    strip.dragEnded(QStringLiteral("dns"));
    EXPECT_EQ(host.pins, (QStringList{"dns", "ping", "ports"}));
}

// The strip's drag rules without widgets: drop index and reorder, insertion mark, detach band,
// auto-scroll zones and targets, the refresh after a scroll step, and the release.
#include "ui/tabs/TabStripDrag.h"
#include "app/TabReorder.h"

#include <QStringList>
#include <gtest/gtest.h>

using namespace kol;

namespace {

// Tabs named by one letter: ids made from the letter, frames 100 wide, 2 apart from x = 40.
QUuid tab(char name) { return QUuid::createUuidV5(QUuid(), QString(QLatin1Char(name))); }

QList<QUuid> tabs(const char* names)
{
    QList<QUuid> ids;
    for (const char* c = names; *c; ++c)
        ids.append(tab(*c));
    return ids;
}

QString names(const QList<QUuid>& ids)
{
    QString out;
    for (const QUuid& id : ids) {
        for (char c = 'A'; c <= 'Z'; ++c) {
            if (tab(c) == id)
                out += QLatin1Char(c);
        }
    }
    return out;
}

TabStripDrag strip(const char* names, double barWidth = 1000)
{
    TabStripDrag s;
    s.tabIDs = tabs(names);
    s.barFrame = QRectF(0, 40, barWidth, 32);
    s.windowSize = QSizeF(barWidth, 800);
    double x = 40;
    for (const QUuid& id : s.tabIDs) {
        s.tabFrames.insert(id, QRectF(x, 44, 100, 26));
        x += 102;
    }
    return s;
}

// Centres: A 90, B 192, C 294, D 396.

} // namespace

TEST(TabReorder, DropIndexCountsCentresStrictlyLeftOfThePointer)
{
    const QList<double> centres{90, 192, 294};
    struct Case {
        double x;
        int index;
    };
    for (const Case& c : {Case{0, 0}, Case{90, 0}, Case{90.5, 1}, Case{192, 1}, Case{250, 2}, Case{294, 2}, Case{1e9, 3}})
        EXPECT_EQ(TabReorder::dropIndex(centres, c.x), c.index) << c.x;
    EXPECT_EQ(TabReorder::dropIndex({}, 50), 0);
}

TEST(TabReorder, MoveTable)
{
    struct Case {
        const char* list;
        char dragged;
        int index;
        const char* result; // nullptr: no change
    };
    const Case cases[] = {
        {"ABC", 'A', 2, "BCA"},  // past C's centre
        {"ABC", 'A', 0, nullptr}, // its own place
        {"ABC", 'B', 1, nullptr},
        {"ABC", 'C', 0, "CAB"},
        {"ABC", 'B', 0, "BAC"},
        {"ABC", 'A', 99, "BCA"}, // clamped to the end
        {"ABC", 'C', -5, "CAB"}, // clamped to the start
        {"ABC", 'C', 99, nullptr},
        {"ABC", 'D', 1, nullptr}, // not in the list
        {"A", 'A', 0, nullptr},
    };
    for (const Case& c : cases) {
        const auto moved = TabReorder::move(tabs(c.list), tab(c.dragged), c.index);
        if (c.result)
            EXPECT_EQ(moved ? names(*moved) : QStringLiteral("none"), QString::fromLatin1(c.result)) << c.list << c.dragged << c.index;
        else
            EXPECT_FALSE(moved.has_value()) << c.list << c.dragged << c.index;
    }
}

TEST(TabStripDrag, DragPastTheLastCentreMarksItsTrailingSideAndReleaseMovesToTheEnd)
{
    TabStripDrag s = strip("ABC");
    const QPointF pastC(300, 56);
    s.dragMoved(tab('A'), pastC);
    ASSERT_TRUE(s.drop);
    EXPECT_EQ(s.drop->index, 2);
    EXPECT_EQ(s.mark(tab('C')), MarkEdge::trailing);
    EXPECT_EQ(s.mark(tab('B')), std::nullopt);
    EXPECT_EQ(s.mark(tab('A')), std::nullopt);
    const auto index = s.dragEnded(tab('A'), pastC);
    ASSERT_TRUE(index);
    EXPECT_EQ(names(*TabReorder::move(s.tabIDs, tab('A'), *index)), QStringLiteral("BCA"));
    EXPECT_FALSE(s.drop);
}

TEST(TabStripDrag, ExactlyOnACentreInsertsBeforeThatTab)
{
    TabStripDrag s = strip("ABCD");
    s.dragMoved(tab('D'), QPointF(192, 56)); // B's centre
    ASSERT_TRUE(s.drop);
    EXPECT_EQ(s.drop->index, 1);
    EXPECT_EQ(s.mark(tab('B')), MarkEdge::leading);
    EXPECT_EQ(s.mark(tab('A')), std::nullopt);
    EXPECT_EQ(names(*TabReorder::move(s.tabIDs, tab('D'), s.drop->index)), QStringLiteral("ADBC"));
}

TEST(TabStripDrag, OwnPlaceShowsNoMark)
{
    TabStripDrag s = strip("ABC");
    for (double x : {150.0, 192.0, 240.0, 294.0}) { // anywhere between A's and C's centres
        s.dragMoved(tab('B'), QPointF(x, 56));
        EXPECT_FALSE(s.drop) << x;
        for (char c : {'A', 'B', 'C'})
            EXPECT_EQ(s.mark(tab(c)), std::nullopt) << x << c;
    }
    // A release there asks for the tab's own index: the reorder changes nothing.
    const auto index = s.dragEnded(tab('B'), QPointF(200, 56));
    ASSERT_TRUE(index);
    EXPECT_FALSE(TabReorder::move(s.tabIDs, tab('B'), *index));
}

TEST(TabStripDrag, TabsWithoutAFrameAreIgnoredByTheDropIndex)
{
    TabStripDrag s = strip("ABC");
    s.tabFrames.remove(tab('B'));
    // Only A (90) and C (294) count: a pointer at 250 lies past one centre.
    EXPECT_EQ(s.dropIndex(tab('C'), 250), 1);
    EXPECT_EQ(s.dropIndex(tab('C'), 50), 0);
}

TEST(TabStripDrag, MarkTable)
{
    TabStripDrag s = strip("ABCD");
    struct Case {
        char dragged;
        int index;
        char marked;
        MarkEdge edge;
    };
    // Exactly one item shows the mark: the one that will follow the dropped tab, or the last.
    const Case cases[] = {{'A', 1, 'C', MarkEdge::leading}, {'A', 3, 'D', MarkEdge::trailing},
                          {'D', 0, 'A', MarkEdge::leading}, {'B', 3, 'D', MarkEdge::trailing},
                          {'C', 0, 'A', MarkEdge::leading}, {'D', 2, 'C', MarkEdge::leading}};
    for (const Case& c : cases) {
        s.drop = TabDropTarget{tab(c.dragged), c.index};
        int shown = 0;
        for (char name : {'A', 'B', 'C', 'D'}) {
            const auto mark = s.mark(tab(name));
            if (mark) {
                ++shown;
                EXPECT_EQ(name, c.marked) << c.dragged << c.index;
                EXPECT_EQ(*mark, c.edge) << c.dragged << c.index;
            }
        }
        EXPECT_EQ(shown, 1) << c.dragged << c.index;
    }
    s.drop.reset();
    EXPECT_EQ(s.mark(tab('A')), std::nullopt);
}

TEST(TabStripDrag, DetachBandAndWindowBounds)
{
    TabStripDrag s = strip("AB"); // bar from y 40 to 72, window 1000 × 800
    struct Case {
        QPointF p;
        bool detaches;
    };
    const Case cases[] = {
        {{100, 32}, false},    // 8 above the top edge: still inside
        {{100, 31.5}, true},   // 8.5 above: tears off
        {{100, 80}, false},    // 8 below the bottom edge
        {{100, 80.5}, true},   // 8.5 below
        {{100, 56}, false},    // in the bar
        {{-0.5, 56}, true},    // left of the window
        {{0, 56}, false},
        {{1000, 56}, false},   // on the right edge
        {{1000.5, 56}, true},  // beyond it
    };
    for (const Case& c : cases)
        EXPECT_EQ(s.detaches(c.p), c.detaches) << c.p.x() << "," << c.p.y();

    // A bar at the top of the window: above it is outside the window before the band runs out.
    TabStripDrag top = strip("AB");
    top.barFrame = QRectF(0, 0, 1000, 32);
    EXPECT_TRUE(top.detaches(QPointF(100, -0.5)));
    EXPECT_FALSE(top.detaches(QPointF(100, 0)));
    // Without a window size only the band and the negative tests apply.
    TabStripDrag free = strip("AB");
    free.windowSize = QSizeF(std::numeric_limits<double>::max(), std::numeric_limits<double>::max());
    EXPECT_FALSE(free.detaches(QPointF(1e6, 56)));
}

TEST(TabStripDrag, TheDetachZoneClearsTheDropAndStopsScrolling)
{
    TabStripDrag s = strip("ABC");
    EXPECT_EQ(s.dragMoved(tab('A'), QPointF(10, 56)), -1);
    s.edgeDirection = -1;
    s.dragMoved(tab('A'), QPointF(300, 56));
    ASSERT_TRUE(s.drop);
    EXPECT_EQ(s.dragMoved(tab('A'), QPointF(300, 200)), 0);
    EXPECT_FALSE(s.drop);
    EXPECT_EQ(s.dragMoved(tab('A'), std::nullopt), 0);
    EXPECT_FALSE(s.dragEnded(tab('A'), QPointF(300, 200)));
}

TEST(TabStripDrag, EdgeZones)
{
    TabStripDrag s = strip("ABC"); // bar 0 … 1000: left zone below 40, right zone above 926
    struct Case {
        double x;
        int direction;
    };
    for (const Case& c : {Case{0, -1}, Case{39.5, -1}, Case{40, 0}, Case{500, 0}, Case{926, 0}, Case{926.5, 1}, Case{999, 1}})
        EXPECT_EQ(s.dragMoved(tab('A'), QPointF(c.x, 56)), c.direction) << c.x;
}

TEST(TabStripDrag, ScrollTargets)
{
    // Five tabs scrolled so that A and B are cut off on the left and E hides under the button.
    TabStripDrag s;
    s.tabIDs = tabs("ABCDE");
    s.barFrame = QRectF(0, 0, 400, 32);
    s.tabFrames = {{tab('A'), QRectF(-200, 4, 100, 26)}, {tab('B'), QRectF(-60, 4, 100, 26)},
                   {tab('C'), QRectF(42, 4, 100, 26)},   {tab('D'), QRectF(144, 4, 100, 26)},
                   {tab('E'), QRectF(300, 4, 100, 26)}};
    EXPECT_EQ(names({*s.scrollTarget(-1, tab('C'))}), QStringLiteral("B")); // the nearest cut off
    EXPECT_EQ(names({*s.scrollTarget(-1, tab('B'))}), QStringLiteral("A")); // the dragged one is skipped
    EXPECT_EQ(names({*s.scrollTarget(1, tab('C'))}), QStringLiteral("E"));  // right edge 400 > 367
    EXPECT_FALSE(s.scrollTarget(1, tab('E')));
    // A tab ending exactly one past the button's edge is not hidden yet.
    s.tabFrames[tab('E')] = QRectF(267, 4, 100, 26);
    EXPECT_FALSE(s.scrollTarget(1, tab('C')));
    // A missing frame never counts as cut off.
    s.tabFrames.remove(tab('A'));
    s.tabFrames.remove(tab('B'));
    EXPECT_FALSE(s.scrollTarget(-1, tab('C')));
}

TEST(TabStripDrag, RefreshAfterAScrollStepFollowsTheTabsThatSlid)
{
    TabStripDrag s = strip("ABCD");
    s.dragMoved(tab('D'), QPointF(20, 56)); // in the left zone, left of every centre
    s.edgeDirection = -1;
    ASSERT_TRUE(s.drop);
    EXPECT_EQ(s.drop->index, 0);
    // The tabs slide right under a pointer that did not move: now past A's centre.
    for (auto it = s.tabFrames.begin(); it != s.tabFrames.end(); ++it)
        it->translate(-80, 0);
    s.refreshDrop();
    ASSERT_TRUE(s.drop);
    EXPECT_EQ(s.drop->index, 1);
    // Once the scrolling stopped, a late refresh changes nothing.
    s.edgeDirection = 0;
    for (auto it = s.tabFrames.begin(); it != s.tabFrames.end(); ++it)
        it->translate(-300, 0);
    s.refreshDrop();
    EXPECT_EQ(s.drop->index, 1);
}

// The pure tab-arrangement rules: which panes a mosaic takes, how it shrinks, how a grid is cut,
// and where a dragged tab lands.
#include "app/Mosaic.h"
#include "app/TabReorder.h"

#include <QRandomGenerator>
#include <QSet>
#include <gtest/gtest.h>

using namespace kol;

namespace {

// Readable ids: A…F stand for fixed UUIDs.
QUuid id(char name)
{
    // The character code fills the last two hex digits: 'A' is 65, so the id ends in 41. This
    // needs a code of exactly two hex digits, which letters have.
    return QUuid(QStringLiteral("00000000-0000-0000-0000-0000000000") + QString::number(int(name), 16));
}
// Gives one id per character, in order. An empty string gives an empty list, which the tables use
// for "no tabs".
QList<QUuid> ids(const char* names)
{
    QList<QUuid> list;
    for (const char* c = names; *c; ++c)
        list.append(id(*c));
    return list;
}
// The inverse of ids(): reads the last two hex digits back as a character code, so 41 becomes 'A'.
// Only ids built by id() give readable text, but a failed comparison then shows letters instead of
// UUIDs.
std::string names(const QList<QUuid>& list)
{
    std::string text;
    for (const QUuid& u : list)
        text += char(u.toString(QUuid::WithoutBraces).right(2).toInt(nullptr, 16));
    return text;
}

} // namespace

TEST(MosaicChoose, Table)
{
    struct Case {
        const char* ids;
        // 0 becomes an absent selection, which is a different case from 'Z', a selection that is
        // present but not among the ids.
        char selected; // 0: none
        MosaicLayout layout;
        const char* panes; // nullptr: no mosaic
        MosaicLayout result;
    };
    // Panes start at the selected tab and wrap round the end of the list. A grid takes up to four,
    // so D in ABCDE gives D, E, A, B; columns and rows take two, so E gives E, A. A grid left with
    // only two panes becomes columns, and fewer than two tabs give no mosaic.
    const Case cases[] = {
        {"ABCDE", 'D', MosaicLayout::grid, "DEAB", MosaicLayout::grid},
        {"ABCDE", 'D', MosaicLayout::columns, "DE", MosaicLayout::columns},
        {"ABCDE", 'E', MosaicLayout::rows, "EA", MosaicLayout::rows},
        {"ABC", 0, MosaicLayout::grid, "ABC", MosaicLayout::grid},
        {"AB", 'B', MosaicLayout::grid, "BA", MosaicLayout::columns},
        {"ABC", 'Z', MosaicLayout::grid, "ABC", MosaicLayout::grid}, // absent selection: first id
        {"A", 'A', MosaicLayout::columns, nullptr, MosaicLayout::columns},
        {"", 0, MosaicLayout::grid, nullptr, MosaicLayout::grid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ids) + " selected " + (c.selected ? std::string(1, c.selected) : "none"));
        const std::optional<QUuid> selected = c.selected ? std::optional<QUuid>(id(c.selected)) : std::nullopt;
        const std::optional<Mosaic> m = Mosaic::choose(ids(c.ids), selected, c.layout);
        // A null pane list means that no mosaic may be made. The loop moves on here because m
        // holds nothing to read.
        if (!c.panes) {
            EXPECT_FALSE(m.has_value());
            continue;
        }
        ASSERT_TRUE(m.has_value());
        EXPECT_EQ(names(m->tabIDs), c.panes);
        EXPECT_EQ(m->layout, c.result);
    }
}

TEST(MosaicRemoving, Table)
{
    struct Case {
        MosaicLayout layout;
        const char* panes;
        char removed;
        const char* rest; // nullptr: the mosaic ends
        MosaicLayout result;
    };
    // Removal keeps the order of the remaining panes. A grid going from three panes to two turns
    // into columns, while one going from four to three stays a grid. Two panes going down to one
    // end the mosaic.
    const Case cases[] = {
        {MosaicLayout::grid, "ABC", 'B', "AC", MosaicLayout::columns},
        {MosaicLayout::grid, "ABCD", 'A', "BCD", MosaicLayout::grid},
        {MosaicLayout::rows, "AB", 'B', nullptr, MosaicLayout::rows},
        {MosaicLayout::rows, "ABC", 'C', "AB", MosaicLayout::rows},
        {MosaicLayout::columns, "AB", 'Z', "AB", MosaicLayout::columns}, // not a pane: unchanged
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.panes) + " without " + c.removed);
        // Built directly rather than through choose(), so the table can also use three panes in
        // rows, where choose() takes two from a longer list.
        const Mosaic m{c.layout, ids(c.panes)};
        const std::optional<Mosaic> rest = m.removing(id(c.removed));
        if (!c.rest) {
            EXPECT_FALSE(rest.has_value());
            continue;
        }
        ASSERT_TRUE(rest.has_value());
        EXPECT_EQ(names(rest->tabIDs), c.rest);
        EXPECT_EQ(rest->layout, c.result);
    }
}

TEST(MosaicGridRows, CutsInRowsOfTwo)
{
    const Mosaic four{MosaicLayout::grid, ids("ABCD")};
    ASSERT_EQ(four.gridRows().size(), 2);
    EXPECT_EQ(names(four.gridRows()[0]), "AB");
    EXPECT_EQ(names(four.gridRows()[1]), "CD");
    // An odd count leaves a last row of one pane; it is neither padded nor merged into the row
    // above.
    const Mosaic three{MosaicLayout::grid, ids("ABC")};
    ASSERT_EQ(three.gridRows().size(), 2);
    EXPECT_EQ(names(three.gridRows()[1]), "C");
}

TEST(MosaicLayoutText, RawValuesAndLabels)
{
    // The raw value is matched with its exact case and is separate from the French label shown to
    // the user.
    EXPECT_EQ(fromString<MosaicLayout>("grid"), MosaicLayout::grid);
    EXPECT_FALSE(fromString<MosaicLayout>("Grid").has_value());
    EXPECT_EQ(label(MosaicLayout::grid), QString::fromUtf8("Grille 2 × 2"));
    EXPECT_EQ(label(MosaicLayout::columns), "Deux colonnes");
    EXPECT_EQ(label(MosaicLayout::rows), "Deux lignes");
}

TEST(TabReorderMove, Table)
{
    struct Case {
        char dragged;
        qsizetype to;
        const char* result; // nullptr: no change
    };
    // The target is an index in the list once the dragged tab has been taken out: A to 2 leaves
    // BCD, and inserting at 2 gives BCAD. Targets are clamped, so D to 10 means 3, where D already
    // is, and counts as no change; C to -5 means 0. An unknown id such as Z changes nothing.
    const Case cases[] = {
        {'A', 2, "BCAD"}, {'D', 10, nullptr}, {'C', -5, "CABD"}, {'B', 1, nullptr},
        {'A', 0, nullptr}, {'D', 0, "DABC"}, {'Z', 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.dragged) + " to " + std::to_string(c.to));
        const auto moved = TabReorder::move(ids("ABCD"), id(c.dragged), c.to);
        if (!c.result) {
            EXPECT_FALSE(moved.has_value());
            continue;
        }
        ASSERT_TRUE(moved.has_value());
        EXPECT_EQ(names(*moved), c.result);
    }
}

TEST(TabReorderMove, NeverChangesTheSetOfIds)
{
    // The fixed seed repeats the same sizes and positions on each run, so a failing round can be
    // reproduced even though the UUIDs differ.
    QRandomGenerator random(15);
    for (int round = 0; round < 500; ++round) {
        // The upper bound is exclusive: lists hold 1 to 8 tabs.
        const int n = random.bounded(1, 9);
        QList<QUuid> list;
        for (int i = 0; i < n; ++i)
            list.append(QUuid::createUuid());
        const QUuid dragged = list[random.bounded(n)];
        // Runs from -3 to n + 2, past both ends, so that clamping is exercised too.
        const qsizetype to = random.bounded(-3, n + 3);
        const auto moved = TabReorder::move(list, dragged, to);
        if (!moved)
            continue;
        // The size is compared as well as the set, because a set alone would hide an id that had
        // been duplicated.
        EXPECT_EQ(moved->size(), list.size());
        EXPECT_EQ(QSet<QUuid>(moved->begin(), moved->end()), QSet<QUuid>(list.begin(), list.end()));
        EXPECT_EQ(moved->indexOf(dragged), std::clamp<qsizetype>(to, 0, n - 1));
        // Everything but the dragged tab keeps its relative order.
        QList<QUuid> before = list, after = *moved;
        before.removeAll(dragged);
        after.removeAll(dragged);
        EXPECT_EQ(before, after);
    }
}

TEST(TabReorderDropIndex, Table)
{
    const QList<double> centres{50, 150, 250};
    // The index is the number of centres strictly left of x. At 50 the first centre isn't passed
    // yet, giving 0; at 51 it is, giving 1; 300 is past all three, giving 3.
    const std::pair<double, int> cases[] = {{49, 0}, {50, 0}, {51, 1}, {150, 1}, {249.5, 2}, {300, 3}};
    for (const auto& [x, index] : cases)
        EXPECT_EQ(TabReorder::dropIndex(centres, x), index) << "x " << x;
    EXPECT_EQ(TabReorder::dropIndex({}, 10), 0);
}

TEST(TabReorderDropIndex, FeedsMoveInTheSameList)
{
    // A dragged past C's centre in A, B, C: the other centres are B's and C's.
    const int index = TabReorder::dropIndex({150, 250}, 260);
    // Both centres lie left of 260, so the index is 2. Because A's own centre was left out, the
    // index already counts positions in the list without A, which is what move() expects: B, C,
    // then A.
    const auto moved = TabReorder::move(ids("ABC"), id('A'), index);
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(names(*moved), "BCA");
}

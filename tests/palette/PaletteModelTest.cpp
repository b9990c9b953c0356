/*
 * Walks the selection of the palette through moves, typing and catalogue changes. The model keeps
 * the selected row by its identifier, not by its number, and the rows of all sections form one
 * cycle for the moves. Changed text rebuilds the rows and selects the first; a new catalogue has
 * no effect until refresh is called.
 */
#include "palette/PaletteModel.h"

#include "PaletteTestHelpers.h"

#include <gtest/gtest.h>

using namespace kol;
using namespace kol::test;

namespace {

PaletteCatalog catalogOf(int actions)
{
    PaletteCatalog catalog;
    catalog.actions = numberedActions(actions);
    return catalog;
}

} // namespace

TEST(PaletteModelTest, MovesWrapAroundOneFlatCycle)
{
    // The rows are the recent session, then a0, a1 and a2 from the next section. One step back
    // from the first lands on a2, one step forward returns to the session, and the next crosses
    // into the actions.
    PaletteCatalog catalog = catalogOf(3);
    catalog.sessions = {sessionItem(QStringLiteral("recent"), {}, true, day(1))};
    PaletteModel model(catalog);
    ASSERT_EQ(model.rows().size(), 4);
    EXPECT_EQ(model.selectedID(), model.rows()[0].item.id);
    model.move(-1);
    EXPECT_EQ(model.selectedID(), QStringLiteral("action:a2"));
    model.move(+1);
    EXPECT_EQ(model.selectedItem()->title, QStringLiteral("recent"));
    model.move(+1);
    EXPECT_EQ(model.selectedID(), QStringLiteral("action:a0"));
}

TEST(PaletteModelTest, EmptyAndSingleRowAndStaleSelection)
{
    PaletteModel empty(catalogOf(0));
    EXPECT_FALSE(empty.selectedID());
    empty.move(+1);
    empty.move(-1);
    EXPECT_FALSE(empty.selectedID());
    EXPECT_FALSE(empty.selectedItem());

    PaletteModel single(catalogOf(1));
    single.move(+1);
    EXPECT_EQ(single.selectedID(), QStringLiteral("action:a0"));
    single.move(-1);
    EXPECT_EQ(single.selectedID(), QStringLiteral("action:a0"));

    // An identifier that no row carries gives no item, and a move then has no place to start from.
    // Even a step back goes to the first row, not the last; the same holds when nothing is
    // selected.
    PaletteModel stale(catalogOf(3));
    stale.setSelectedID(QStringLiteral("gone"));
    EXPECT_FALSE(stale.selectedItem());
    stale.move(-1);
    EXPECT_EQ(stale.selectedID(), QStringLiteral("action:a0"));
    stale.setSelectedID(std::nullopt);
    stale.move(-1);
    EXPECT_EQ(stale.selectedID(), QStringLiteral("action:a0"));
}

TEST(PaletteModelTest, TypingSelectsTheFirstRowAgain)
{
    PaletteModel model(catalogOf(6));
    model.setText(QStringLiteral("act"));
    model.move(+1);
    model.move(+1);
    // Makes sure the selection really left the first row, otherwise the reset checked next would
    // prove nothing.
    ASSERT_EQ(model.selectedID(), model.rows()[2].item.id);
    model.setText(QStringLiteral("acti"));
    EXPECT_EQ(model.selectedID(), model.rows()[0].item.id);
    // The same text again keeps the moved selection.
    model.move(+1);
    const auto moved = model.selectedID();
    model.setText(QStringLiteral("acti"));
    EXPECT_EQ(model.selectedID(), moved);
}

TEST(PaletteModelTest, NewCatalogueShowsOnlyAfterTheExplicitRefresh)
{
    PaletteModel model(PaletteCatalog{}, QString());
    EXPECT_TRUE(model.sections().isEmpty());
    // Storing the catalogue leaves the rows as they are, and so does setting the text it already
    // has. Only the explicit refresh builds the rows and selects the first.
    model.setCatalog(catalogOf(2));
    model.setText(QString()); // already empty: no refresh
    EXPECT_TRUE(model.sections().isEmpty());
    model.refresh();
    EXPECT_EQ(model.selectedID(), QStringLiteral("action:a0"));
}

TEST(PaletteModelTest, DuplicateIdentifiersCountAtTheirFirstOccurrence)
{
    PaletteCatalog catalog = catalogOf(3);
    // The rows now carry the identifiers a0, a1, a0. As the selection is looked up by identifier,
    // reaching the third row is the same as being back on the first, and the next step gives a1
    // instead of wrapping to a0.
    catalog.actions[2].id = catalog.actions[0].id;
    PaletteModel model(catalog);
    model.move(+1);
    model.move(+1); // the third row carries the first row's id
    EXPECT_EQ(model.selectedID(), QStringLiteral("action:a0"));
    model.move(+1); // moves on from the first occurrence, not from the third row
    EXPECT_EQ(model.selectedID(), QStringLiteral("action:a1"));
}

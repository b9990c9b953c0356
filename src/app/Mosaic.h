#pragma once
// Several terminal tabs shown together: two side by side, two stacked, or up to four in a grid.
// The value and its rules are pure; the application state holds the current one.

#include "model/EnumText.h"

#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

namespace kol {

enum class MosaicLayout { columns, rows, grid };

// toString, fromString and allCases (model/EnumText.h) read this table.
const QList<EnumRow<MosaicLayout>>& enumRows(MosaicLayout);
// "Deux colonnes", "Deux lignes", "Grille 2 × 2".
QString label(MosaicLayout layout);

struct Mosaic {
    MosaicLayout layout = MosaicLayout::columns;
    QList<QUuid> tabIDs; // 2 to 4 panes in reading order; the first is the one it was built around

    friend bool operator==(const Mosaic&, const Mosaic&) = default;

    static constexpr int maxPanes = 4;

    // The panes taken from `ids` starting at `selected` (the first id when it is absent or not
    // among them) and wrapping round: four for a grid (a grid of fewer than three becomes two
    // columns), two otherwise. None with fewer than two ids.
    static std::optional<Mosaic> choose(const QList<QUuid>& ids, const std::optional<QUuid>& selected,
                                        MosaicLayout layout);

    // Without that tab: none when fewer than two remain; a grid left with two becomes columns.
    std::optional<Mosaic> removing(const QUuid& id) const;

    // The panes cut in order into rows of two (the last row holds one when the count is odd).
    QList<QList<QUuid>> gridRows() const;

    bool contains(const QUuid& id) const { return tabIDs.contains(id); }
};

} // namespace kol

/*
 * Chooses which tabs share the view and how they are laid out, without touching any widget. A
 * Mosaic is built by choose, shrunk by removing, which returns a new value, and cut into rows by
 * gridRows for display. Both building steps refuse fewer than two panes.
 */
#include "app/Mosaic.h"

#include <QCoreApplication>

namespace kol {

const QList<EnumRow<MosaicLayout>>& enumRows(MosaicLayout)
{
    static const QList<EnumRow<MosaicLayout>> rows = {
        {MosaicLayout::columns, "columns"},
        {MosaicLayout::rows, "rows"},
        {MosaicLayout::grid, "grid"},
    };
    return rows;
}

QString label(MosaicLayout layout)
{
    switch (layout) {
    case MosaicLayout::columns:
        return QCoreApplication::translate("Mosaic", "Deux colonnes");
    case MosaicLayout::rows:
        return QCoreApplication::translate("Mosaic", "Deux lignes");
    case MosaicLayout::grid:
        return QCoreApplication::translate("Mosaic", "Grille 2 × 2");
    }
    return {};
}

std::optional<Mosaic> Mosaic::choose(const QList<QUuid>& ids, const std::optional<QUuid>& selected,
                                     MosaicLayout layout)
{
    const qsizetype n = ids.size();
    if (n < 2)
        return std::nullopt;
    qsizetype start = 0;
    if (selected) {
        const qsizetype at = ids.indexOf(*selected);
        if (at >= 0)
            start = at;
    }
    const qsizetype keep = std::min<qsizetype>(n, layout == MosaicLayout::grid ? maxPanes : 2);
    Mosaic mosaic;
    // The modulo wraps past the end: with five ids, start 3 and a grid, positions 3, 4, 0 and 1
    // are taken. As keep is at most n, no position comes up twice.
    for (qsizetype i = 0; i < keep; ++i)
        mosaic.tabIDs.append(ids[(start + i) % n]);
    mosaic.layout = layout == MosaicLayout::grid && keep < 3 ? MosaicLayout::columns : layout;
    return mosaic;
}

std::optional<Mosaic> Mosaic::removing(const QUuid& id) const
{
    Mosaic rest;
    for (const QUuid& pane : tabIDs) {
        if (pane != id)
            rest.tabIDs.append(pane);
    }
    if (rest.tabIDs.size() < 2)
        return std::nullopt;
    rest.layout = layout == MosaicLayout::grid && rest.tabIDs.size() == 2 ? MosaicLayout::columns : layout;
    return rest;
}

QList<QList<QUuid>> Mosaic::gridRows() const
{
    QList<QList<QUuid>> rows;
    // mid stops at the end of the list, so three panes give rows of two and one.
    for (qsizetype i = 0; i < tabIDs.size(); i += 2)
        rows.append(tabIDs.mid(i, 2));
    return rows;
}

} // namespace kol

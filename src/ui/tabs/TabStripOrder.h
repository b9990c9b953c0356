#pragma once
// Where a dragged tab lands: the insertion index among the other tabs and the order it gives.

#include <QList>
#include <algorithm>
#include <optional>

namespace kol::TabStripOrder {

// How many of the other tabs' centres lie strictly left of the pointer: a pointer exactly on a
// centre counts that tab as lying to its right, so the dragged tab goes before it.
inline int dropIndex(const QList<double>& otherCenters, double x)
{
    return int(std::count_if(otherCenters.begin(), otherCenters.end(), [x](double centre) { return centre < x; }));
}

// `items` with `dragged` taken out and put back at `index` of the shortened list (clamped into it).
// None when `dragged` is absent or would land where it already is.
template <typename T>
std::optional<QList<T>> move(const QList<T>& items, const T& dragged, qsizetype index)
{
    const qsizetype from = items.indexOf(dragged);
    if (from < 0)
        return std::nullopt;
    QList<T> moved = items;
    moved.removeAt(from);
    const qsizetype to = std::clamp<qsizetype>(index, 0, moved.size());
    if (to == from)
        return std::nullopt;
    moved.insert(to, dragged);
    return moved;
}

} // namespace kol::TabStripOrder

#pragma once
// Where a dragged tab lands: the arithmetic shared by the application state's moveTab and the tab
// strip, over plain lists so it holds for ids and tabs alike.

#include <QList>
#include <algorithm>
#include <optional>

namespace kol::TabReorder {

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
    const qsizetype to = std::min(std::max<qsizetype>(index, 0), moved.size());
    if (to == from)
        return std::nullopt;
    moved.insert(to, dragged);
    return moved;
}

// The insertion index of a dragged tab: how many of the other tabs' centres lie strictly left of
// the pointer. Both in the same coordinates.
inline int dropIndex(const QList<double>& otherCenters, double x)
{
    return int(std::count_if(otherCenters.begin(), otherCenters.end(), [x](double centre) { return centre < x; }));
}

} // namespace kol::TabReorder

/*
 * Turns tab frames and pointer positions into answers for a tab drag: where the tab would land,
 * which edge carries the mark, when it tears off and which tab to scroll to. dragMoved() remembers
 * the pointer and the dragged tab so that refreshDrop() can compute the target again after a
 * scroll step. Drop indexes count the list without the dragged tab, so they are not positions in
 * tabIDs.
 */
#include "ui/tabs/TabStripDrag.h"

#include "app/TabReorder.h"

#include <limits>

namespace kol {

QList<QUuid> TabStripDrag::others(const QUuid& dragged) const
{
    QList<QUuid> list = tabIDs;
    list.removeAll(dragged);
    return list;
}

// With tabs A B C D and B dragged, the rest is A C D: index 1 marks the leading edge of C, while
// index 3 has no tab after it and marks the trailing edge of D.
std::optional<MarkEdge> TabStripDrag::mark(const QUuid& id) const
{
    if (!drop || id == drop->dragged)
        return std::nullopt;
    const QList<QUuid> rest = others(drop->dragged);
    if (drop->index < rest.size())
        return rest.at(drop->index) == id ? std::optional(MarkEdge::leading) : std::nullopt;
    return !rest.isEmpty() && rest.last() == id ? std::optional(MarkEdge::trailing) : std::nullopt;
}

bool TabStripDrag::detaches(const QPointF& p) const
{
    const double r = p.y() - barFrame.top();
    // The comparisons are strict: for a bar 40 high, r from -8 to 48 still counts as inside the
    // band.
    return r < -detachBand || r > barFrame.height() + detachBand || p.x() < 0 || p.y() < 0
           || p.x() > windowSize.width() || p.y() > windowSize.height();
}

int TabStripDrag::dropIndex(const QUuid& dragged, double x) const
{
    QList<double> centres;
    for (const QUuid& id : others(dragged)) {
        const auto frame = tabFrames.constFind(id);
        if (frame != tabFrames.cend())
            centres.append(frame->center().x());
    }
    return TabReorder::dropIndex(centres, x);
}

std::optional<TabDropTarget> TabStripDrag::targetFor(const QUuid& id, double x) const
{
    const int index = dropIndex(id, x);
    if (TabReorder::move(tabIDs, id, index))
        return TabDropTarget{id, index};
    return std::nullopt;
}

int TabStripDrag::dragMoved(const QUuid& id, const std::optional<QPointF>& p)
{
    if (!p || detaches(*p)) {
        drop.reset();
        return 0;
    }
    dragPoint = *p;
    draggedID = id;
    int direction = 0;
    // For a bar from 0 to 800, the left zone ends at 40 and the right one begins past 726 (800 -
    // 40 - 34).
    if (p->x() < barFrame.left() + edgeZone)
        direction = -1;
    else if (p->x() > barFrame.right() - edgeZone - newTabButton)
        direction = 1;
    drop = targetFor(id, p->x());
    return direction;
}

std::optional<QUuid> TabStripDrag::scrollTarget(int direction, const QUuid& dragged) const
{
    const QList<QUuid> rest = others(dragged);
    if (direction < 1) {
        // Walking backwards meets the nearest cut-off tab first; a tab without a frame counts as
        // infinitely far right and is passed over.
        for (auto it = rest.crbegin(); it != rest.crend(); ++it) {
            const auto frame = tabFrames.constFind(*it);
            const double left = frame == tabFrames.cend() ? std::numeric_limits<double>::infinity() : frame->left();
            if (left < barFrame.left() - 1)
                return *it;
        }
        return std::nullopt;
    }
    for (const QUuid& id : rest) {
        const auto frame = tabFrames.constFind(id);
        const double right = frame == tabFrames.cend() ? 0 : frame->right();
        if (right > barFrame.right() - newTabButton + 1)
            return id;
    }
    return std::nullopt;
}

void TabStripDrag::refreshDrop()
{
    if (edgeDirection == 0 || !dragPoint || !draggedID)
        return;
    drop = targetFor(*draggedID, dragPoint->x());
}

std::optional<int> TabStripDrag::dragEnded(const QUuid& id, const QPointF& p)
{
    drop.reset();
    if (detaches(p))
        return std::nullopt;
    return dropIndex(id, p.x());
}

} // namespace kol

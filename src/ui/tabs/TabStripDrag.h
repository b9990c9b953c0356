#pragma once
// Where tabs stand while one of them is dragged along the strip: the frames of the items, the
// drop target with its insertion mark, the detach band and the auto-scroll target. No widgets:
// the strip feeds it frames and pointer positions and acts on its answers.
//
// Points and frames are in the content coordinates of the strip's window (origin top left).

#include <QHash>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QUuid>
#include <limits>
#include <optional>

namespace kol {

enum class MarkEdge { leading, trailing };

struct TabDropTarget {
    QUuid dragged;
    int index = 0; // among the other tabs
    friend bool operator==(const TabDropTarget&, const TabDropTarget&) = default;
};

class TabStripDrag {
public:
    static constexpr double detachBand = 8;      // beyond this above or below the strip, a release tears off
    static constexpr double edgeZone = 40;       // width of the auto-scroll zones
    static constexpr double newTabButton = 34;   // the right zone starts this much further left
    static constexpr int stepIntervalMs = 120;   // auto-scroll step
    static constexpr int refreshDelayMs = 120;   // drop refresh after a step, once the tabs slid

    QList<QUuid> tabIDs;             // open tabs in strip order
    QHash<QUuid, QRectF> tabFrames;  // last reported frame of each item
    QRectF barFrame;
    // Content size of the key window; without one, only the band and the negative tests apply.
    QSizeF windowSize{std::numeric_limits<double>::max(), std::numeric_limits<double>::max()};

    std::optional<TabDropTarget> drop; // present only while a release would change the order
    int edgeDirection = 0;             // -1 towards the start, 1 towards the end, 0 still
    std::optional<QPointF> dragPoint;  // last position of the drag inside the strip zone
    std::optional<QUuid> draggedID;

    // The open tabs less the dragged one, in order.
    QList<QUuid> others(const QUuid& dragged) const;
    // On which side of this tab the insertion mark stands, if at all.
    std::optional<MarkEdge> mark(const QUuid& id) const;
    // Whether a release at p tears the tab off.
    bool detaches(const QPointF& p) const;
    // Insertion index among the other tabs; items without a frame are skipped.
    int dropIndex(const QUuid& dragged, double x) const;
    // A pointer movement: updates the drop target and returns the auto-scroll direction wanted
    // (0 in the detach zone, where the drop is cleared).
    int dragMoved(const QUuid& id, const std::optional<QPointF>& p);
    // The tab a scroll step brings into view: the nearest one cut off on the left (d < 1), or the
    // first one hidden under or behind the new-tab button.
    std::optional<QUuid> scrollTarget(int direction, const QUuid& dragged) const;
    // After a scroll step: the mark follows the tabs that slid under a pointer that did not move.
    void refreshDrop();
    // The release: clears the drop; the insertion index when the tab stays in the strip, none
    // when the release tears it off.
    std::optional<int> dragEnded(const QUuid& id, const QPointF& p);

private:
    std::optional<TabDropTarget> targetFor(const QUuid& id, double x) const;
};

} // namespace kol

#pragma once
// The bar above the tab content: the home tab, one item per open tab in order, and the button
// that opens a local terminal. While a tab is dragged it shows where the tab would land, scrolls
// when the pointer nears either end, and tells the item whether a release tears the tab off.

#include "model/KeyCombo.h"
#include "ui/tabs/TabHost.h"
#include "ui/tabs/TabStripDrag.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

class QScrollArea;
class QTimer;
class QToolButton;

namespace kol {

class HomeTabItem;
class TabItem;

class TabStrip : public QWidget {
    Q_OBJECT
public:
    static constexpr int barHeight = 32;

    explicit TabStrip(TabHost* host, QWidget* parent = nullptr);

    // The new-tab button's tooltip names the current shortcut of "Nouveau terminal local".
    void setNewTerminalShortcut(const std::optional<KeyCombo>& combo);

    TabItem* item(const QUuid& id) const;
    QList<TabItem*> items() const; // in strip order
    HomeTabItem* homeItem() const { return home_; }
    QToolButton* newTabButton() const { return newTab_; }
    QScrollArea* scrollArea() const { return scroll_; }
    const TabStripDrag& dragState() const { return drag_; }
    bool isAutoScrolling() const;
    int scrollSteps() const { return scrollSteps_; }

    // The strip's own operations, also reached through the hooks it hands to its items.
    bool detaches(const QPointF& windowPoint);
    void dragMoved(const QUuid& id, const std::optional<QPointF>& windowPoint);
    bool dragEnded(const QUuid& id, const QPointF& windowPoint);

protected:
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void rebuild();
    void updateSelection();
    void updateMarks();
    void measure();
    void setEdge(int direction, const QUuid& id);
    void scrollOneStep(int direction, const QUuid& id);
    void scrollTo(int value, int durationMs);
    QPointF windowPoint(const QPoint& local) const;

    QPointer<TabHost> host_;
    QScrollArea* scroll_ = nullptr;
    QWidget* row_ = nullptr;
    QWidget* marks_ = nullptr; // draws the insertion mark over the items
    HomeTabItem* home_ = nullptr;
    QToolButton* newTab_ = nullptr;
    QList<TabItem*> items_;
    TabStripDrag drag_;
    QTimer* edgeTimer_ = nullptr;
    QUuid edgeTab_;
    int scrollSteps_ = 0;
    std::optional<QUuid> pixmapDrag_;
};

} // namespace kol

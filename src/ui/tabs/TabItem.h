#pragma once
// One tab of the strip: its symbol, title and close button, a click that selects it (or brings
// its window forward when detached), a drag that the strip places and that may tear the tab off,
// and its context menu. The fixed home tab at the start of the strip is HomeTabItem.

#include "ui/tabs/TabDragGhost.h"
#include "ui/tabs/TabHost.h"
#include "ui/tabs/TabStripDrag.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QMenu;
class QToolButton;

namespace kol {

// The strip's three drag operations for one tab. Points are in the window's content coordinates.
struct TabDragHooks {
    std::function<bool(const QPointF&)> detaches;
    std::function<void(const std::optional<QPointF>&)> moved;
    std::function<bool(const QPointF&)> ended; // true: the strip kept the tab
};

// The outline of a tab: top corners rounded (6), bottom corners square.
QPainterPath tabShape(const QRectF& rect);

class TabItem : public QWidget {
    Q_OBJECT
public:
    static constexpr int itemHeight = 26;
    static constexpr int maxWidth = 240;
    static constexpr int dragThreshold = 8;
    // The detached window's top-left corner, from the pointer: 60 to the left and 14 up.
    static constexpr QPoint detachOffset{-60, -14};
    // Mime type of a tab dragged as a pixmap, where the application cannot place windows.
    static constexpr char mimeType[] = "application/x-kolvenmark-tab";

    TabItem(TabHost* host, const TabRow& row, TabDragHooks drag, QWidget* parent = nullptr);
    ~TabItem() override;

    void setRow(const TabRow& row, bool selected);
    // The tab is gone: the drag under way, if any, ends without effect and its picture goes.
    void retire();
    void setMark(std::optional<MarkEdge> mark);

    const QUuid& tabID() const { return row_.id; }
    const TabRow& row() const { return row_; }
    bool isSelected() const { return selected_; }
    bool isDragging() const { return dragging_; }
    bool isHovering() const { return hovering_; }
    std::optional<MarkEdge> mark() const { return mark_; }
    const TabDragGhost& ghost() const { return ghost_; }
    // The context menu as it stands, built afresh (the caller owns it).
    QMenu* makeMenu(QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void click();
    void beginDrag();
    void dragTo(const QPointF& windowPoint);
    void endDrag(const QPointF& windowPoint);
    void dragWithPixmap();
    void detachLater();
    void refresh();
    QPointF toWindow(const QPointF& globalPoint) const;

    QPointer<TabHost> host_;
    TabRow row_;
    TabDragHooks drag_;
    bool selected_ = false;
    bool hovering_ = false;
    bool dragging_ = false;
    std::optional<MarkEdge> mark_;
    std::optional<QPointF> pressGlobal_;
    TabDragGhost ghost_;

    QLabel* symbol_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* legacy_ = nullptr;
    QLabel* ended_ = nullptr;
    QLabel* modifiedDot_ = nullptr;
    QToolButton* close_ = nullptr;
};

class HomeTabItem : public QWidget {
    Q_OBJECT
public:
    explicit HomeTabItem(std::function<void()> action, QWidget* parent = nullptr);
    void setSelected(bool selected);
    bool isSelected() const { return selected_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::function<void()> action_;
    bool selected_ = false;
};

} // namespace kol

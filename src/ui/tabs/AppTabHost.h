#pragma once
// The tab views over the application state: the open tabs as rows, the user's actions as calls
// of the state, and the windows of detached tabs. The main window makes one and hands it to the
// strip, the mosaic view and the detached windows.

#include "app/Mosaic.h"
#include "ui/tabs/DetachedTabWindow.h"
#include "ui/tabs/TabHost.h"

#include <functional>

namespace kol {

class AppState;
class OpenTab;

class AppTabHost : public TabHost {
    Q_OBJECT
public:
    explicit AppTabHost(AppState& state, QObject* parent = nullptr);
    ~AppTabHost() override;

    DetachedTabWindows& windows() { return windows_; }
    // The view of a tab that is not a terminal (desktop, editor, external session), made by the
    // area that shows it; without one such a tab shows its title.
    std::function<QWidget*(OpenTab* tab, bool focusOnAttach, QWidget* parent)> contentView;

    // The panes of a mosaic as the mosaic view takes them: one row for columns, one row per tab
    // for rows, rows of two for a grid.
    static QList<QList<QUuid>> mosaicRows(const Mosaic& mosaic);
    static TabRow row(const OpenTab& tab, bool inMosaic);

    QList<TabRow> tabs() const override;
    std::optional<QUuid> selectedTabID() const override;
    void select(const std::optional<QUuid>& id) override;
    void openLocalTerminal() override;
    void moveTab(const QUuid& id, int index) override;
    void close(const QUuid& id) override;
    void detach(const QUuid& id) override;
    void reattach(const QUuid& id) override;
    void restart(const QUuid& id) override;
    void setAntiIdle(const QUuid& id, bool on) override;
    void addToMosaic(const QUuid& id) override;
    void removeFromMosaic(const QUuid& id) override;
    void duplicate(const QUuid& id) override;
    void setPendingDetachOrigin(const QUuid& id, const QPoint& screenPoint) override;
    std::optional<QPoint> takePendingDetachOrigin(const QUuid& id) override;
    QWidget* detachedWindow(const QUuid& id) const override;
    void setDetachedWindow(const QUuid& id, QWidget* window) override;
    TerminalController* terminal(const QUuid& id) const override;
    QWidget* makeContentView(const QUuid& id, bool focusOnAttach, QWidget* parent) override;

private:
    void watchTabs();

    AppState& state_;
    DetachedTabWindows windows_{this};
};

} // namespace kol

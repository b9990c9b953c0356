#pragma once
// A tab host over plain rows, standing in for the application state: it keeps the calls it got,
// applies them as the application does (select, move, detach, reattach, close), and gives
// terminal tabs a real controller running a small shell script.

#include "support/Wait.h"
#include "terminal/TerminalController.h"
#include "ui/tabs/DetachedTabWindow.h"
#include "ui/tabs/TabHost.h"

#include <QHash>
#include <QSet>
#include <QStringList>
#include <memory>

namespace kol::test {

class FakeTabHost : public TabHost {
    Q_OBJECT
public:
    FakeTabHost();
    ~FakeTabHost() override;

    QList<TabRow> rows;
    std::optional<QUuid> selected;
    QStringList calls;                 // "close 2", "reattach 3", … by tab number
    QSet<QUuid> refuseClose;           // tabs whose close the user cancels
    QHash<QUuid, QPoint> pendingOrigin;
    QHash<QUuid, QWidget*> windows;
    DetachedTabWindows detachedWindows{this};
    std::map<QUuid, std::unique_ptr<TerminalController>> terminals;

    // A terminal tab (with a running controller when `script` is given), appended.
    TabRow& addTerminal(const QString& title, const QString& script = QString());
    TabRow& addTab(const QString& title, TabContentKind kind);
    TabRow* row(const QUuid& id);
    const TabRow* row(const QUuid& id) const;
    QStringList order() const; // titles in strip order
    void changed() { Q_EMIT tabsChanged(); }

    QList<TabRow> tabs() const override { return rows; }
    std::optional<QUuid> selectedTabID() const override { return selected; }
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
    QWidget* detachedWindow(const QUuid& id) const override { return windows.value(id); }
    void setDetachedWindow(const QUuid& id, QWidget* window) override;
    TerminalController* terminal(const QUuid& id) const override;
    QWidget* makeContentView(const QUuid& id, bool focusOnAttach, QWidget* parent) override;

private:
    void log(const char* what, const QUuid& id);
    int nextNumber_ = 2;
};


} // namespace kol::test

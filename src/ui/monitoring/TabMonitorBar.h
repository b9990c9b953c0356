#pragma once
// The place under a terminal for its monitor bar: shows a bar while the tab has a server monitor
// and its session is live, and follows the tab as monitors come and go.

#include "app/TabParts.h"
#include "ui/monitoring/MonitorBar.h"

#include <QPointer>
#include <QWidget>

namespace kol {

class OpenTab;

class TabMonitorBar : public QWidget {
    Q_OBJECT
public:
    explicit TabMonitorBar(OpenTab& tab, QWidget* parent = nullptr);
    MonitorBar* bar() const { return bar_; }

private:
    void follow();

    OpenTab& tab_;
    QPointer<TabMonitor> shownFor_;
    QPointer<MonitorBar> bar_;
};

} // namespace kol

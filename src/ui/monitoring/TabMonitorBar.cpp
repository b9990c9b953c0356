/*
 * Keeps at most one MonitorBar in a column and lets follow() compare it with the tab's monitor at
 * each change. A hidden strip holds no bar.
 */
#include "ui/monitoring/TabMonitorBar.h"

#include "app/MonitoringServices.h"
#include "app/OpenTab.h"
#include "ui/monitoring/MonitorBar.h"

#include <QVBoxLayout>

namespace kol {

TabMonitorBar::TabMonitorBar(OpenTab& tab, QWidget* parent) : QWidget(parent), tab_(tab)
{
    setObjectName(QStringLiteral("tabMonitorBar"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    connect(&tab_, &OpenTab::changed, this, &TabMonitorBar::follow);
    follow();
}

void TabMonitorBar::follow()
{
    auto* monitor = qobject_cast<ServerTabMonitor*>(tab_.monitor());
    const bool show = monitor && !tab_.sessionEnded();
    // The same monitor keeps its bar across unrelated tab changes. Another one needs a new bar,
    // because MonitorBar is bound to its monitor by reference.
    if (monitor != shownFor_ || !show) {
        delete bar_;
        shownFor_ = nullptr;
    }
    if (show && !bar_) {
        bar_ = new MonitorBar(monitor->monitor(), this);
        layout()->addWidget(bar_);
        shownFor_ = monitor;
    }
    setVisible(show);
}

} // namespace kol

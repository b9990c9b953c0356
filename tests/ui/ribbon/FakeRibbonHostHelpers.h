/*
 * Lets ribbon tests run without the application: the queries return public fields that a test sets
 * freely, and the commands append a line of text to a list. The toggles also change their field
 * and then emit changed, so a listening ribbon reads the new value.
 */
#pragma once
// A ribbon host over plain values that keeps the calls it got.

#include "ui/ribbon/RibbonHost.h"

#include <QStringList>

namespace kol::test {

class FakeRibbonHost : public RibbonHost {
    Q_OBJECT
public:
    int tunnels = 0;
    bool mosaic = false;
    bool macros = false;
    bool multi = false;
    MonitoringAvailability monitor = MonitoringAvailability::noTab;
    QStringList pins;
    QStringList calls;

    // Writing a field directly emits nothing; a test calls this afterwards to make the ribbon read
    // it.
    void changedNow() { Q_EMIT changed(); }

    int runningTunnels() const override { return tunnels; }
    bool hasMosaic() const override { return mosaic; }
    bool macrosShown() const override { return macros; }
    bool multiExec() const override { return multi; }
    MonitoringAvailability monitoring() const override { return monitor; }
    QStringList pinnedTools() const override { return pins; }
    void newSession() override { calls << QStringLiteral("newSession"); }
    void toggleSplit() override
    {
        calls << QStringLiteral("toggleSplit");
        mosaic = !mosaic;
        Q_EMIT changed();
    }
    void toggleMacros() override
    {
        calls << QStringLiteral("toggleMacros");
        macros = !macros;
        Q_EMIT changed();
    }
    void setMultiExec(bool on) override
    {
        // Recorded and signalled even when the value stays the same.
        calls << (on ? QStringLiteral("multiExec on") : QStringLiteral("multiExec off"));
        multi = on;
        Q_EMIT changed();
    }
    void toggleMonitoring() override
    {
        calls << QStringLiteral("toggleMonitoring");
        // Only running turns into stopped; any other state, noTab included, becomes running.
        monitor = monitor == MonitoringAvailability::running ? MonitoringAvailability::stopped : MonitoringAvailability::running;
        Q_EMIT changed();
    }
    void openLocalTerminal() override { calls << QStringLiteral("openLocalTerminal"); }
    void runInTerminal(const QString& title, const QString& command) override
    {
        calls << QStringLiteral("run ") + title + QStringLiteral(": ") + command;
    }
    // Recorded by enum number, so expected texts depend on the order of RibbonSheet.
    void show(RibbonSheet sheet) override { calls << QStringLiteral("show %1").arg(int(sheet)); }
    // Leaves no entry in calls; tests look at pins instead.
    void setPinnedTools(const QStringList& ids) override
    {
        pins = ids;
        Q_EMIT changed();
    }
    void openSettings() override { calls << QStringLiteral("openSettings"); }
};

} // namespace kol::test

#pragma once
// The ribbon over the application state. What the state does not hold (the running tunnels, the
// settings window) comes through the two hooks the main window sets.

#include "ui/ribbon/RibbonHost.h"

#include <functional>

namespace kol {

class AppState;

class AppRibbonHost : public RibbonHost {
    Q_OBJECT
public:
    explicit AppRibbonHost(AppState& state, QObject* parent = nullptr);

    std::function<void()> showSettings;      // opens the settings window

    int runningTunnels() const override;
    bool hasMosaic() const override;
    bool macrosShown() const override;
    bool multiExec() const override;
    MonitoringAvailability monitoring() const override;
    QStringList pinnedTools() const override;
    void newSession() override;
    void toggleSplit() override;
    void toggleMacros() override;
    void setMultiExec(bool on) override;
    void toggleMonitoring() override;
    void openLocalTerminal() override;
    void runInTerminal(const QString& title, const QString& command) override;
    void show(RibbonSheet sheet) override;
    void setPinnedTools(const QStringList& ids) override;
    void openSettings() override;

private:
    void watchSelectedTab();

    AppState& state_;
};

} // namespace kol

#pragma once
// The application state as the hosted views see it: the tab strip, the mosaic and the detached
// windows (TabHost), the sessions sidebar (SessionsHost), the home page (HomeHost) and the ribbon
// (RibbonHost). Each adapter forwards the user's actions to the state and its changes to the view.

#include "ui/home/HomeHost.h"
#include "ui/ribbon/RibbonHost.h"
#include "ui/sessions/SessionsHost.h"
#include "ui/tabs/TabHost.h"

#include <QPointer>
#include <functional>

namespace kol {

class AppState;
class DetachedTabWindows;
class OpenTab;

class AppTabHost : public TabHost {
    Q_OBJECT
public:
    explicit AppTabHost(AppState& state, QObject* parent = nullptr);
    ~AppTabHost() override;

    // The view of a tab's content for a detached window or a pane.
    std::function<QWidget*(OpenTab& tab, bool focusOnAttach, QWidget* parent)> makeView;

    // The row a tab is drawn from.
    static TabRow row(const AppState& state, const OpenTab& tab);
    DetachedTabWindows& windows() const { return *windows_; }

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
    void followTabs();

    AppState& state_;
    DetachedTabWindows* windows_ = nullptr;
    QList<QMetaObject::Connection> watching_;
};

class AppSessionsHost : public SessionsHost {
    Q_OBJECT
public:
    // `present` shows a dialog through the window's presenter.
    AppSessionsHost(AppState& state, std::function<void(QDialog*)> present, QObject* parent = nullptr);

    void open(const Session& session) override;
    void edit(const Session& session) override;
    void newSession(SessionType type, const QString& folder) override;
    void exportSessions(const QList<Session>& sessions, const QString& suggestedName) override;
    QList<Session> sessionsInFolder(const QString& path) const override;
    void importMobaXterm() override;
    void importTermius() override;
    void importRDPFiles() override;
    void importArchive() override;
    void present(QDialog* dialog) override;

private:
    AppState& state_;
    std::function<void(QDialog*)> present_;
};

class AppHomeHost : public HomeHost {
    Q_OBJECT
public:
    explicit AppHomeHost(AppState& state, QObject* parent = nullptr);

    QList<Session> sessions() const override;
    QSet<QUuid> teamSessionIDs() const override;
    QStringList favoriteSessionIDs() const override;
    void setFavoriteSessionIDs(const QStringList& ids) override;
    LastMeasureStore* lastMeasures() const override;
    void openLocalTerminal() override;
    void newSession() override;
    void importMobaXterm() override;
    void importTermius() override;
    void importRDPFiles() override;
    void open(const Session& session) override;
    void edit(const Session& session) override;

private:
    AppState& state_;
};

class AppRibbonHost : public RibbonHost {
    Q_OBJECT
public:
    explicit AppRibbonHost(AppState& state, QObject* parent = nullptr);

    // The settings window, when there is one.
    std::function<void()> showSettings;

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
    AppState& state_;
};

} // namespace kol

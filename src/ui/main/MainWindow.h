#pragma once
// The main window: ribbon area, sidebar beside the tab column (tab strip, multi-execution banner,
// tab content), status bar. It hosts the alerts, sheets and overlays the application state asks
// for, one modal at a time, and runs the window's first appearance (agent probe, tab restore).

#include "app/AppState.h"
#include "ui/main/TabContent.h"

#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <memory>

class QMessageBox;
class QSplitter;
class QTabBar;

namespace kol {

class AgentStatus;
class AppMenus;
class AppState;
class DialogPrompts;
class Sidebar;
class StatusBar;

// The views other areas provide; each is optional (the window shows what exists).
struct MainViews : TabViews {
    std::function<QWidget*(AppState&, QWidget* parent)> ribbon;
    std::function<QWidget*(AppState&, QWidget* parent)> tabStrip;
    std::function<QWidget*(AppState&, QWidget* parent)> sessionsPanel;
    std::function<QWidget*(AppState&, QWidget* parent)> filesPanel;
    std::function<QWidget*(AppState&, QWidget* parent)> palette;
    // Sheets made for a request of the state; they are shown window-modal and their end clears it.
    std::function<QDialog*(AppState&, const EditorRequest&, QWidget* parent)> sessionEditor;
    std::function<QDialog*(AppState&, const HostKeyChangeRequest&, QWidget* parent)> hostKeySheet;
    std::function<QDialog*(AppState&, AppState::Sheet, QWidget* parent)> sheet;
};

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int sidebarMinimum = 230;
    static constexpr int sidebarIdeal = 290;
    static constexpr int sidebarMaximum = 420;
    static constexpr int tabColumnMinimum = 420;

    // `agent` may be given for tests (an agent probe of their own); the window makes one otherwise.
    MainWindow(AppState& state, MainViews views = {}, AgentStatus* agent = nullptr, QWidget* parent = nullptr);
    ~MainWindow() override;

    AppState& state() const { return state_; }
    AgentStatus& agent() const { return *agent_; }
    AppMenus* menus() const { return menus_; }
    DialogPrompts& prompts() const { return *prompts_; }
    QWidget* tabColumn() const { return tabColumn_; }
    Sidebar* sidebar() const { return sidebar_; }

    // Called once when the window first appears: probe, restore.
    std::function<void()> onFirstShow;

    // The question asked before quitting with editor files not saved (their names, in tab order).
    static Question unsavedQuestion(const QStringList& fileNames);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildTabStrip();
    void syncFallbackStrip();
    void presentNext();
    void showAlert();
    void watchTerminalShortcuts();
    void findInTerminal(const QUuid& tabID);

    AppState& state_;
    MainViews views_;
    std::unique_ptr<AgentStatus> ownAgent_;
    AgentStatus* agent_ = nullptr;
    std::unique_ptr<DialogPrompts> prompts_;
    AppMenus* menus_ = nullptr;
    QSplitter* split_ = nullptr;
    Sidebar* sidebar_ = nullptr;
    QWidget* tabColumn_ = nullptr;
    QTabBar* fallbackStrip_ = nullptr;
    QPointer<QWidget> palette_;
    QPointer<QDialog> presented_; // the one modal on show
    bool firstShown_ = false;
    bool closeAnswered_ = false;
    bool syncingStrip_ = false;
    QSet<QObject*> shortcutViews_;
};

} // namespace kol

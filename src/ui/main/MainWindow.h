#pragma once
// The main window: ribbon area, sidebar beside the tab column (tab strip, multi-execution banner,
// tab content), status bar. It hosts the alerts, sheets and overlays the application state asks
// for, one modal at a time, and runs the window's first appearance (agent probe, tab restore).

#include "app/AppState.h"
#include "ui/main/TabContent.h"
#include "ui/onboarding/SplashView.h"
#include "ui/settings/SettingsWindow.h"

#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

class QMessageBox;
class QSplitter;

namespace kol {

class AgentStatus;
class AppHomeHost;
class AppKeyManagerHost;
class SSHKeyStore;
class AppMenus;
class AppPaletteHost;
class AppRibbonHost;
class RDPPrompts;
class AppSessionsHost;
class AppTabHost;
class CredentialAccess;
class SessionBackupPrompt;
class AppState;
class DialogPrompts;
class Sidebar;
class StatusBar;

// Views of areas that are not built in yet; each is optional (the window says what is missing).
struct MainViews : TabViews {
    std::function<QWidget*(AppState&, QWidget* parent)> filesPanel;
    // Sheets of the state's flags other than the credentials window.
    std::function<QDialog*(AppState&, AppState::Sheet, QWidget* parent)> sheet;
    // Pages of the settings window that other areas provide (the editor page when not given).
    SettingsPageFactories settingsPages;
    // The manual update check of the Help menu and the palette (it tells its own outcome).
    std::function<void()> checkForUpdates;
};

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int sidebarMinimum = 230;
    static constexpr int sidebarIdeal = 290;
    static constexpr int sidebarMaximum = 420;
    static constexpr int tabColumnMinimum = 420;

    // What plays as the window first appears: the application shows the launch splash and then,
    // on a first run, the welcome; windows made by tests start straight on their content.
    enum class Intro { none, splashAndWelcome };
    // `agent` may be given for tests (an agent probe of their own); the window makes one otherwise.
    MainWindow(AppState& state, MainViews views = {}, AgentStatus* agent = nullptr, QWidget* parent = nullptr,
               Intro intro = Intro::none);
    ~MainWindow() override;

    AppState& state() const { return state_; }
    AgentStatus& agent() const { return *agent_; }
    AppMenus* menus() const { return menus_; }
    DialogPrompts& prompts() const { return *prompts_; }
    QWidget* tabColumn() const { return tabColumn_; }
    Sidebar* sidebar() const { return sidebar_; }
    AppTabHost* tabHost() const { return tabHost_; }
    // The settings window once it was asked for (made once, kept while the main window lives).
    SettingsWindow* settingsWindow() const { return settingsWindow_; }
    // The command palette while it is shown.
    QWidget* commandPalette() const { return palette_; }
    // The launch splash while it plays.
    SplashView* splash() const { return splash_; }
    // The one modal presenter: a dialog of another view waits while another modal is up.
    void present(QDialog* dialog);
    // The mosaic as rows of panes: side by side, one under the other, or rows of two.
    static QList<QList<QUuid>> mosaicRows(const std::optional<Mosaic>& mosaic);

    // Called once when the window first appears: probe, restore.
    std::function<void()> onFirstShow;
    // The window was asked to close and stays: "Annuler" at the unsaved files, or a file that
    // could not be saved.
    std::function<void()> onCloseCancelled;
    // Runs `action` once the launch's splash has played and the welcome, when offered, has closed;
    // at once when neither is to come.
    void afterIntro(std::function<void()> action);

    // The question asked before quitting with editor files not saved (their names, in tab order).
    static Question unsavedQuestion(const QStringList& fileNames);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // The ribbon, the sidebar, the tabs and the status bar (and the team's sheets).
    void buildContent();
    // What the first show starts, once the content is there.
    void firstShow();
    void presentNext();
    void welcomeAsked();
    void runAfterIntro();
    void openPresented(QDialog* dialog, std::function<void()> finished);
    QDialog* makeSessionEditor(const EditorRequest& request);
    void showAlert();
    void watchTerminalShortcuts();
    void findInTerminal(const QUuid& tabID);
    void showSettingsWindow();

    AppState& state_;
    MainViews views_;
    bool welcomeAsked_ = false;
    std::vector<std::function<void()>> afterIntro_;
    std::unique_ptr<AgentStatus> ownAgent_;
    AgentStatus* agent_ = nullptr;
    std::unique_ptr<DialogPrompts> prompts_;
    std::unique_ptr<LoginDialogs> loginDialogs_;
    std::shared_ptr<RDPPrompts> rdpPrompts_;
    AppMenus* menus_ = nullptr;
    QSplitter* split_ = nullptr;
    Sidebar* sidebar_ = nullptr;
    QWidget* tabColumn_ = nullptr;
    AppTabHost* tabHost_ = nullptr;
    AppSessionsHost* sessionsHost_ = nullptr;
    AppHomeHost* homeHost_ = nullptr;
    AppRibbonHost* ribbonHost_ = nullptr;
    AppPaletteHost* paletteHost_ = nullptr;
    std::unique_ptr<CredentialAccess> credentialAccess_;
    std::unique_ptr<AppKeyManagerHost> keyHost_;
    SessionBackupPrompt* backupPrompt_ = nullptr;
    QPointer<QWidget> palette_;
    QPointer<SettingsWindow> settingsWindow_;
    QPointer<QDialog> presented_; // the one modal on show
    QList<QPointer<QDialog>> waiting_; // dialogs of other views, shown in turn
    bool firstShown_ = false;
    bool contentBuilt_ = false;
    Intro intro_ = Intro::none;
    QPointer<SplashView> splash_;
    bool closeAnswered_ = false;
    QSet<QObject*> shortcutViews_;
};

} // namespace kol

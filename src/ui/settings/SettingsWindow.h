#pragma once
// The settings window "Réglages": seven tabs in the router's order, the shown one bound both ways
// to the router, the content kept at 660 × 640 whichever tab shows. It builds the general,
// terminal, SSH and shortcut pages itself; the editor, credits and synchronisation pages come
// from the factories the main window gives, and a tab without one says it is not there yet.
// Each showing of the window probes its agent again, so the SSH page is never older than that.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

class QTabWidget;

namespace kol {

class AgentStatus;
class AppSettings;
class CommandHistory;
class SettingsRouter;

// The pages other parts of the application provide, one per tab number.
struct SettingsPageFactories {
    using Factory = std::function<QWidget*(QWidget* parent)>;
    Factory editor;  // tab 2
    Factory credits; // tab 5
    Factory sync;    // tab 6
};

class SettingsWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int contentWidth = 660;
    static constexpr int contentHeight = 640;

    // `agent` may be given (tests probe an agent of their own); the window makes one otherwise.
    SettingsWindow(AppSettings& settings, CommandHistory& history, SettingsRouter& router,
                   SettingsPageFactories pages = {}, AgentStatus* agent = nullptr, QWidget* parent = nullptr);
    ~SettingsWindow() override;

    QTabWidget* tabs() const { return tabs_; }
    AgentStatus& agent() const { return *agent_; }
    // The page of a tab number.
    QWidget* page(int number) const;
    // The tab labels from left to right.
    QStringList tabLabels() const;
    // Shows the window, or brings it forward when it is open.
    void present();

    static QString unavailableText();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* makePage(int number);
    void showTab(int number);

    AppSettings& settings_;
    CommandHistory& history_;
    SettingsRouter& router_;
    bool placed_ = false; // put on the screen of its parent before its first showing
    SettingsPageFactories factories_;
    std::unique_ptr<AgentStatus> ownAgent_;
    AgentStatus* agent_ = nullptr;
    QTabWidget* tabs_ = nullptr;
};

} // namespace kol

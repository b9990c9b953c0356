#pragma once
// The left column of the main window: the saved sessions, the macros or the selected tab's remote
// files, with a switch between sessions and files while the selected tab has files to show.

#include "app/AppState.h"

#include <QPointer>
#include <QWidget>
#include <functional>

class QButtonGroup;
class QStackedWidget;
class QToolButton;

namespace kol {

class AppMacrosHost;

class Sidebar : public QWidget {
    Q_OBJECT
public:
    // `sessionsPanel` and `filesPanel` are the views of their areas; without a files panel the
    // selected tab's side browser is shown.
    Sidebar(AppState& state, std::function<QWidget*(AppState&, QWidget*)> sessionsPanel,
            std::function<QWidget*(AppState&, QWidget*)> filesPanel, QWidget* parent = nullptr);

    // The tab has a browser for the sidebar, and it is no terminal whose process has ended.
    static bool hasSidebarFiles(const OpenTab* tab);
    // The mode shown: files falls back to sessions while the selected tab has none.
    static SidebarMode effectiveMode(const AppState& state);

private:
    void watchSelection();
    void refresh();

    AppState& state_;
    AppMacrosHost* macrosHost_ = nullptr;
    QWidget* switch_ = nullptr;
    QToolButton* sessionsButton_ = nullptr;
    QToolButton* filesButton_ = nullptr;
    QStackedWidget* panels_ = nullptr;
    QWidget* sessions_ = nullptr;
    QWidget* macros_ = nullptr;
    QWidget* files_ = nullptr;
    QPointer<OpenTab> watched_;
    QList<QMetaObject::Connection> watching_;
};

} // namespace kol

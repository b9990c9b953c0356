#pragma once
// The sidebar's file panel reads the application state's selected tab through this; and what
// every browser pane of the application asks of it.

#include "ui/files/SFTPPanel.h"

#include <QList>
#include <QPointer>

namespace kol {

class AppState;
class OpenTab;

// The application's text prompt and its program picker.
SFTPPaneHooks appPaneHooks(const AppState& state);

class AppSidebarBrowsers : public SidebarBrowserSource {
    Q_OBJECT
public:
    explicit AppSidebarBrowsers(AppState& state, QObject* parent = nullptr);

    std::optional<QUuid> selectedTab() const override;
    SFTPBrowserModel* sidebarModel() const override;
    void showSessions() override;

private:
    void watchSelection();

    AppState& state_;
    QPointer<OpenTab> watched_;
    QMetaObject::Connection watching_;
};

} // namespace kol

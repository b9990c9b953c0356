#pragma once
// The sidebar's file panel reads the application state's selected tab through this.

#include "ui/files/SFTPPanel.h"

#include <QList>
#include <QPointer>

namespace kol {

class AppState;
class OpenTab;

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

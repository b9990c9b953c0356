#pragma once
// The sidebar's file mode: the browser pane of the selected tab's side browser, rebuilt for each
// tab, or a placeholder that leads back to the sessions.

#include "ui/files/SFTPBrowserView.h"

#include <QObject>
#include <QPointer>
#include <QUuid>
#include <optional>

namespace kol {

class SFTPBrowserModel;

// Where the panel reads the selected tab and its side browser.
class SidebarBrowserSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // The selected tab, none without one.
    virtual std::optional<QUuid> selectedTab() const = 0;
    // The selected tab's side browser, none when it has none (FTP and S3 tabs show theirs as
    // their content).
    virtual SFTPBrowserModel* sidebarModel() const = 0;
    // Switches the sidebar to the sessions list.
    virtual void showSessions() = 0;

Q_SIGNALS:
    // The selection, or what the selected tab holds, changed.
    void changed();
};

class SFTPPanel : public QWidget {
    Q_OBJECT
public:
    SFTPPanel(SidebarBrowserSource& source, SFTPPaneHooks hooks, QWidget* parent = nullptr);

    // The pane shown, none while the placeholder is.
    SFTPBrowserView* pane() const { return pane_; }
    QWidget* placeholder() const { return placeholder_; }

private:
    void refresh();

    SidebarBrowserSource& source_;
    SFTPPaneHooks hooks_;
    QWidget* placeholder_ = nullptr;
    QPointer<SFTPBrowserView> pane_;
    std::optional<QUuid> shownTab_;
    QPointer<SFTPBrowserModel> shownModel_;
};

} // namespace kol

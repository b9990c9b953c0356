#pragma once
// A tab taken out of the main window into a window of its own: a thin header with the tab's
// symbol and title, "Session terminée" once its process ended, and "Rattacher"; below, the tab's
// own view. The tab stays open in the application the whole time; closing the window puts it
// back. DetachedTabWindows is the set of these windows, one per detached tab id.

#include "ui/tabs/TabHost.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;

namespace kol {

class DetachedTabWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize defaultSize{900, 560};
    static constexpr QSize minimumContent{480, 300};

    DetachedTabWindow(TabHost* host, const QUuid& tabID);
    ~DetachedTabWindow() override;

    // Where a window of `frame` size dropped with its corner at `drop` goes: as near the drop as
    // keeps it inside `available` (a screen's free area), its top-left corner first when it is
    // larger than the area.
    static QPoint keptOnScreen(const QPoint& drop, const QSize& frame, const QRect& available);

    const QUuid& tabID() const { return tabID_; }
    bool isShowingFullScreen() const { return fullScreen_; }
    QWidget* header() const { return header_; }
    QWidget* content() const { return content_; }
    // Closes the window without putting the tab back. Any close by the program (the application
    // closing the tab closes its window) does the same; only the user's close puts the tab back.
    void closeWithTab();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void dismiss();

    QPointer<TabHost> host_;
    QUuid tabID_;
    QWidget* header_ = nullptr;
    QLabel* symbol_ = nullptr;
    QLabel* title_ = nullptr;
    QWidget* ended_ = nullptr;
    QPushButton* reattach_ = nullptr;
    QWidget* content_ = nullptr;
    bool fullScreen_ = false;
    bool recorded_ = false;
    bool putBack_ = true; // the user's close puts the tab back, unless it went or was put back already
};

class DetachedTabWindows : public QObject {
    Q_OBJECT
public:
    explicit DetachedTabWindows(TabHost* host, QObject* parent = nullptr);
    ~DetachedTabWindows() override;

    // Opens the window of a detached tab, or brings the one already open forward.
    DetachedTabWindow* open(const QUuid& tabID);
    DetachedTabWindow* window(const QUuid& tabID) const;
    // For closing a tab: its window goes without putting the tab back.
    void closeWithTab(const QUuid& tabID);

private:
    QPointer<TabHost> host_;
    QHash<QUuid, QPointer<DetachedTabWindow>> windows_;
};

} // namespace kol

#pragma once
// What an RDP tab shows: the remote desktop, over it a card that follows the connection (progress
// while connecting, the end of the session with its reason), and while connected a floating
// toolbar that fades 3 s after it appears and comes back when the pointer enters its area.

#include <QFrame>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QUuid>
#include <functional>
#include <optional>

class QGraphicsOpacityEffect;
class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace kol {

class AppState;
class Clock;
class HostedViewContainer;
class RDPController;

// The floating row of actions of a connected session.
class RDPToolbar : public QFrame {
    Q_OBJECT
public:
    RDPToolbar(RDPController& controller, QWidget* parent = nullptr);

    // Runs the tab view's full-screen action; the all-screens button's action and help.
    std::function<void()> fullScreen;
    std::function<int()> screenCount;  // default: the screens of the system
    std::function<bool()> allScreensShown;
    std::function<void()> presentAllScreens;
    std::function<void()> dismissAllScreens;

    // Redraws from the controller (desktop size, clipboard text, the all-screens situation).
    void refresh();
    static QString sizeText(QSize size);
    // The help of the all-screens button: shown windows, no layout, or a layout not shown.
    static QString allScreensHelp(bool shown, bool hasLayout);

private:
    void allScreens();

    RDPController& controller_;
    QLabel* name_;
    QToolButton* allScreens_;
    QLabel* size_;
    QFrame* clipboardDivider_;
    QLabel* clipboard_;
};

class RDPTabView : public QWidget {
    Q_OBJECT
public:
    RDPTabView(AppState& state, RDPController& controller, Clock* clock = nullptr, QWidget* parent = nullptr);

    static constexpr int toolbarHideMs = 3000;

    bool toolbarVisible() const { return toolbarVisible_; }
    RDPToolbar* toolbar() const { return toolbar_; }
    HostedViewContainer* desktop() const { return desktop_; }
    // Detaches a tab into its own window; default: the state's detach alone.
    std::function<void(const QUuid&)> detachTab;
    // The tab's own window goes full screen (the tab is detached first when it is in the main window).
    void toggleFullScreen();

    // The headline of the progress card, and whether the hint line shows.
    static QString progressHeadline(const std::optional<QString>& preparing, const QString& host);
    // Title and icon symbol of the card of an ended session.
    struct Ended {
        QString title;
        QString symbol;
        bool warning = false;
    };
    static Ended ended(bool closedByServer, bool hasMessage);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void stateChanged();
    void setToolbarVisible(bool visible);
    void scheduleToolbarHide();
    void checkToolbarHide();

    AppState& state_;
    RDPController& controller_;
    Clock& clock_;
    HostedViewContainer* desktop_;
    QFrame* progressCard_;
    QLabel* progressHeadline_;
    QLabel* progressHint_;
    QFrame* endedCard_;
    QLabel* endedIcon_;
    QLabel* endedTitle_;
    QLabel* endedMessage_;
    QWidget* toolbarArea_;
    RDPToolbar* toolbar_;
    QGraphicsOpacityEffect* toolbarOpacity_;
    bool toolbarVisible_ = true;
    bool openedFullScreen_ = false;
    bool wasConnected_ = false;
    QList<qint64> hideDeadlines_;
    QTimer hideTick_;
};

} // namespace kol

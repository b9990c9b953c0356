#pragma once
// The remote desktop of one session, and the user's mouse, wheel and keyboard sent to it. The
// picture is letterboxed (aspect kept, centred between black bars). The main view of a controller
// lives as long as the controller and moves between the tab area and a detached window inside a
// HostedViewContainer; it connects the session at its first usable size. A view with a region
// (all-screens mode) shows that part of the desktop and never connects or resizes the session.

#include <QImage>
#include <QPointer>
#include <QRect>
#include <QSet>
#include <QWidget>
#include <functional>
#include <optional>

#include "rdp/RDPViewGeometry.h"

namespace kol {

class HostedViewContainer;
class RDPController;

class RDPView : public QWidget {
    Q_OBJECT
public:
    RDPView(RDPController& controller, std::optional<QRect> region, QWidget* parent = nullptr);
    ~RDPView() override;

    // The controller's main view, made on first use; deleted with the controller.
    static RDPView* mainView(RDPController& controller);
    // A container showing the controller's main view; it takes the keyboard focus when adopted.
    static HostedViewContainer* host(RDPController& controller, QWidget* parent);

    // A picture of the whole remote desktop.
    void display(const QImage& frame);
    const QImage& shown() const { return frame_; }
    RDPController& controller() const { return controller_; }
    const std::optional<QRect>& region() const { return region_; }
    const QSet<quint32>& heldKeys() const { return held_; }

    // The session's option "Les raccourcis Ctrl vont à Windows": on, a Ctrl shortcut typed on the
    // desktop goes to the remote computer and the application's own are reached with Ctrl+Shift;
    // off, the application's Ctrl shortcuts act there as everywhere else.
    bool ctrlShortcutsGoToWindows() const;
    // Whether a Ctrl+Shift shortcut is kept for the application rather than sent (when the Ctrl
    // shortcuts go to Windows): the nine keys of the application's own Ctrl shortcuts (q h m w n t k , 1).
    static bool isReservedShortcut(int key, Qt::KeyboardModifiers modifiers);
    // Whether Ctrl+Alt+Meta+F, which leaves all-screens mode.
    static bool isAllScreensExit(int key, Qt::KeyboardModifiers modifiers);

    // Asked when all-screens mode is showing and its exit shortcut is typed; true when it left.
    std::function<bool()> leaveAllScreens;

Q_SIGNALS:
    // A reserved Ctrl+Shift shortcut was typed: the application's Ctrl shortcut it stands for.
    void shortcutRequested(const QKeySequence& sequence);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QRect source() const;
    QPoint remote(const QPointF& p) const;
    void sendKey(quint32 scancode, bool down);
    void releaseHeldKeys();
    void updateCursor();

    RDPController& controller_;
    const std::optional<QRect> region_;
    QImage frame_;
    QSet<quint32> held_;
    RDPWheel wheel_;
    bool started_ = false;
};

} // namespace kol

#pragma once
// All-screens mode of one session: a frameless full-screen window on each screen, each showing
// the part of the remote desktop that belongs to that screen. Shown when a session connected with
// a screen layout, left with its exit button, Ctrl+Alt+Méta+F or when the session ends; leaving
// keeps the session and its multi-screen desktop, which the tab then shows letterboxed.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUuid>
#include <functional>

class QScreen;
class QWidget;

namespace kol {

class RDPController;
class RDPView;

class RDPAllScreens : public QObject {
    Q_OBJECT
public:
    explicit RDPAllScreens(RDPController& controller);
    ~RDPAllScreens() override;

    // The controller's mode, made on first use; it follows the controller's state from then on.
    static RDPAllScreens& of(RDPController& controller);

    // The screens in the layout's order (the primary first); tests give their own list.
    std::function<QList<QScreen*>()> screens;

    bool isShown() const { return !windows_.isEmpty(); }
    const QList<QPointer<QWidget>>& windows() const { return windows_; }
    QList<RDPView*> views() const;

    void present();
    void dismiss();
    // Ctrl+Alt+Méta+F in a view of the session: dismisses the windows when shown; false when
    // there was nothing to leave, and the keys then go to the remote desktop.
    bool leave();

    static constexpr const char* exitText = "Quitter le mode tous les écrans";

Q_SIGNALS:
    void shownChanged();

private:
    void followState();

    QPointer<RDPController> controller_;
    QList<QPointer<QWidget>> windows_;
    QList<QUuid> sinks_;
};

} // namespace kol

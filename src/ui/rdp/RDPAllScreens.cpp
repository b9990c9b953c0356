/*
 * Shows a remote session across all screens, with one full-screen window per screen, and takes
 * those windows down again. The controller's state drives it: a connection that has a screen
 * layout opens the windows, and any state other than connected closes them. Each window's view
 * gets its frames through a sink registered in the controller. The windows and sinks are created
 * together in present() and removed together in dismiss().
 */
#include "ui/rdp/RDPAllScreens.h"

#include "rdp/RDPController.h"
#include "rdp/RDPViewGeometry.h"
#include "ui/rdp/RDPView.h"

#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QHash>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

namespace kol {

namespace {

// The primary screen comes first, because the first window gets the exit button and the keyboard
// focus. The others keep the order Qt gives.
QList<QScreen*> layoutOrder()
{
    QList<QScreen*> list = QGuiApplication::screens();
    QScreen* primary = QGuiApplication::primaryScreen();
    if (primary && list.removeOne(primary))
        list.prepend(primary);
    return list;
}

// One entry per controller, created on first use. The guarded pointer reads as null once its
// object is gone.
QHash<RDPController*, QPointer<RDPAllScreens>>& modes()
{
    static QHash<RDPController*, QPointer<RDPAllScreens>> all;
    return all;
}

} // namespace

// The controller is the parent, so this object is deleted with it at the latest.
RDPAllScreens::RDPAllScreens(RDPController& controller) : QObject(&controller), controller_(&controller)
{
    screens = layoutOrder;
    connect(&controller, &RDPController::stateChanged, this, &RDPAllScreens::followState);
}

RDPAllScreens::~RDPAllScreens()
{
    // The windows have no parent widget, so nothing else would take them down.
    dismiss();
}

RDPAllScreens& RDPAllScreens::of(RDPController& controller)
{
    // Looking up an unknown controller inserts a null entry, which the next lines fill.
    QPointer<RDPAllScreens>& mode = modes()[&controller];
    if (!mode) {
        mode = new RDPAllScreens(controller);
        RDPController* key = &controller;
        // The pointer serves as a key only and is not followed, since the controller is already
        // being destroyed at this point.
        connect(&controller, &QObject::destroyed, [key] { modes().remove(key); });
    }
    return *mode;
}

void RDPAllScreens::followState()
{
    if (!controller_)
        return;
    // Repeated signals while connected do no harm, as present() returns when windows are already
    // up. Connected without a screen layout changes nothing.
    if (controller_->state().kind == RDPController::State::Kind::connected) {
        if (controller_->screenLayout())
            present();
    } else {
        dismiss();
    }
}

QList<RDPView*> RDPAllScreens::views() const
{
    QList<RDPView*> list;
    for (const QPointer<QWidget>& window : windows_)
        if (window)
            if (auto* view = window->findChild<RDPView*>())
                list.append(view);
    return list;
}

void RDPAllScreens::present()
{
    if (!windows_.isEmpty() || !controller_ || !controller_->screenLayout())
        return;
    const RDPScreenLayout& layout = *controller_->screenLayout();
    const QList<QScreen*> displays = screens ? screens() : layoutOrder();
    // The layout was made from the screens of that moment: a screen added or removed since
    // leaves the session in its tab.
    if (displays.size() != layout.screens.size())
        return;
    QList<QRect> frames;
    for (const RDPScreenLayout::Screen& screen : layout.screens)
        frames.append(screen.frame.toRect());
    const QList<QRect> regions = RDPViewGeometry::allScreensRegions(frames);

    // Displays, layout screens and regions are matched by index, which is why their counts and
    // order must agree.
    for (qsizetype i = 0; i < displays.size(); ++i) {
        auto* window = new QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        window->setObjectName(QStringLiteral("rdpAllScreensWindow"));
        // Closing a window only hides it; deletion is left to dismiss(), which also removes the
        // sinks.
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        QPalette black = window->palette();
        black.setColor(QPalette::Window, Qt::black);
        window->setPalette(black);
        window->setAutoFillBackground(true);
        auto* layoutBox = new QVBoxLayout(window);
        layoutBox->setContentsMargins(0, 0, 0, 0);
        auto* view = new RDPView(*controller_, regions[i], window);
        layoutBox->addWidget(view);
        QPointer<RDPAllScreens> self(this);
        view->leaveAllScreens = [self] { return self && self->leave(); };
        if (i == 0) {
            auto* exit = new QPushButton(tr(exitText), view);
            exit->setObjectName(QStringLiteral("rdpAllScreensExit"));
            exit->setToolTip(tr("Ctrl+Alt+Méta+F"));
            // A click on the button must not take the keyboard focus away from the session's view.
            exit->setFocusPolicy(Qt::NoFocus);
            auto* dim = new QGraphicsOpacityEffect(exit);
            dim->setOpacity(0.75);
            exit->setGraphicsEffect(dim);
            connect(exit, &QPushButton::clicked, this, [self] {
                if (self)
                    self->dismiss();
            });
            auto* viewLayout = new QVBoxLayout(view);
            viewLayout->setContentsMargins(0, 10, 0, 0);
            viewLayout->addWidget(exit, 0, Qt::AlignTop | Qt::AlignHCenter);
        }
        const QUuid sink = QUuid::createUuid();
        QPointer<RDPView> weak(view);
        // The sink stays in the controller until dismiss() removes it by this id, so it checks
        // that its view still exists.
        controller_->frameSinks.insert(sink, [weak](const QImage& frame) {
            if (weak)
                weak->display(frame);
        });
        sinks_.append(sink);
        // Screen and geometry are set before showing, so that the window goes full screen on its
        // own display.
        window->setScreen(displays[i]);
        window->setGeometry(displays[i]->geometry());
        window->showFullScreen();
        window->raise();
        windows_.append(window);
    }
    if (QWidget* first = windows_.first()) {
        first->activateWindow();
        if (auto* view = first->findChild<RDPView*>())
            view->setFocus(Qt::OtherFocusReason);
    }
    // Requested after the loop, when the sinks of all the windows are registered.
    controller_->refreshFrame();
    Q_EMIT shownChanged();
}

void RDPAllScreens::dismiss()
{
    if (windows_.isEmpty())
        return;
    // The sinks live in the controller, so without it there is nothing to remove.
    if (controller_)
        for (const QUuid& sink : std::as_const(sinks_))
            controller_->frameSinks.remove(sink);
    sinks_.clear();
    // The list is emptied before any window is hidden, so a call coming back into dismiss()
    // meanwhile returns at once.
    const QList<QPointer<QWidget>> windows = std::exchange(windows_, {});
    for (const QPointer<QWidget>& window : windows)
        if (window) {
            window->hide();
            // Deleted later because the call may come from the exit button of one of these
            // windows, whose click is still being handled.
            window->deleteLater();
        }
    Q_EMIT shownChanged();
}

// The result tells the view whether there was anything to leave.
bool RDPAllScreens::leave()
{
    if (!isShown())
        return false;
    dismiss();
    return true;
}

} // namespace kol

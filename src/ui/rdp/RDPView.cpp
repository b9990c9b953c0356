#include "ui/rdp/RDPView.h"

#include "rdp/RDPController.h"
#include "rdp/RDPKeyMap.h"
#include "ui/terminal/HostedViewContainer.h"

#include <QHash>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QWheelEvent>

namespace kol {

namespace {

QHash<RDPController*, QPointer<RDPView>>& mainViews()
{
    static QHash<RDPController*, QPointer<RDPView>> views;
    return views;
}

Qt::KeyboardModifiers chord(Qt::KeyboardModifiers modifiers)
{
    return modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
}

// The application's Ctrl shortcut that a reserved key stands for; 0 for any other key. Shift
// changes what some keys report ("1" is "!" on a US keyboard, "," is "<" or "?"), so both are known.
int reservedBase(int key)
{
    switch (key) {
    case Qt::Key_Q: case Qt::Key_H: case Qt::Key_M: case Qt::Key_W: case Qt::Key_N: case Qt::Key_T: case Qt::Key_K:
        return key;
    case Qt::Key_Comma: case Qt::Key_Less: case Qt::Key_Question:
        return Qt::Key_Comma;
    case Qt::Key_1: case Qt::Key_Exclam:
        return Qt::Key_1;
    default:
        return 0;
    }
}

} // namespace

RDPView::RDPView(RDPController& controller, std::optional<QRect> region, QWidget* parent)
    : QWidget(parent)
    , controller_(controller)
    , region_(std::move(region))
{
    setObjectName(QStringLiteral("rdpView"));
    setAccessibleName(tr("Bureau à distance"));
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_InputMethodEnabled, false); // scan codes, never composed text
    resize(960, 600);
    QObject::connect(&controller_, &RDPController::cursorChanged, this, &RDPView::updateCursor);
    updateCursor();
}

RDPView::~RDPView()
{
    if (!region_) {
        auto& views = mainViews();
        auto it = views.find(&controller_);
        if (it != views.end() && it.value() == this)
            views.erase(it);
    }
}

RDPView* RDPView::mainView(RDPController& controller)
{
    QPointer<RDPView>& view = mainViews()[&controller];
    if (!view) {
        view = new RDPView(controller, std::nullopt);
        QPointer<RDPView> weak = view;
        controller.onFrame = [weak](const QImage& frame) {
            if (weak)
                weak->display(frame);
        };
        QObject::connect(&controller, &QObject::destroyed, view, [weak] {
            if (weak)
                delete weak.data();
        });
    }
    return view;
}

HostedViewContainer* RDPView::host(RDPController& controller, QWidget* parent)
{
    auto* container = new HostedViewContainer(parent);
    container->setObjectName(QStringLiteral("rdpHost"));
    RDPController* c = &controller;
    QPointer<HostedViewContainer> weak(container);
    container->provider = [c]() -> QWidget* { return mainView(*c); };
    container->onAdopt = [weak, c] {
        QTimer::singleShot(0, weak, [weak, c] {
            if (weak && weak->hostedView() == mainView(*c))
                mainView(*c)->setFocus(Qt::OtherFocusReason);
        });
    };
    return container;
}

void RDPView::display(const QImage& frame)
{
    if (region_) {
        const QRect crop = region_->intersected(frame.rect());
        if (crop.isEmpty())
            return; // keep what is shown
    }
    frame_ = frame;
    update();
}

QRect RDPView::source() const
{
    if (region_)
        return *region_;
    return QRect(QPoint(0, 0), controller_.desktopSize());
}

QPoint RDPView::remote(const QPointF& p) const
{
    return RDPViewGeometry::remotePoint(p, QSizeF(size()), source());
}

void RDPView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (frame_.isNull())
        return;
    const QRect from = region_ ? region_->intersected(frame_.rect()) : frame_.rect();
    const QRectF to = RDPViewGeometry::imageRect(QSizeF(size()), QSizeF(from.size()));
    if (to.isEmpty())
        return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(to, frame_, QRectF(from));
}

void RDPView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (width() <= 100 || height() <= 100 || region_)
        return;
    // The tab may sit on a screen of another scale than the primary one.
    controller_.setViewScreen(screen());
    if (started_) {
        controller_.viewResized(QSizeF(size()));
        return;
    }
    started_ = true;
    // Held while a tunnel opens: the tunnel's end connects with this size.
    if (controller_.state().kind == RDPController::State::Kind::idle && !controller_.holdConnection)
        controller_.connect(QSizeF(size()));
    else
        controller_.viewResized(QSizeF(size()));
}

void RDPView::mousePressEvent(QMouseEvent* event)
{
    setFocus(Qt::MouseFocusReason);
    const QPoint at = remote(event->position());
    controller_.sendMouse(RDPViewGeometry::buttonFlags(event->button(), true), at.x(), at.y());
}

void RDPView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The second press of a double click is an ordinary press for the remote side.
    mousePressEvent(event);
}

void RDPView::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint at = remote(event->position());
    controller_.sendMouse(RDPViewGeometry::buttonFlags(event->button(), false), at.x(), at.y());
}

void RDPView::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint at = remote(event->position());
    controller_.sendMouse(RDPPointerFlag::move, at.x(), at.y());
}

void RDPView::wheelEvent(QWheelEvent* event)
{
    const QPoint at = remote(event->position());
    for (const uint16_t flags : wheel_.turn(event->angleDelta(), event->pixelDelta()))
        controller_.sendMouse(flags, at.x(), at.y());
    event->accept();
}

bool RDPView::isReservedShortcut(int key, Qt::KeyboardModifiers modifiers)
{
    return chord(modifiers) == (Qt::ControlModifier | Qt::ShiftModifier) && reservedBase(key) != 0;
}

bool RDPView::isAllScreensExit(int key, Qt::KeyboardModifiers modifiers)
{
    return chord(modifiers) == (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier) && key == Qt::Key_F;
}

bool RDPView::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // While connected every key goes to the remote computer, Ctrl+letter included when the
        // session sends its Ctrl shortcuts to Windows (the reserved Ctrl+Shift shortcuts are then
        // handed back on the press); without that option a key held with Ctrl is the
        // application's shortcut first, and reaches the remote computer only when none takes it.
        // Not connected, the keys of the tab's cards (Escape, Return) and the shortcuts act.
        if (controller_.state().kind == RDPController::State::Kind::connected) {
            if (!ctrlShortcutsGoToWindows() && (static_cast<QKeyEvent*>(event)->modifiers() & Qt::ControlModifier))
                break;
            event->accept();
            return true;
        }
        break;
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            keyPressEvent(key); // never a focus change: Tab belongs to the remote desktop
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QWidget::event(event);
}

bool RDPView::ctrlShortcutsGoToWindows() const
{
    return controller_.session().rdp.commandAsControl;
}

void RDPView::keyPressEvent(QKeyEvent* event)
{
    if (ctrlShortcutsGoToWindows() && isReservedShortcut(event->key(), event->modifiers())) {
        if (!event->isAutoRepeat())
            Q_EMIT shortcutRequested(QKeySequence(Qt::ControlModifier | Qt::Key(reservedBase(event->key()))));
        return;
    }
    if (isAllScreensExit(event->key(), event->modifiers()) && leaveAllScreens && leaveAllScreens())
        return;
    const std::optional<quint32> scancode = RDPKeyMap::scancodeForX11KeyCode(event->nativeScanCode());
    if (!scancode)
        return;
    held_.insert(*scancode);
    // An auto-repeated press is sent again: the remote side repeats as the key is held.
    sendKey(*scancode, true);
}

void RDPView::keyReleaseEvent(QKeyEvent* event)
{
    // The X server's auto-repeat sends a release before each repeated press: the key is still down.
    if (event->isAutoRepeat())
        return;
    const std::optional<quint32> scancode = RDPKeyMap::scancodeForX11KeyCode(event->nativeScanCode());
    if (!scancode || !held_.remove(*scancode))
        return; // never pressed here (a reserved shortcut, or pressed before the view had the focus)
    sendKey(*scancode, false);
}

void RDPView::sendKey(quint32 scancode, bool down) { controller_.sendKey(scancode, down); }

void RDPView::focusOutEvent(QFocusEvent* event)
{
    releaseHeldKeys();
    QWidget::focusOutEvent(event);
}

void RDPView::releaseHeldKeys()
{
    const QSet<quint32> held = std::exchange(held_, {});
    for (const quint32 scancode : held)
        sendKey(scancode, false);
}

void RDPView::updateCursor()
{
    if (controller_.cursorHidden())
        setCursor(Qt::BlankCursor);
    else if (controller_.cursor())
        setCursor(*controller_.cursor());
    else
        setCursor(Qt::ArrowCursor);
}

} // namespace kol

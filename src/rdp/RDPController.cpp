/*
 * Runs one remote desktop session: turns its settings into a native configuration, starts it
 * through the layer and passes state, frames and pointer on to the views. connect creates the
 * handle and keeps it in native_ with its callback box; handleState then starts the clipboard and
 * fetches a first frame, or drops the handle when the connection ends. Input, resizing and frame
 * copies need native_ to exist. State changes go through publish, which keeps the anti-idle timer
 * in step. The clipboard is stopped before native_ is released, because one of its callbacks hands
 * out that handle.
 */
#include "rdp/RDPController.h"

#include "credentials/SecretVault.h"
#include "model/Text.h"
#include "platform/Clock.h"
#include "rdp/RDPCallbackBridge.h"
#include "rdp/RDPKeyMap.h"
#include "rdp/RDPLayer.h"
#include "rdp/RDPPrompts.h"
#include "rdp/RDPViewGeometry.h"

#include <QGuiApplication>
#include <QScreen>
#include <QPixmap>
#include <algorithm>
#include <vector>

namespace kol {
namespace {

// A C string that lives as long as this value; empty text gives NULL.
class CText {
public:
    explicit CText(const QString& text) : bytes_(text.toUtf8()), empty_(text.isEmpty()) {}
    // A secret goes straight from its own buffer, without a QString copy that nothing would wipe.
    explicit CText(const SecretText& secret)
        : bytes_(secret.utf8().data(), qsizetype(secret.utf8().size())), empty_(secret.isEmpty())
    {
    }
    // Wipes the bytes whatever they hold. data() detaches first, so if another QByteArray shared
    // these bytes, only a fresh copy would be wiped: bytes_ must not be handed out, nor this
    // object copied.
    ~CText() { wipeBytes(bytes_.data(), size_t(bytes_.size())); }
    // constData of an empty QByteArray is not null, so emptiness is remembered separately.
    const char* get() const { return empty_ ? nullptr : bytes_.constData(); }

private:
    QByteArray bytes_;
    bool empty_;
};

// Spaces, tabs and the other Unicode spaces go; line breaks stay.
QString trimmedSpaces(const QString& text) { return Text::trimmedWhitespace(text); }

quint16 clampPort(qint64 port) { return quint16(std::clamp<qint64>(port, 0, 65535)); }

} // namespace

RDPController::RDPController(const Session& session, QObject* parent)
    : RDPController(session, Environment{}, parent)
{
}

// Members are initialised in the order of their declaration, and trust_ reads env_, so env_ must
// stay declared before it in the class. An environment without a layer gets the FreeRDP one.
RDPController::RDPController(const Session& session, Environment environment, QObject* parent)
    : QObject(parent)
    , session_(session)
    , env_(std::move(environment))
    , trust_(QStringLiteral("rdp-known-hosts.json"), env_.trustFolder)
{
    if (!env_.layer)
        env_.layer = RDPLayer::freeRDP();
    wantsAllScreens = session_.rdp.multiMonitor;
    host = session_.host;
    port = portRule(session_);
    antiIdle_ = session_.rdp.keepsActive();
    refreshAntiIdle();
}

RDPController::~RDPController()
{
    // The clipboard goes first, while nativeHandle() still has a session to give it.
    stopClipboard();
    native_.reset();
}

// A port below 1 counts as unset. Only 3389 is exchanged for 2179 when a Hyper-V machine is named,
// even if the session states 3389 itself; with 3390 it stays 3390.
int RDPController::portRule(const Session& session)
{
    const int base = session.port < 1 ? 3389 : int(std::min<qint64>(session.port, 65535));
    if (base == 3389 && !Text::trimmedWhitespace(session.rdp.hyperVMachineID).isEmpty())
        return 2179;
    return base;
}

// Passwords are looked up under this text, so a change of its form would leave the saved ones
// unfound. Case is folded: "Admin" on "SRV" at 3389 gives "admin@srv:3389".
QString RDPController::vaultAccount(const QString& username, const QString& host, int port)
{
    return username.toLower() + u'@' + host.toLower() + u':' + QString::number(port);
}

// The fixed word and the port 0 keep this entry apart from that of a session to the same machine:
// "Admin" on "GW" gives "admin@passerelle:gw:0".
QString RDPController::gatewayVaultAccount(const QString& username, const QString& gatewayHost)
{
    return username.toLower() + QStringLiteral("@passerelle:") + gatewayHost.toLower() + QStringLiteral(":0");
}

bool RDPController::isActiveOrStarting() const
{
    return state_.kind == State::Kind::connecting || state_.kind == State::Kind::connected;
}

KolvenmarkRDPSession* RDPController::nativeHandle() const { return native_ ? native_->session() : nullptr; }

// The server as the session names it, whatever `host` and `port` are set to. A tunnelled
// connection hands this to its callback box.
std::pair<QString, int> RDPController::trustTarget() const
{
    return {Text::trimmedSpacesAndTabs(session_.host), portRule(session_)};
}

// Only a scale of exactly 2 counts: 1.5 and 3 give 1, and so does the absence of a screen, where
// the scale stays 0. A scale function in the environment takes precedence over the screens.
int RDPController::pixelScale() const
{
    if (!session_.rdp.retina || session_.rdp.resolution.rawValue != QLatin1String("fitWindow"))
        return 1;
    double scale = 0;
    if (env_.screenScale)
        scale = env_.screenScale();
    else if (QScreen* screen = viewScreen_ ? viewScreen_.data() : QGuiApplication::primaryScreen())
        scale = screen->devicePixelRatio();
    return scale == 2.0 ? 2 : 1;
}

// An equal state is dropped without a signal. The timer is adjusted before the signal, so a
// listener finds it already in line with the new state.
void RDPController::publish(State state)
{
    if (state_ == state)
        return;
    state_ = std::move(state);
    refreshAntiIdle();
    Q_EMIT stateChanged();
}

// The preparation text is cleared first, so a listener of stateChanged does not see it beside the
// failure.
void RDPController::failPreparing(const QString& text)
{
    setPreparing(std::nullopt);
    publish(State::disconnected(text));
}

void RDPController::setClosedByServer(bool value)
{
    if (closedByServer_ == value)
        return;
    closedByServer_ = value;
    Q_EMIT closedByServerChanged();
}

void RDPController::setAntiIdle(bool on)
{
    if (antiIdle_ == on)
        return;
    antiIdle_ = on;
    refreshAntiIdle();
    Q_EMIT antiIdleChanged();
}

void RDPController::setPreparing(std::optional<QString> text)
{
    if (preparing_ == text)
        return;
    preparing_ = std::move(text);
    Q_EMIT preparingChanged();
}

void RDPController::setDesktopSize(QSize size)
{
    if (desktopSize_ == size)
        return;
    desktopSize_ = size;
    Q_EMIT desktopSizeChanged();
}

// A picture makes the pointer visible whatever `hidden` says; without one the old picture is
// forgotten and `hidden` is taken over. The signal goes out even for an unchanged pointer, as
// nothing is compared.
void RDPController::setPointer(const std::optional<QImage>& image, QPoint hotSpot, bool hidden)
{
    if (image) {
        cursorHidden_ = false;
        cursor_ = QCursor(QPixmap::fromImage(*image), hotSpot.x(), hotSpot.y());
    } else {
        cursorHidden_ = hidden;
        cursor_.reset();
    }
    Q_EMIT cursorChanged();
}

// Does nothing more than clear the closure flag while a connection is starting or running.
// Failures are not returned: they end in a disconnected state carrying the text to show.
void RDPController::connect(QSizeF viewSize)
{
    setClosedByServer(false);
    if (isActiveOrStarting())
        return;
    // Nothing to prepare on this system: OpenSSL finds its providers where the system put them.
    lastViewSize_ = viewSize;
    const RDPOptions& o = session_.rdp;

    screenLayout_.reset();
    if (wantsAllScreens)
        screenLayout_ = env_.screenLayout ? env_.screenLayout() : RDPScreenLayout::current();
    QSize size;
    std::vector<KolvenmarkRDPMonitor> monitors;
    // What counts is whether a layout was obtained, not whether one was wanted: without it the
    // connection falls back to a single desktop sized by connectionSize. viewResized later tests
    // the same member.
    if (screenLayout_) {
        const QRectF bounds = screenLayout_->bounds();
        size = QSize(int(bounds.width()), int(bounds.height()));
        monitors = screenLayout_->nativeMonitors();
    } else {
        size = connectionSize(o.resolution, viewSize, pixelScale());
    }
    if (o.entraID) {
        // Signing in with Entra ID needs FreeRDP 3, which this system does not have: refused
        // before the saved password is read or anything is built for the connection.
        publish(State::disconnected(tr("La connexion par Microsoft Entra ID n'est pas disponible dans cette version.")));
        return;
    }
    const QString drives = shareList(o.effectiveSharedFolders());

    const auto gateway = o.gatewayEndpoint();
    // This port goes into the vault account and differs from portRule's: a Hyper-V session on 3389
    // connects to 2179, while its password is looked up under 3389.
    const int sessionPort = session_.port < 1 ? 3389 : int(session_.port);
    auto box = std::make_shared<RDPCallbackBox>(
        this, session_.host, sessionPort, trust_, gateway ? gateway->first : QString(),
        tunnelled ? std::optional<std::pair<QString, int>>(trustTarget()) : std::nullopt, env_.prompts, env_.vault);

    SecretText password;
    // A preset password takes precedence and the vault is then not consulted. It is copied rather
    // than moved, so a reconnection finds it again. Without a user name there is no account to
    // look up.
    if (presetPassword)
        password = presetPassword->copy();
    else if (!session_.username.isEmpty()) {
        SecretVault& vault = env_.vault ? *env_.vault : SecretVault::shared();
        if (auto secret = vault.secret(VaultServices::rdp(), vaultAccount(session_.username, session_.host, sessionPort)))
            password = std::move(*secret);
    }
    const quint32 keyboard = o.keyboardLayout ? *o.keyboardLayout
                             : env_.keyboardLayout ? env_.keyboardLayout()
                                                   : RDPKeyMap::currentWindowsLayout();

    // The configuration below holds bare pointers into these values and into `monitors`. They must
    // stay in this scope until create and start have returned; a temporary CText in one of the
    // assignments would leave its pointer dangling.
    const CText cHost(host), cUser(session_.username), cDomain(o.domain);
    const CText cPassword(password);
    const CText cGatewayHost(gateway ? trimmedSpaces(gateway->first) : QString());
    const CText cGatewayUser(gateway ? trimmedSpaces(o.gatewayUser) : QString());
    const CText cGatewayDomain(gateway ? trimmedSpaces(o.gatewayDomain) : QString());
    const CText cShell(trimmedSpaces(o.startProgram)), cDirectory(trimmedSpaces(o.startDirectory));
    const CText cBalance(trimmedSpaces(o.loadBalanceInfo)), cHyperV(trimmedSpaces(o.hyperVMachineID));
    // Not trimmed: a folder whose name ends in a blank would otherwise be another folder.
    const CText cDrives(drives);

    KolvenmarkRDPConfig config{};
    // The one text that is passed as "" rather than NULL when it is empty.
    config.host = host.isEmpty() ? "" : cHost.get();
    config.port = clampPort(port);
    config.username = cUser.get();
    config.password = cPassword.get();
    config.domain = cDomain.get();
    config.width = quint32(size.width());
    config.height = quint32(size.height());
    config.admin_console = o.adminConsole;
    config.nla = o.useNLA;
    config.clipboard = o.redirectClipboard;
    config.keyboard_layout = keyboard;
    config.auto_reconnect = o.autoReconnect;
    config.legacy_rdp_security = o.allowLegacySecurity;
    config.restricted_admin = o.restrictedAdmin;
    // Without a gateway these fields keep the zeros and nulls of `config{}`.
    if (gateway) {
        config.gateway_host = cGatewayHost.get();
        config.gateway_port = clampPort(gateway->second);
        config.gateway_bypass_local = o.gatewayMode == RDPGatewayMode::exceptLocal;
        config.gateway_same_credentials = !o.gatewaySeparateCredentials;
        config.gateway_username = cGatewayUser.get();
        config.gateway_domain = cGatewayDomain.get();
    }
    config.alternate_shell = cShell.get();
    config.working_directory = cDirectory.get();
    config.load_balance_info = cBalance.get();
    config.hyperv_vm_id = cHyperV.get();
    config.audio_playback = o.audio == RDPAudio::local;
    config.remote_console_audio = o.audio == RDPAudio::remote;
    config.printers = o.redirectPrinters;
    config.smart_cards = o.redirectSmartCards;
    config.drives = cDrives.get();
    config.graphics_pipeline = o.smoothGraphics;
    config.monitor_count = int32_t(monitors.size());
    config.monitors = monitors.empty() ? nullptr : monitors.data();
    // Size and percentage must come from the same scale: at scale 2 a fitted view of 960 × 600
    // asks for 1920 × 1200 at 200 percent. A layout over several screens and a fixed resolution
    // stay at 100.
    config.scale_percent = screenLayout_ ? 100
                           : o.resolution.rawValue == QLatin1String("fitWindow") ? pixelScale() * 100
                                                                                 : 100;
    config.entra_id = o.entraID;

    const KolvenmarkRDPCallbacks callbacks = box->callbacks();
    KolvenmarkRDPSession* handle = env_.layer->create(config, callbacks);
    if (!handle) {
        publish(State::disconnected(env_.layer->unavailable().value_or(tr("Impossible d'initialiser FreeRDP."))));
        return;
    }
    // The callbacks lead back through the box, so RDPNative keeps it together with the handle. The
    // local `box` holds it as well until connect returns, even when start fails.
    native_ = std::make_unique<RDPNative>(env_.layer, handle, box);
    // The pictures of an earlier connection show another desktop.
    framePool_ = {};
    // Published before start, so that a state reported by the running connection comes after this
    // one instead of being overwritten by it.
    publish(State::connecting());
    setDesktopSize(size);
    if (env_.layer->start(handle) != 0) {
        native_.reset();
        publish(State::disconnected(tr("Impossible de démarrer la connexion.")));
    }
}

// Has to disconnect first, since connect ignores a call while a connection is active. The size is
// the last one given to connect or viewResized.
void RDPController::reconnect()
{
    disconnect();
    publish(State::idle());
    connect(lastViewSize_);
}

void RDPController::disconnect()
{
    stopClipboard();
    if (resizeTimer_)
        resizeTimer_->stop();
    native_.reset();
    // A state that is already disconnected is left alone, so the reason it carries stays on
    // display.
    if (state_.kind != State::Kind::disconnected)
        publish(State::disconnected());
}

void RDPController::dropNative() { native_.reset(); }

// Any state other than connecting and connected counts as the end. The handle is dropped last,
// once the reason has been published.
void RDPController::handleState(int state, quint32 code, const std::optional<QString>& name,
                                const std::optional<QString>& message)
{
    if (state == KOLVENMARK_RDP_CONNECTING) {
        publish(State::connecting());
        return;
    }
    if (state == KOLVENMARK_RDP_CONNECTED) {
        publish(State::connected());
        startClipboard();
        refreshFrame();
        return;
    }
    stopClipboard();
    // Read before publish replaces state_: friendlyError words the loss of a running session
    // differently from a server that never answered.
    const bool wasConnected = state_.kind == State::Kind::connected;
    if (const auto closure = serverClosure(name)) {
        setClosedByServer(true);
        publish(State::disconnected(*closure));
    } else {
        const auto gateway = session_.rdp.gatewayEndpoint();
        const std::optional<QString> gatewayText =
            gateway ? std::optional<QString>(gateway->first + u':' + QString::number(gateway->second)) : std::nullopt;
        publish(State::disconnected(friendlyError(code, name, message, host + u':' + QString::number(port), gatewayText,
                                                  portRule(session_), wasConnected)));
    }
    dropNative();
}

// Stops the current clipboard first, so a repeated connected report does not leave two. The
// callbacks hold a QPointer: called after the controller is gone, they give no handle and change
// nothing.
void RDPController::startClipboard()
{
    stopClipboard();
    if (!session_.rdp.redirectClipboard || !env_.makeClipboard)
        return;
    QPointer<RDPController> self(this);
    clipboard_ = env_.makeClipboard(
        [self]() -> KolvenmarkRDPSession* { return self ? self->nativeHandle() : nullptr; },
        [self](std::optional<QString> status) {
            if (!self || self->clipboardStatus_ == status)
                return;
            self->clipboardStatus_ = std::move(status);
            Q_EMIT self->clipboardStatusChanged();
        });
    if (clipboard_)
        clipboard_->start();
}

// The status is cleared after stop, so that one reported during the stop goes as well. With
// neither a clipboard nor a status this does nothing and sends no signal.
void RDPController::stopClipboard()
{
    if (clipboard_) {
        clipboard_->stop();
        clipboard_.reset();
    }
    if (clipboardStatus_) {
        clipboardStatus_.reset();
        Q_EMIT clipboardStatusChanged();
    }
}

void RDPController::refreshFrame()
{
    if (!native_)
        return;
    int width = 0, height = 0;
    // Without a buffer this call only asks for the size, and -1 is the answer expected here.
    if (env_.layer->copyFrame(native_->session(), nullptr, 0, &width, &height) != -1 || width <= 0 || height <= 0)
        return;
    const QRect whole(0, 0, width, height);
    // Taken before the copy: an area painted meanwhile is either in the copy already or reported
    // again afterwards, never lost.
    const QRegion changed = native_->box().takeChangedArea();
    // Each pooled picture lags behind by its own amount, so a change is added to every slot and
    // cleared only from the one brought up to date. If a picture is filled at refresh 1 and reused
    // at refresh 3, it still needs the areas of both 2 and 3. The area also survives an early
    // return below.
    if (!changed.isEmpty())
        for (PooledFrame& slot : framePool_)
            RDPCallbackBox::addChangedArea(slot.stale, changed.intersected(whole));
    // One image per refresh, shared by every sink; its rows are the layer's opaque BGRX words.
    // A picture of the same size that no view holds any more is brought up to date rather than a
    // fresh one filled: a 1920×1080 desktop would otherwise fault in and copy 8 MB at every refresh.
    PooledFrame* target = nullptr;
    for (PooledFrame& slot : framePool_) {
        // isDetached means that the pool holds the only reference. On a picture still held by a
        // view, bits() would first copy all of it.
        if (slot.picture.size() == whole.size() && slot.picture.isDetached()) {
            target = &slot;
            break;
        }
    }
    if (!target) {
        // Replacing the image only gives up the pool's reference: a view that still holds the old
        // picture keeps it intact. Slots are replaced in turn, and a new picture starts out stale
        // all over.
        target = &framePool_[size_t(nextPoolSlot_)];
        nextPoolSlot_ = (nextPoolSlot_ + 1) % int(framePool_.size());
        target->picture = QImage(width, height, QImage::Format_RGB32);
        target->stale = whole;
        if (target->picture.isNull() || target->picture.bytesPerLine() != qsizetype(width) * 4)
            return;
    }
    std::vector<KolvenmarkRDPRect> areas;
    areas.reserve(size_t(target->stale.rectCount()));
    for (const QRect& r : target->stale)
        areas.push_back({r.x(), r.y(), r.width(), r.height()});
    // Written while only the pool holds it, so nothing is copied; a new cache key tells views.
    int copiedWidth = width, copiedHeight = height;
    const int copied = env_.layer->copyFrameAreas(native_->session(), target->picture.bits(),
                                                  size_t(target->picture.sizeInBytes()), areas.data(),
                                                  int(areas.size()), &copiedWidth, &copiedHeight);
    if (copied != 1 || copiedWidth != width || copiedHeight != height) {
        target->stale = whole;  // whatever was written there is not this picture
        return;
    }
    target->stale = QRegion();
    const QImage image = target->picture;
    // The size goes out before the frame, so receivers of the picture find desktopSize_ matching
    // it, as does the clamping in sendMouse.
    if (desktopSize_ != QSize(width, height))
        setDesktopSize(QSize(width, height));
    if (onFrame)
        onFrame(image);
    for (const auto& sink : std::as_const(frameSinks))
        sink(image);
}

// The size is kept even when nothing is sent, for the next reconnect. Only a connected single
// desktop that fits the window follows its view.
void RDPController::viewResized(QSizeF size)
{
    lastViewSize_ = size;
    if (state_.kind != State::Kind::connected || session_.rdp.resolution.rawValue != QLatin1String("fitWindow")
        || screenLayout_ || !native_)
        return;
    if (!resizeTimer_) {
        resizeTimer_ = std::make_unique<QTimer>();
        resizeTimer_->setSingleShot(true);
        resizeTimer_->setInterval(resizeDelayMs);
    }
    // Each new size drops the earlier handler and restarts the delay, so dragging a window edge
    // ends in one request with the last size.
    resizeTimer_->disconnect();
    KolvenmarkRDPSession* target = native_->session();
    // The qualification is needed: this class has its own connect, which hides the one of QObject.
    QObject::connect(resizeTimer_.get(), &QTimer::timeout, this, [this, target, size] {
        // Only to the connection that existed when the size came.
        if (!native_ || native_->session() != target)
            return;
        const QSize wanted = connectionSize(RDPResolution{QStringLiteral("fitWindow")}, size, pixelScale());
        env_.layer->requestResize(target, quint32(wanted.width()), quint32(wanted.height()));
    });
    resizeTimer_->start();
}

bool RDPController::canSendInput() const { return native_ && state_.kind == State::Kind::connected; }

void RDPController::sendKey(quint32 scancode, bool down)
{
    if (!canSendInput())
        return;
    lastUserInputMs_ = Clock::shared().monotonicMs();
    env_.layer->sendKey(native_->session(), down, scancode);
}

void RDPController::sendMouse(quint16 flags, int x, int y)
{
    if (!canSendInput())
        return;
    lastUserInputMs_ = Clock::shared().monotonicMs();
    // On a desktop of 1920 × 1080, x = 2500 becomes 1919 and x = -5 becomes 0. The inner max keeps
    // the upper bound from being -1 while the size is still empty; std::clamp requires bounds in
    // order.
    const int cx = std::clamp(x, 0, std::max(desktopSize_.width() - 1, 0));
    const int cy = std::clamp(y, 0, std::max(desktopSize_.height() - 1, 0));
    lastPointer_ = QPoint(cx, cy);
    env_.layer->sendMouse(native_->session(), flags, quint16(cx), quint16(cy));
}

// Keys are released in the reverse order of their presses, so none stays held on the server. Going
// through sendKey, the sequence is dropped without a connection and counts as user input.
void RDPController::sendCtrlAltDelete()
{
    static const std::pair<quint32, bool> sequence[] = {{0x1D, true},  {0x38, true},  {0x153, true},
                                                        {0x153, false}, {0x38, false}, {0x1D, false}};
    for (const auto& [code, down] : sequence)
        sendKey(code, down);
}

// `force` skips the setting, the connected state and the recent-input test, but a native session
// is needed all the same. The result tells whether the moves were handed to the layer.
bool RDPController::nudgeRemote(bool force)
{
    if (!native_)
        return false;
    if (!force) {
        if (!antiIdle_ || state_.kind != State::Kind::connected)
            return false;
        if (lastUserInputMs_ && Clock::shared().monotonicMs() - *lastUserInputMs_ < idleBeforeNudgeMs)
            return false;
    }
    const int w = desktopSize_.width(), h = desktopSize_.height();
    // Starts from the last position sent, or from the centre (960, 540 on a 1920 × 1080 desktop).
    // Clamped again because the desktop may have shrunk since then.
    const int x0 = std::clamp(lastPointer_ ? lastPointer_->x() : w / 2, 0, std::max(w - 1, 0));
    const int y0 = std::clamp(lastPointer_ ? lastPointer_->y() : h / 2, 0, std::max(h - 1, 0));
    // One pixel to the right, or to the left at the right edge: with a width of 1920, 800 goes to
    // 801 and 1919 to 1918. On a desktop one pixel wide it stays at 0.
    const int x1 = x0 + 1 < w ? x0 + 1 : (x0 == 0 ? 0 : x0 - 1);
    // Sent to the layer directly: sendMouse would record user input and so hold back the following
    // nudges. The second move puts the pointer back where it was.
    env_.layer->sendMouse(native_->session(), RDPPointerFlag::move, quint16(x1), quint16(y0));
    env_.layer->sendMouse(native_->session(), RDPPointerFlag::move, quint16(x0), quint16(y0));
    return true;
}

// The timer exists only while anti-idle is on and the session is connected. One that already runs
// is kept, so repeated calls do not restart its interval.
void RDPController::refreshAntiIdle()
{
    if (antiIdle_ && state_.kind == State::Kind::connected) {
        if (antiIdleTimer_)
            return;
        antiIdleTimer_ = std::make_unique<QTimer>();
        antiIdleTimer_->setInterval(antiIdleIntervalMs);
        QObject::connect(antiIdleTimer_.get(), &QTimer::timeout, this, [this] { nudgeRemote(false); });
        antiIdleTimer_->start();
    } else {
        antiIdleTimer_.reset();
    }
}

} // namespace kol

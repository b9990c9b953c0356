/*
 * Carries C callbacks from the connection thread to the GUI thread and brings answers back. The
 * slots find their RDPCallbackBox through user_data; reports copy their arguments and travel
 * through post() or the frame timer, while the two questions hold the calling thread until a
 * prompt, the vault or the trust store answers. lock_ guards the active flag, the changed region
 * and the counters, and the stop source withdraws an open question. RDPNative's destructor
 * silences the box first, then destroys the session on a pool thread that keeps the box alive.
 */
#include "rdp/RDPCallbackBridge.h"

#include "credentials/SecretVault.h"
#include "model/SessionSafety.h"
#include "rdp/RDPController.h"
#include "rdp/RDPLayer.h"
#include "rdp/RDPPrompts.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <QTimer>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace kol {
namespace {

RDPCallbackBox* boxOf(void* userData) { return static_cast<RDPCallbackBox*>(userData); }

// Keeps a null pointer distinct from an empty string, and copies the text so that posted work does
// not depend on the caller's buffer.
std::optional<QString> optionalText(const char* text)
{
    return text ? std::optional<QString>(QString::fromUtf8(text)) : std::nullopt;
}

void replaceString(char** slot, const std::string& value)
{
    // The slot holds malloc'ed memory, hence free and strdup rather than delete and new; freeing a
    // null slot does nothing.
    free(*slot);
    *slot = strdup(value.c_str());
}

// Like replaceString, but the old password is overwritten before its memory goes back to the heap.
// The null check is needed here because strlen, unlike free, does not accept null.
void replacePassword(char** slot, const std::string& value)
{
    if (*slot) {
        wipeBytes(*slot, strlen(*slot));
        free(*slot);
    }
    *slot = strdup(value.c_str());
}

QThreadPool& teardownPool()
{
    // The pool is allocated once and not deleted: a QThreadPool destructor waits for its running
    // jobs, which would hold up process exit. Whoever wants to wait calls waitForTeardowns with a
    // time limit.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        // Up to four sessions are torn down at once and further jobs queue; a thread idle for five
        // seconds ends.
        p->setMaxThreadCount(4);
        p->setExpiryTimeout(5000);
        return p;
    }();
    return *pool;
}

// ---- the twelve slots --------------------------------------------------------------------------

void onFrame(void* userData, int32_t x, int32_t y, int32_t width, int32_t height)
{
    // No isActive() test here: frameUpdated makes it under the same lock that it needs for the
    // region anyway.
    if (userData)
        boxOf(userData)->frameUpdated(QRect(x, y, width, height));
}

void onState(void* userData, int32_t state, uint32_t code, const char* name, const char* text)
{
    if (!userData || !boxOf(userData)->isActive())
        return;
    boxOf(userData)->post([state, code, n = optionalText(name), t = optionalText(text)](RDPController& c) {
        c.handleState(state, code, n, t);
    });
}

void onDesktopSize(void* userData, int32_t width, int32_t height)
{
    if (!userData || !boxOf(userData)->isActive())
        return;
    // Marked before the work is posted, so the refresh that follows the size change finds the
    // whole picture to copy.
    boxOf(userData)->wholeFrameChanged();
    boxOf(userData)->post([width, height](RDPController& c) {
        c.setDesktopSize(QSize(width, height));
        c.refreshFrame();
    });
}

int32_t onAuthenticate(void* userData, int32_t reason, char** username, char** password, char** domain)
{
    return userData ? boxOf(userData)->authenticate(reason, username, password, domain) : 0;
}

int32_t onCertificate(void* userData, const char* host, uint16_t port, const char* commonName, const char* subject,
                      const char* issuer, const char* fingerprint, int32_t changed, const char* previous)
{
    return userData ? boxOf(userData)->certificate(host, port, commonName, subject, issuer, fingerprint, changed, previous)
                    : 0;
}

void onServerFormats(void* userData, int32_t count, const uint32_t* ids, const char* const* names)
{
    if (!userData || !ids || !boxOf(userData)->isActive())
        return;
    QList<quint32> idList;
    QList<std::optional<QString>> nameList;
    for (int32_t i = 0; i < count; ++i) {
        idList.append(ids[i]);
        // The name array as a whole may be null, and so may single names in it; both give an
        // unnamed format, and the two lists keep the same length.
        nameList.append(names ? optionalText(names[i]) : std::nullopt);
    }
    boxOf(userData)->post([idList, nameList](RDPController& c) {
        if (c.clipboard())
            c.clipboard()->serverCopied(idList, nameList);
    });
}

void onFormatData(void* userData, uint32_t, int32_t ok, const uint8_t* data, uint32_t length)
{
    if (!userData || !boxOf(userData)->isActive())
        return;
    std::optional<QByteArray> bytes;
    // The bytes are copied here because the work runs later on the GUI thread. A refusal and a
    // null pointer both arrive as nullopt.
    if (ok && data)
        bytes = QByteArray(reinterpret_cast<const char*>(data), qsizetype(length));
    boxOf(userData)->post([bytes](RDPController& c) {
        if (c.clipboard())
            c.clipboard()->finishData(bytes);
    });
}

void onFormatDataRequest(void* userData, uint32_t format)
{
    if (!userData || !boxOf(userData)->isActive())
        return;
    boxOf(userData)->post([format](RDPController& c) {
        if (c.clipboard())
            c.clipboard()->serverWantsData(format);
    });
}

void onFileRequest(void* userData, uint32_t stream, uint32_t index, uint32_t flags, uint64_t offset, uint32_t length)
{
    if (!userData || !boxOf(userData)->isActive())
        return;
    boxOf(userData)->post([=](RDPController& c) {
        if (c.clipboard())
            c.clipboard()->serverWantsFile(stream, index, flags, offset, length);
    });
}

void onFileResponse(void* userData, uint32_t stream, int32_t ok, const uint8_t* data, uint32_t length)
{
    if (!userData || !boxOf(userData)->isActive())
        return;
    std::optional<QByteArray> bytes;
    // Unlike onFormatData, a successful answer with null data becomes an empty array, so success
    // stays distinct from refusal, which is nullopt.
    if (ok)
        bytes = data ? QByteArray(reinterpret_cast<const char*>(data), qsizetype(length)) : QByteArray();
    boxOf(userData)->post([stream, bytes](RDPController& c) {
        if (c.clipboard())
            c.clipboard()->serverSentFile(stream, bytes);
    });
}

// No Entra ID sign-in with this FreeRDP: there is never a token.
char* onAccessToken(void*, const char*, const char*) { return nullptr; }

void onPointer(void* userData, const uint8_t* pixels, int32_t width, int32_t height, int32_t hotX, int32_t hotY)
{
    if (!userData || !boxOf(userData)->isActive())
        return;
    std::optional<QImage> image;
    // This QImage constructor only wraps the caller's pixels; copy() gives the image its own
    // memory before the callback returns.
    if (pixels && width > 0 && height > 0) {
        // BGRA in memory is Qt's premultiplied ARGB32 on this (little-endian) machine.
        image = QImage(pixels, width, height, width * 4, QImage::Format_ARGB32_Premultiplied).copy();
    }
    // Null pixels with width 0 mean a hidden pointer. Null pixels with width 32 give neither an
    // image nor the hidden flag, which leaves that case to setPointer.
    const bool hidden = !pixels && width == 0;
    boxOf(userData)->post([image, hotX, hotY, hidden](RDPController& c) {
        c.setPointer(image, QPoint(hotX, hotY), hidden);
    });
}

} // namespace

RDPCallbackBox::RDPCallbackBox(RDPController* controller, QString host, int port, RDPTrustStore trust,
                               QString gatewayHost, std::optional<std::pair<QString, int>> tunnelTarget,
                               std::shared_ptr<RDPPrompts> prompts, SecretVault* vault)
    : controller_(controller)
    , host_(std::move(host))
    , port_(port)
    , trust_(std::move(trust))
    , gatewayHost_(std::move(gatewayHost))
    , tunnelTarget_(std::move(tunnelTarget))
    , prompts_(std::move(prompts))
    , vault_(vault)
{
}

bool RDPCallbackBox::isActive() const
{
    std::lock_guard guard(lock_);
    return active_;
}

void RDPCallbackBox::deactivate()
{
    {
        std::lock_guard guard(lock_);
        active_ = false;
    }
    // Called after the lock is released: request_stop runs registered stop callbacks on this
    // thread, and one that asked the box for its state would deadlock on the non-recursive mutex.
    stop_.request_stop();
}

void RDPCallbackBox::post(std::function<void(RDPController&)> work)
{
    QCoreApplication* application = QCoreApplication::instance();
    if (!application)
        return;  // quitting: nobody is left to tell
    // Queued work holds only a weak reference, so it does not prolong the box's life once the
    // session is gone.
    std::weak_ptr<RDPCallbackBox> weak = weak_from_this();
    QMetaObject::invokeMethod(
        application,
        [weak, work = std::move(work)] {
            const auto box = weak.lock();
            // Tested when the work runs, not only when it is posted: the box may have been
            // deactivated or the controller destroyed while the event was queued. controller_ is
            // read here on the GUI thread.
            if (!box || !box->isActive() || !box->controller_)
                return;
            work(*box->controller_);
        },
        Qt::QueuedConnection);
}

// Beyond this many rectangles the changed area is kept as their bounding rectangle: a few more
// pixels copied cost less than a region that grows with every glyph painted.
constexpr int maxChangedRects = 32;

void RDPCallbackBox::addChangedArea(QRegion& region, const QRegion& area)
{
    // A union that reaches 33 rectangles collapses to one; the area may grow but no changed pixel
    // is lost.
    region += area;
    if (region.rectCount() > maxChangedRects)
        region = region.boundingRect();
}

void RDPCallbackBox::wholeFrameChanged()
{
    std::lock_guard guard(lock_);
    // The new size need not be known here: a square of 2^30 pixels a side covers any desktop and
    // its coordinates still fit in an int.
    changed_ = QRegion(0, 0, 1 << 30, 1 << 30);
}

QRegion RDPCallbackBox::takeChangedArea()
{
    std::lock_guard guard(lock_);
    // Reading and emptying happen under one lock, so an area reported meanwhile lands either in
    // this result or in the next.
    return std::exchange(changed_, QRegion());
}

// The first report arms a timer and sets framePending_; later ones only add their area until the
// timer fires. Reports at 0, 5 and 12 ms thus lead to one refresh about 16 ms after the first.
void RDPCallbackBox::frameUpdated(const QRect& area)
{
    {
        std::lock_guard guard(lock_);
        if (!active_)
            return;
        // Gathered even while a refresh is pending: that refresh takes them all.
        if (area.isValid())
            addChangedArea(changed_, area);
        if (framePending_)
            return;
        framePending_ = true;
    }
    QCoreApplication* application = QCoreApplication::instance();
    if (!application)
        return;
    std::weak_ptr<RDPCallbackBox> weak = weak_from_this();
    // The timer is started from the GUI thread because a single-shot timer needs a Qt event loop
    // in the thread that starts it.
    QMetaObject::invokeMethod(
        application,
        [weak] {
            QTimer::singleShot(frameDelayMs, QCoreApplication::instance(), [weak] {
                const auto box = weak.lock();
                if (!box)
                    return;
                {
                    std::lock_guard guard(box->lock_);
                    // Cleared before the refresh, so a report that arrives while the picture is
                    // being copied arms a new timer instead of being left waiting.
                    box->framePending_ = false;
                    if (!box->active_)
                        return;
                }
                // Runs outside the lock, since a refresh that calls takeChangedArea would
                // otherwise lock the same mutex twice.
                if (box->controller_)
                    box->controller_->refreshFrame();
            });
        },
        Qt::QueuedConnection);
}

// Fills the three slots and returns 1, or returns 0 when there is no answer. It runs on the
// connection thread and blocks in prompts_->credentials until the user answers or the stop token
// fires. A saved gateway password is tried before any prompt; other questions go straight to the
// prompt.
int RDPCallbackBox::authenticate(int reason, char** username, char** password, char** domain)
{
    if (!username || !password || !domain)
        return 0;
    // A closed tab answers nothing and pins or saves nothing.
    if (stop_.stop_requested())
        return 0;
    const QString user = *username ? QString::fromUtf8(*username) : QString();
    const QString dom = *domain ? QString::fromUtf8(*domain) : QString();
    int attempt;
    {
        std::lock_guard guard(lock_);
        attempt = authAttempts_++;
    }
    // These reasons count as gateway questions only when a gateway host is configured; otherwise
    // the question is put for the target host.
    const bool gateway = (reason == 3 || reason == 4 || reason == 5) && !gatewayHost_.isEmpty();
    SecretVault& vault = vault_ ? *vault_ : SecretVault::shared();
    // The vault is consulted on attempt 0 only, so a stored password that was refused is not sent
    // again; the next call asks the user. The user name and domain slots stay as they came.
    if (gateway && attempt == 0 && !user.isEmpty()) {
        if (auto secret = vault.secret(VaultServices::rdp(), RDPController::gatewayVaultAccount(user, gatewayHost_))) {
            replacePassword(password, secret->utf8());
            return 1;
        }
    }
    if (!prompts_)
        return 0;
    RDPCredentialQuestion question{gateway ? gatewayHost_ : host_, user, dom, attempt >= 1, gateway};
    std::optional<RDPCredentials> answer = prompts_->credentials(stop_.get_token(), question);
    // The stop is tested again because the tab may have closed while the question was open; such
    // an answer is neither saved nor used.
    if (!answer || stop_.stop_requested())
        return 0;
    // The vault account is built from the user name, so an answer without one is used but not
    // stored.
    if (answer->remember && !answer->username.isEmpty()) {
        const QString account = gateway ? RDPController::gatewayVaultAccount(answer->username, gatewayHost_)
                                        : RDPController::vaultAccount(answer->username, host_, port_);
        vault.save(answer->password, VaultServices::rdp(), account);  // a failed save is not fatal
    }
    replaceString(username, answer->username.toStdString());
    replacePassword(password, answer->password.utf8());
    replaceString(domain, answer->domain.toStdString());
    return 1;
}

QString RDPCallbackBox::pinnableFingerprint(const QString& fingerprint)
{
    if (fingerprint.size() <= 200)
        return fingerprint;
    quint64 hash = 0xcbf29ce484222325ull;
    for (const char byte : fingerprint.toUtf8()) {
        // The cast keeps the byte unsigned: where char is signed, 0xE9 would otherwise widen to
        // 0xFFFFFFFFFFFFFFE9 and change the hash. Stored pins depend on this exact result.
        hash ^= quint8(byte);
        hash *= 0x100000001b3ull;
    }
    return QStringLiteral("pem:") + QString::number(hash, 16);
}

// Decides in order: a matching pin accepts silently, anything else is put to the user together
// with the fingerprint seen before, if one is known. The layer's own "changed" flag is left
// unused, because the pin comparison is made here.
int RDPCallbackBox::certificate(const char* host, quint16 port, const char* commonName, const char* subject,
                                const char* issuer, const char* fingerprint, int, const char* previousFingerprint)
{
    if (stop_.stop_requested())
        return KOLVENMARK_RDP_CERT_REJECT;
    QString targetHost = host ? QString::fromUtf8(host) : host_;
    int targetPort = port;
    // Through a tunnel the connection goes to a loopback address. The pin and the question use the
    // real target instead, otherwise different servers reached through local ports would be
    // recorded under a loopback name.
    if (tunnelTarget_ && SessionSafety::isLoopbackAddress(targetHost)) {
        targetHost = tunnelTarget_->first;
        targetPort = tunnelTarget_->second;
    }
    const QString shownSubject = subject   ? QString::fromUtf8(subject)
                                 : commonName ? QString::fromUtf8(commonName)
                                              : QStringLiteral("?");
    const QString shownIssuer = issuer ? QString::fromUtf8(issuer) : QStringLiteral("?");
    const QString print = pinnableFingerprint(fingerprint ? QString::fromUtf8(fingerprint) : QString());
    // Shortened in the same way as the current fingerprint, so the two can be compared in the
    // question.
    const std::optional<QString> layerPrevious =
        previousFingerprint ? std::optional<QString>(pinnableFingerprint(QString::fromUtf8(previousFingerprint)))
                            : std::nullopt;

    const RDPTrustStore::Verdict verdict = trust_.verdict(targetHost, targetPort, print);
    if (verdict.kind == RDPTrustStore::Verdict::Kind::trusted)
        return KOLVENMARK_RDP_CERT_ACCEPT_ONCE;
    const QString key = RDPTrustStore::entryKey(targetHost, targetPort);
    // The first source that applies wins: our own differing pin, then the layer's previous
    // fingerprint, then a differing entry in the proposal map.
    std::optional<QString> previous;
    if (verdict.kind == RDPTrustStore::Verdict::Kind::changed)
        previous = verdict.pinned;
    else if (layerPrevious)
        previous = layerPrevious;
    else {
        const QString proposed = RDPTrustStore::readMap(trust_.proposalPath()).value(key);
        if (!proposed.isEmpty() && proposed != print)
            previous = proposed;
    }
    if (!prompts_)
        return KOLVENMARK_RDP_CERT_REJECT;
    const RDPCertificateAnswer answer = prompts_->certificate(
        stop_.get_token(), {targetHost, targetPort, shownSubject, shownIssuer, print, previous});
    // Tested before the switch so that an answer arriving as the tab closes cannot write a pin.
    if (stop_.stop_requested())
        return KOLVENMARK_RDP_CERT_REJECT;
    switch (answer) {
    case RDPCertificateAnswer::reject:
        return KOLVENMARK_RDP_CERT_REJECT;
    case RDPCertificateAnswer::acceptOnce:
        return KOLVENMARK_RDP_CERT_ACCEPT_ONCE;
    case RDPCertificateAnswer::acceptAndRemember:
        // Never 1: FreeRDP's own store is never written, the pin is ours.
        trust_.trust(key, print);
        return KOLVENMARK_RDP_CERT_ACCEPT_ONCE;
    }
    // Reached only by a value outside the three cases, which counts as a refusal.
    return KOLVENMARK_RDP_CERT_REJECT;
}

KolvenmarkRDPCallbacks RDPCallbackBox::callbacks()
{
    KolvenmarkRDPCallbacks table{};
    // A raw pointer: the table does not keep the box alive, so someone must hold it until the
    // session is destroyed. RDPNative and then its teardown job do.
    table.user_data = this;
    table.on_frame = onFrame;
    table.on_state = onState;
    table.on_desktop_size = onDesktopSize;
    table.on_authenticate = onAuthenticate;
    table.on_certificate = onCertificate;
    table.on_server_formats = onServerFormats;
    table.on_format_data = onFormatData;
    table.on_format_data_request = onFormatDataRequest;
    table.on_file_request = onFileRequest;
    table.on_file_response = onFileResponse;
    table.on_access_token = onAccessToken;
    table.on_pointer = onPointer;
    return table;
}

RDPNative::RDPNative(std::shared_ptr<RDPLayer> layer, KolvenmarkRDPSession* session,
                     std::shared_ptr<RDPCallbackBox> box)
    : layer_(std::move(layer)), session_(session), box_(std::move(box))
{
}

RDPNative::~RDPNative()
{
    // Done before the job is queued: it withdraws an open question, so a connection thread blocked
    // in a prompt can return and end.
    box_->deactivate();
    // The connection thread may still call the slots until it has ended: the job keeps the box.
    teardownPool().start([layer = layer_, session = session_, box = box_] { layer->destroy(session); });
}

bool RDPNative::waitForTeardowns(int timeoutMs) { return teardownPool().waitForDone(timeoutMs); }

} // namespace kol

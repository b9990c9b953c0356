/*
 * Runs Qt network work on threads with event loops of their own and lets blocking callers wait for
 * it. Work reaches a thread as a queued invocation on an anchor object living there, so posted
 * functions start in posting order. A client creates, uses and deletes its access manager on that
 * thread, which is why its reply state needs no lock. A blocking call posts its start across and
 * sleeps on a completion, which has its own mutex, until the network thread finishes it. A stop
 * finds the call's replies by an id stored on them, while shutting a client down aborts all that
 * are still running.
 */
#include "network/NetworkWorker.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSslCertificate>
#include <QSslEllipticCurve>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <limits>

namespace kol {

// --- The thread ----------------------------------------------------------------------------------

NetworkWorker::NetworkWorker(const QString& name)
{
    thread_.setObjectName(name);
    start();
}

NetworkWorker::~NetworkWorker()
{
    thread_.quit();
    thread_.wait();
    // Deleted only after wait() has returned: the anchor belongs to thread_, and its event loop
    // could otherwise be delivering work to it.
    delete anchor_;
}

void NetworkWorker::start()
{
    // A restart of the shared worker keeps the first anchor, which still belongs to the same
    // QThread object.
    if (!anchor_) {
        anchor_ = new QObject;
        anchor_->moveToThread(&thread_);
    }
    thread_.start();
}

namespace {

NetworkWorker*& sharedWorker()
{
    static NetworkWorker* worker = nullptr;
    return worker;
}

std::mutex& sharedLock()
{
    static std::mutex lock;
    return lock;
}

void stopShared()
{
    std::lock_guard guard(sharedLock());
    if (NetworkWorker* worker = sharedWorker()) {
        worker->thread()->quit();
        worker->thread()->wait();
    }
}

} // namespace

NetworkWorker& NetworkWorker::shared()
{
    std::lock_guard guard(sharedLock());
    NetworkWorker*& worker = sharedWorker();
    // Never deleted: clients may outlive the application object. Its thread ends with the
    // application object, before Qt's own globals go, and starts again for a later one.
    if (!worker)
        worker = new NetworkWorker(QStringLiteral("Network"));
    else if (!worker->thread_.isRunning())
        worker->start();
    // Post routines run once, when an application object ends, so each new application needs its
    // own registration. QPointer turns null with the old one, so a new application at the same
    // address is still recognised as new.
    static QPointer<QCoreApplication> registered;
    if (QCoreApplication* application = QCoreApplication::instance(); application && registered != application) {
        registered = application;
        qAddPostRoutine(stopShared);
    }
    return *worker;
}

void NetworkWorker::post(std::function<void()> work)
{
    QMetaObject::invokeMethod(anchor_, std::move(work), Qt::QueuedConnection);
}

void NetworkWorker::runBlocking(const std::function<void()>& work)
{
    // A blocking queued call from the thread to itself would deadlock, and a stopped thread has no
    // event loop to deliver it.
    if (QThread::currentThread() == &thread_ || !thread_.isRunning()) {
        work();
        return;
    }
    QMetaObject::invokeMethod(anchor_, work, Qt::BlockingQueuedConnection);
}

// --- One call ------------------------------------------------------------------------------------

void NetworkCompletion::finish()
{
    std::lock_guard guard(mutex_);
    done_ = true;
    // Notified under the lock: the completion usually sits in the caller's stack frame, and the
    // waiter cannot return and destroy it before the guard lets go.
    finished_.notify_all();
}

void NetworkCompletion::wait()
{
    std::unique_lock guard(mutex_);
    // The flag makes a finish() that came before the wait count, and spurious wakeups go back to
    // sleep.
    finished_.wait(guard, [this] { return done_; });
}

void NetworkCompletion::reset()
{
    std::lock_guard guard(mutex_);
    done_ = false;
}

// --- One client ----------------------------------------------------------------------------------

NetworkClient::NetworkClient(NetworkWorker& worker) : worker_(worker)
{
    worker_.runBlocking([this] {
        context_ = new QObject;
        manager_ = new QNetworkAccessManager(context_);
        // Nothing of an exchange outlives it: no cookie jar, no cache.
        manager_->setCookieJar(nullptr);
        manager_->setCache(nullptr);
    });
}

NetworkClient::~NetworkClient()
{
    worker_.runBlocking([this] {
        // Aborting first lets the finished handlers, some of them connected to context_, complete
        // their waiting calls. Deleting the context then takes the manager and its replies along.
        invalidate();
        delete context_;
        context_ = nullptr;
        manager_ = nullptr;
    });
}

void NetworkClient::post(std::function<void()> work)
{
    worker_.post(std::move(work));
}

void NetworkClient::runBlocking(const std::function<void()>& work)
{
    worker_.runBlocking(work);
}

void NetworkClient::call(NetworkCompletion& completion, std::function<void()> start, std::function<void()> onStop,
                         std::stop_token stop)
{
    // Must come before the post, or it could erase a finish() that has already happened.
    completion.reset();
    post(std::move(start));
    // A stop requested earlier runs this callback right here, yet onStop still queues behind
    // start. It may also run after call() has returned, so onStop must check the id before
    // touching the call's state.
    std::stop_callback stopping(stop, [this, onStop = std::move(onStop)] { post(onStop); });
    completion.wait();
}

uint64_t NetworkClient::nextID()
{
    // Starts at 1 because a reply without the property reads as 0 and so matches no issued id.
    static std::atomic<uint64_t> next{1};
    return next++;
}

namespace {
const char* const callProperty = "kolNetworkCall";
}

void NetworkClient::track(QNetworkReply* reply, uint64_t id)
{
    reply->setProperty(callProperty, QVariant::fromValue(qulonglong(id)));
}

bool NetworkClient::abort(uint64_t id, const std::function<void()>& before)
{
    if (!manager_)
        return false;
    bool found = false;
    const auto replies = manager_->findChildren<QNetworkReply*>(QString(), Qt::FindDirectChildrenOnly);
    for (QNetworkReply* reply : replies) {
        if (reply->isFinished() || reply->property(callProperty).toULongLong() != id)
            continue;
        // Runs at most once, before the first abort, so that the finished handler already sees the
        // state it sets.
        if (!found && before)
            before();
        found = true;
        reply->abort();
    }
    return found;
}

void NetworkClient::invalidate()
{
    // Set before the aborts, since their finished handlers run at once and read it to report a
    // cancellation.
    invalidated_ = true;
    if (!manager_)
        return;
    const auto replies = manager_->findChildren<QNetworkReply*>(QString(), Qt::FindDirectChildrenOnly);
    // Handlers run by one abort may destroy another reply of the list; its QPointer is then null
    // and skipped.
    for (const QPointer<QNetworkReply> reply : replies)
        if (reply && !reply->isFinished())
            reply->abort();
}

void NetworkClient::applyPrivacy(QNetworkRequest& request)
{
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    // Qt would otherwise ask for gzip and count (and undo) a Content-Encoding before the caller's
    // limit sees the bytes.
    request.setRawHeader("Accept-Encoding", "identity");
}

void NetworkClient::setDeadlines(QNetworkReply* reply, int idleMs, std::optional<qint64> wholeMs,
                                 std::function<void()> expired)
{
    // The callback goes first because abort() emits finished synchronously, and the handler must
    // already find the timeout recorded.
    auto expire = [reply, expired = std::move(expired)] {
        if (expired)
            expired();
        reply->abort();
    };
    auto* idle = new QTimer(reply);
    idle->setSingleShot(true);
    idle->setInterval(std::max(1, idleMs));
    QObject::connect(idle, &QTimer::timeout, reply, expire);
    auto restart = [idle] { idle->start(); };
    QObject::connect(reply, &QNetworkReply::readyRead, idle, restart);
    QObject::connect(reply, &QNetworkReply::uploadProgress, idle, restart);
    QObject::connect(reply, &QNetworkReply::downloadProgress, idle, restart);
    idle->start();
    if (wholeMs) {
        auto* whole = new QTimer(reply);
        whole->setSingleShot(true);
        QObject::connect(whole, &QTimer::timeout, reply, expire);
        // QTimer takes an int: a spent budget of 0 becomes 1 ms, and 3000000000 is cut to
        // 2147483647. Unlike the idle timer, this one is not restarted by traffic.
        whole->start(int(std::clamp<qint64>(*wholeMs, 1, std::numeric_limits<int>::max())));
    }
}

QList<QSslCertificate> NetworkClient::authorities(const ExtraCertificates& extraCertificates)
{
    QList<QSslCertificate> certificates;
    // PEM data that yields no certificate adds nothing to the list and raises no error.
    for (const QByteArray& pem : extraCertificates.pem)
        certificates += QSslCertificate::fromData(pem, QSsl::Pem);
    return certificates;
}

QSslConfiguration NetworkClient::strictTls(const QList<QSslCertificate>& authorities)
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    // The key agreement: X25519 first, then the NIST curves every TLS server has. Left to the
    // defaults, servers settled on a NIST curve, computed by OpenSSL's general code, and the
    // handshakes of a sync pass, one per connection, took a good part of its processor time.
    QList<QSslEllipticCurve> curves;
    // The order is the order of preference; a curve the TLS library does not know is left out.
    for (const char* name : {"X25519", "prime256v1", "secp384r1", "secp521r1"})
        if (const QSslEllipticCurve curve = QSslEllipticCurve::fromShortName(QLatin1String(name)); curve.isValid())
            curves.push_back(curve);
    tls.setEllipticCurves(curves);
    if (!authorities.isEmpty())
        tls.addCaCertificates(authorities);
    return tls;
}

} // namespace kol

#include "relay/RelayTransport.h"

#include "platform/Cancelled.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSslConfiguration>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace kol {

// One call of send(): written on the network thread, read by the caller once `done` is set.
struct RelayTransport::Job {
    RelayRequest request;
    std::optional<QByteArray> body;
    qint64 limit = 0;
    std::atomic<bool> cancelled{false};
    uint64_t id = 0;  // a late abort names the call by id, never by a pointer that may be reused

    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    RelayReply reply;
    std::exception_ptr failure;
};

namespace {

int urlErrorCode(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::HostNotFoundError:
        return RelayURLError::cannotFindHost;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
        return RelayURLError::cannotConnectToHost;
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ProxyConnectionClosedError:
        return RelayURLError::networkConnectionLost;
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError:
        return RelayURLError::timedOut;
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return RelayURLError::notConnectedToInternet;
    case QNetworkReply::SslHandshakeFailedError:
        return RelayURLError::secureConnectionFailed;
    case QNetworkReply::OperationCanceledError:
        return RelayURLError::cancelled;
    case QNetworkReply::ProtocolFailure:
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolInvalidOperationError:
        return RelayURLError::badServerResponse;
    default:
        return RelayURLError::unknown;
    }
}

bool isTransportError(QNetworkReply::NetworkError error)
{
    // Qt numbers failures of the connection below 201 and failures of the protocol from 301 to 399;
    // the other ranges are the error statuses of an HTTP reply, which are replies here.
    return error != QNetworkReply::NoError
        && (error < QNetworkReply::ContentAccessDenied
            || (error >= QNetworkReply::ProtocolUnknownError && error <= QNetworkReply::ProtocolFailure));
}

bool isHttps(const QUrl& url)
{
    return url.isValid() && url.scheme() == QLatin1String("https");
}

} // namespace

class RelayTransport::Worker : public QObject {
public:
    explicit Worker(Options options) : options_(std::move(options))
    {
        thread_.setObjectName(QStringLiteral("RelayTransport"));
        moveToThread(&thread_);
        thread_.start();
        QMetaObject::invokeMethod(this, [this] {
            manager_ = new QNetworkAccessManager(this);
            // Nothing of an exchange outlives it: no cookie jar, no cache, no stored credentials.
            manager_->setCookieJar(nullptr);
            manager_->setCache(nullptr);
            tls_ = QSslConfiguration::defaultConfiguration();
            tls_.setProtocol(QSsl::TlsV1_2OrLater);
            if (!options_.extraCertificates.isEmpty())
                tls_.addCaCertificates(options_.extraCertificates);
        }, Qt::BlockingQueuedConnection);
    }

    ~Worker() override
    {
        QMetaObject::invokeMethod(this, [this] {
            invalidateHere();
            delete manager_;
            manager_ = nullptr;
        }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }

    void post(std::function<void()> work) { QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection); }

    void start(Job* job);
    void abort(uint64_t id)
    {
        const auto running = running_;
        for (const auto& entry : running)
            if (entry.reply && entry.id == id)
                entry.reply->abort();
    }
    void invalidateHere()
    {
        invalidated_ = true;
        const auto running = running_;
        for (const auto& entry : running) {
            if (entry.reply) {
                entry.job->cancelled = true;
                entry.reply->abort();
            }
        }
    }

private:
    struct Exchange;
    void issue(const std::shared_ptr<Exchange>& exchange);
    void finish(const std::shared_ptr<Exchange>& exchange, QNetworkReply* reply);

    static void complete(Job* job)
    {
        std::lock_guard guard(job->mutex);
        job->done = true;
        job->finished.notify_all();
    }

    Options options_;
    QThread thread_;
    QNetworkAccessManager* manager_ = nullptr;
    QSslConfiguration tls_;
    struct Running {
        QPointer<QNetworkReply> reply;
        uint64_t id = 0;
        Job* job = nullptr;  // valid while listed: its caller waits for the end of the exchange
    };
    QList<Running> running_;
    bool invalidated_ = false;
};

// The state of one call across its redirects; lives on the network thread.
struct RelayTransport::Worker::Exchange {
    Job* job = nullptr;
    QUrl url;
    QByteArray method;
    std::optional<QByteArray> body;
    QString originalHost;
    int redirects = 0;
    QByteArray received;
    bool exceeded = false;
    bool timedOut = false;
    QTimer* whole = nullptr;  // the cap on the whole exchange, when there is one
    bool completed = false;
};

void RelayTransport::Worker::start(Job* job)
{
    if (invalidated_ || !manager_) {
        job->failure = std::make_exception_ptr(Cancelled());
        complete(job);
        return;
    }
    auto exchange = std::make_shared<Exchange>();
    exchange->job = job;
    exchange->url = job->request.url;
    exchange->method = job->request.method;
    exchange->body = job->body;
    exchange->originalHost = job->request.url.host();
    if (options_.resourceTimeoutMs) {
        exchange->whole = new QTimer(this);
        exchange->whole->setSingleShot(true);
        connect(exchange->whole, &QTimer::timeout, this, [this, exchange] {
            exchange->timedOut = true;
            abort(exchange->job->id);
        });
        exchange->whole->start(*options_.resourceTimeoutMs);
    }
    issue(exchange);
}

void RelayTransport::Worker::issue(const std::shared_ptr<Exchange>& exchange)
{
    Job* job = exchange->job;
    QNetworkRequest request(exchange->url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setSslConfiguration(tls_);
    // The body is counted as it arrives; a compressed one would be counted before inflating.
    request.setRawHeader("Accept-Encoding", "identity");
    for (const auto& [name, value] : job->request.headers)
        request.setRawHeader(name, value);

    QNetworkReply* reply = exchange->body ? manager_->sendCustomRequest(request, exchange->method, *exchange->body)
                                          : manager_->sendCustomRequest(request, exchange->method);
    running_.append({QPointer<QNetworkReply>(reply), job->id, job});

    auto* idle = new QTimer(reply);
    idle->setSingleShot(true);
    connect(idle, &QTimer::timeout, reply, [reply, exchange] {
        exchange->timedOut = true;
        reply->abort();
    });
    idle->start(std::max(1, job->request.timeoutMs));
    connect(reply, &QNetworkReply::uploadProgress, idle, [idle] { idle->start(); });

    connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, exchange] {
        const QVariant declared = reply->header(QNetworkRequest::ContentLengthHeader);
        bool ok = false;
        const qint64 length = declared.toLongLong(&ok);
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool redirect = status >= 300 && status <= 399 && reply->hasRawHeader("Location");
        if (ok && !redirect && length > exchange->job->limit) {
            exchange->exceeded = true;
            // Qt must finish handling the head before the reply may end; nothing more is kept.
            QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
        }
    });
    connect(reply, &QNetworkReply::readyRead, reply, [reply, exchange, idle] {
        idle->start();
        const QByteArray bytes = reply->readAll();
        if (exchange->exceeded)
            return;
        exchange->received.append(bytes);
        if (exchange->received.size() > exchange->job->limit) {
            exchange->exceeded = true;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, exchange, reply] { finish(exchange, reply); });
    // A stop that came before the reply existed is honoured now that it does (and that its end
    // is connected: abort() reports it at once).
    if (job->cancelled)
        reply->abort();
}

void RelayTransport::Worker::finish(const std::shared_ptr<Exchange>& exchange, QNetworkReply* reply)
{
    Job* job = exchange->job;
    for (qsizetype i = 0; i < running_.size(); ++i)
        if (running_[i].reply == reply)
            running_.removeAt(i--);
    reply->deleteLater();
    if (exchange->completed)
        return;
    if (!exchange->exceeded && !exchange->timedOut && !job->cancelled)
        exchange->received.append(reply->readAll());

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = reply->error();

    auto end = [&](std::exception_ptr failure) {
        exchange->completed = true;
        if (exchange->whole) {
            exchange->whole->stop();
            exchange->whole->deleteLater();
        }
        if (failure)
            job->failure = std::move(failure);
        complete(job);
    };

    if (job->cancelled)
        return end(std::make_exception_ptr(Cancelled()));
    if (exchange->exceeded)
        return end(std::make_exception_ptr(RelayError(RelayError::Kind::tooLarge)));
    if (exchange->timedOut)
        return end(std::make_exception_ptr(
            RelayError::offline(RelayNetworkFailure::classify(RelayURLError::timedOut))));
    if (isTransportError(error) || status == 0) {
        if (!isTransportError(error))
            return end(std::make_exception_ptr(RelayError(RelayError::Kind::invalidResponse)));
        const int code = urlErrorCode(error);
        if (code == RelayURLError::cancelled)
            return end(std::make_exception_ptr(Cancelled()));
        return end(std::make_exception_ptr(RelayError::offline(RelayNetworkFailure::classify(code))));
    }

    // A redirect is followed only to https on the very host the caller asked for.
    if (status >= 300 && status <= 399 && reply->hasRawHeader("Location")) {
        const QUrl target = exchange->url.resolved(QUrl::fromEncoded(reply->rawHeader("Location")));
        if (isHttps(target) && target.host() == exchange->originalHost) {
            if (++exchange->redirects > RelayTransport::maximumRedirects)
                return end(std::make_exception_ptr(
                    RelayError::offline(RelayNetworkFailure::classify(RelayURLError::httpTooManyRedirects))));
            if (status == 303 && exchange->method != "HEAD") {
                exchange->method = "GET";
                exchange->body.reset();
            }
            exchange->url = target;
            exchange->received.clear();
            issue(exchange);
            return;
        }
    }

    job->reply.status = status;
    job->reply.body = std::move(exchange->received);
    if (reply->hasRawHeader("ETag"))
        job->reply.etag = reply->rawHeader("ETag");
    end(nullptr);
}

RelayTransport::RelayTransport(Options options) : worker_(std::make_unique<Worker>(std::move(options))) {}

RelayTransport::~RelayTransport() = default;

RelayReply RelayTransport::send(const RelayRequest& request, const std::optional<QByteArray>& body, qint64 limit,
                                std::stop_token stop)
{
    if (!isHttps(request.url) || request.url.host().isEmpty())
        throw RelayError(RelayError::Kind::notConfigured);
    Job job;
    job.request = request;
    job.body = body;
    job.limit = std::max<qint64>(limit, 0);
    static std::atomic<uint64_t> nextID{1};
    job.id = nextID++;
    const uint64_t id = job.id;
    Worker* worker = worker_.get();
    worker->post([worker, &job] { worker->start(&job); });
    {
        std::stop_callback onStop(stop, [worker, &job, id] {
            job.cancelled = true;
            worker->post([worker, id] { worker->abort(id); });
        });
        std::unique_lock guard(job.mutex);
        job.finished.wait(guard, [&] { return job.done; });
    }
    if (job.failure)
        std::rethrow_exception(job.failure);
    return std::move(job.reply);
}

void RelayTransport::invalidate()
{
    Worker* worker = worker_.get();
    QMetaObject::invokeMethod(worker, [worker] { worker->invalidateHere(); }, Qt::BlockingQueuedConnection);
}

} // namespace kol

#include "network/NetworkParts.h"

#include "crypto/Sha256.h"
#include "network/NetworkWorker.h"
#include "network/ReplyErrors.h"
#include "platform/Cancelled.h"
#include "relay/RelayTransport.h"
#include "relay/RelayWire.h"

#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace kol {

namespace {

// The transport itself: its network objects on the application's network thread, or on lanes of
// their own.
class QtRelayTransport final : public RelayTransport::Backend {
public:
    using Options = RelayTransport::Options;
    explicit QtRelayTransport(Options options);
    ~QtRelayTransport() override;

    RelayReply send(const RelayRequest& request, const std::optional<QByteArray>& body, qint64 limit,
                    std::stop_token stop) override;
    void invalidate() override;

    struct Job;
    class Worker;

private:
    Worker& acquire(std::stop_token stop);
    void release(Worker& lane);

    Options options_;
    QList<QSslCertificate> authorities_;  // read once, for every lane
    std::unique_ptr<Worker> worker_;  // the shared network thread's: without lanes, and once invalidated

    std::mutex laneLock_;
    std::condition_variable_any laneFreed_;
    std::vector<std::unique_ptr<Worker>> lanes_;
    std::vector<Worker*> idle_;  // the last freed last: its connection is the warmest
    int laneCount_ = 0;          // lanes made or being made
    bool invalidated_ = false;
};

// One call of send(): written on the network thread, read by the caller once it is complete.
struct QtRelayTransport::Job {
    RelayRequest request;
    std::optional<QByteArray> body;
    qint64 limit = 0;
    std::atomic<bool> cancelled{false};
    uint64_t id = 0;

    NetworkCompletion completion;
    RelayReply reply;
    std::exception_ptr failure;
};

bool isHttps(const QUrl& url)
{
    return url.isValid() && url.scheme() == QLatin1String("https");
}

// The transport's own network objects, on the application's network thread.
class QtRelayTransport::Worker {
public:
    // Without a thread of its own, the worker's network objects live on the shared network thread.
    Worker(Options options, const QList<QSslCertificate>& authorities, std::unique_ptr<NetworkWorker> thread)
        : options_(std::move(options)), thread_(std::move(thread)),
          client(thread_ ? *thread_ : NetworkWorker::shared())
    {
        client.runBlocking([this, &authorities] { tls_ = NetworkClient::strictTls(authorities); });
    }

    void start(Job* job);

private:
    struct Exchange;
    void issue(const std::shared_ptr<Exchange>& exchange);
    void finish(const std::shared_ptr<Exchange>& exchange, QNetworkReply* reply);

    Options options_;
    QSslConfiguration tls_;
    std::unique_ptr<NetworkWorker> thread_;

public:
    // Last, so that it ends first (while its thread still runs): what it aborts then still finds
    // the rest in place.
    NetworkClient client;
};

// The state of one call across its redirects; lives on the network thread.
struct QtRelayTransport::Worker::Exchange {
    Job* job = nullptr;
    QUrl url;
    QByteArray method;
    std::optional<QByteArray> body;
    QString originalHost;
    int redirects = 0;
    QByteArray received;
    std::unique_ptr<Sha256> digest;  // of `received`, when the request asked for it
    bool exceeded = false;
    bool timedOut = false;
    std::optional<QDeadlineTimer> whole;  // the cap on the whole exchange, when there is one
};

void QtRelayTransport::Worker::start(Job* job)
{
    if (client.invalidated() || !client.manager()) {
        job->failure = std::make_exception_ptr(Cancelled());
        job->completion.finish();
        return;
    }
    auto exchange = std::make_shared<Exchange>();
    exchange->job = job;
    exchange->url = job->request.url;
    exchange->method = job->request.method;
    exchange->body = job->body;
    exchange->originalHost = job->request.url.host();
    if (job->request.hashBody)
        exchange->digest = std::make_unique<Sha256>();
    if (options_.resourceTimeoutMs)
        exchange->whole = QDeadlineTimer(*options_.resourceTimeoutMs);
    issue(exchange);
}

void QtRelayTransport::Worker::issue(const std::shared_ptr<Exchange>& exchange)
{
    Job* job = exchange->job;
    QNetworkRequest request(exchange->url);
    NetworkClient::applyPrivacy(request);
    request.setSslConfiguration(tls_);
    for (const auto& [name, value] : job->request.headers)
        request.setRawHeader(name, value);

    QNetworkAccessManager* manager = client.manager();
    QNetworkReply* reply = exchange->body ? manager->sendCustomRequest(request, exchange->method, *exchange->body)
                                          : manager->sendCustomRequest(request, exchange->method);
    client.track(reply, job->id);
    std::optional<qint64> remaining;
    if (exchange->whole)
        remaining = exchange->whole->remainingTime();
    NetworkClient::setDeadlines(reply, job->request.timeoutMs, remaining, [exchange] { exchange->timedOut = true; });

    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, exchange] {
        const QVariant declared = reply->header(QNetworkRequest::ContentLengthHeader);
        bool ok = false;
        const qint64 length = declared.toLongLong(&ok);
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool redirect = status >= 300 && status <= 399 && reply->hasRawHeader("Location");
        if (ok && !redirect && length > exchange->job->limit) {
            exchange->exceeded = true;
            // Qt must finish handling the head before the reply may end; nothing more is kept.
            QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
        } else if (ok && !redirect && length > 0) {
            // A body of announced size, within the limit, lands in one buffer that never moves.
            exchange->received.reserve(qsizetype(length));
        }
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, exchange] {
        const qint64 available = reply->bytesAvailable();
        if (exchange->exceeded) {
            reply->skip(available);
            return;
        }
        QByteArray& received = exchange->received;
        if (received.size() + available > exchange->job->limit) {
            exchange->exceeded = true;
            reply->abort();
            return;
        }
        // Read straight into the body rather than through a copy of Qt's buffer.
        const qsizetype before = received.size();
        received.resize(before + qsizetype(available));
        const qint64 read = reply->read(received.data() + before, available);
        received.resize(before + qsizetype(std::max<qint64>(read, 0)));
        if (exchange->digest)
            exchange->digest->add(QByteArrayView(received).sliced(before));
    });
    QObject::connect(reply, &QNetworkReply::finished, client.context(), [this, exchange, reply] { finish(exchange, reply); });
    // A stop that came before the reply existed is honoured now that it does (and that its end
    // is connected: abort() reports it at once).
    if (job->cancelled)
        reply->abort();
}

void QtRelayTransport::Worker::finish(const std::shared_ptr<Exchange>& exchange, QNetworkReply* reply)
{
    Job* job = exchange->job;
    reply->deleteLater();
    if (!exchange->exceeded && !exchange->timedOut && !job->cancelled) {
        const QByteArray rest = reply->readAll();
        exchange->received.append(rest);
        if (exchange->digest)
            exchange->digest->add(rest);
    }

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = reply->error();

    auto end = [&](std::exception_ptr failure) {
        if (failure)
            job->failure = std::move(failure);
        job->completion.finish();
    };

    if (job->cancelled || client.invalidated())
        return end(std::make_exception_ptr(Cancelled()));
    if (exchange->exceeded)
        return end(std::make_exception_ptr(RelayError(RelayError::Kind::tooLarge)));
    if (exchange->timedOut)
        return end(std::make_exception_ptr(
            RelayError::offline(RelayNetworkFailure::classify(RelayURLError::timedOut))));
    if (NetworkError::isFailure(error, status)) {
        if (!NetworkError::isFailure(error, 1))
            return end(std::make_exception_ptr(RelayError(RelayError::Kind::invalidResponse)));
        const int code = NetworkError::code(error);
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
            if (exchange->digest)
                exchange->digest->restart();
            issue(exchange);
            return;
        }
    }

    job->reply.status = status;
    job->reply.body = std::move(exchange->received);
    if (exchange->digest)
        job->reply.bodySha256 = exchange->digest->hex();
    if (reply->hasRawHeader("ETag"))
        job->reply.etag = reply->rawHeader("ETag");
    end(nullptr);
}

QtRelayTransport::QtRelayTransport(Options options)
    : options_(std::move(options)), authorities_(NetworkClient::authorities(options_.extraCertificates)),
      worker_(std::make_unique<Worker>(options_, authorities_, nullptr))
{
}

QtRelayTransport::~QtRelayTransport() = default;

QtRelayTransport::Worker& QtRelayTransport::acquire(std::stop_token stop)
{
    if (options_.lanes <= 0)
        return *worker_;
    {
        std::unique_lock guard(laneLock_);
        laneFreed_.wait(guard, stop,
                        [this] { return invalidated_ || !idle_.empty() || laneCount_ < options_.lanes; });
        if (invalidated_)
            return *worker_;  // refuses every exchange
        if (stop.stop_requested())
            throw Cancelled();
        if (!idle_.empty()) {
            Worker* lane = idle_.back();
            idle_.pop_back();
            return *lane;
        }
        ++laneCount_;
    }
    // Made outside the lock: starting a thread and reading the TLS settings there takes a while.
    std::unique_ptr<Worker> made;
    try {
        made = std::make_unique<Worker>(options_, authorities_, std::make_unique<NetworkWorker>(QStringLiteral("Relay")));
    } catch (...) {
        {
            std::lock_guard guard(laneLock_);
            --laneCount_;
        }
        laneFreed_.notify_one();
        throw;
    }
    Worker& lane = *made;
    bool refused = false;
    {
        std::lock_guard guard(laneLock_);
        lanes_.push_back(std::move(made));
        refused = invalidated_;
    }
    if (refused)
        lane.client.runBlocking([&lane] { lane.client.invalidate(); });
    return lane;
}

void QtRelayTransport::release(Worker& lane)
{
    if (&lane == worker_.get())
        return;
    {
        std::lock_guard guard(laneLock_);
        idle_.push_back(&lane);
    }
    laneFreed_.notify_one();
}

RelayReply QtRelayTransport::send(const RelayRequest& request, const std::optional<QByteArray>& body, qint64 limit,
                                  std::stop_token stop)
{
    if (!isHttps(request.url) || request.url.host().isEmpty())
        throw RelayError(RelayError::Kind::notConfigured);
    Job job;
    job.request = request;
    job.body = body;
    job.limit = std::max<qint64>(limit, 0);
    job.id = NetworkClient::nextID();
    if (stop.stop_requested())
        job.cancelled = true;
    Worker* worker = &acquire(stop);
    struct Release {
        QtRelayTransport& transport;
        Worker& lane;
        ~Release() { transport.release(lane); }
    } release{*this, *worker};
    return runExchange(*worker, job, stop);
}

void QtRelayTransport::invalidate()
{
    std::vector<Worker*> workers{worker_.get()};
    {
        std::lock_guard guard(laneLock_);
        invalidated_ = true;
        for (const auto& lane : lanes_)
            workers.push_back(lane.get());
    }
    laneFreed_.notify_all();
    for (Worker* worker : workers)
        worker->client.runBlocking([worker] { worker->client.invalidate(); });
}

} // namespace

const RelayTransport::Factory& NetworkParts::relayTransport()
{
    static const Maker<RelayTransport, QtRelayTransport> factory;
    return factory;
}

} // namespace kol

#include "network/NetworkParts.h"

#include "network/NetworkWorker.h"
#include "network/ReplyErrors.h"
#include "platform/AppInfo.h"
#include "platform/Cancelled.h"
#include "updates/ServiceSession.h"

#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>

#include <atomic>

namespace kol {

namespace {

class QtServiceSession final : public ServiceSession::Backend {
public:
    explicit QtServiceSession(const ServiceSession::Options& options);
    ~QtServiceSession() override;
    ServiceReply send(const ServiceRequest& request, qint64 limit, std::stop_token stop) override;

    struct Job;
    class Worker;

private:
    std::unique_ptr<Worker> worker_;
};

struct QtServiceSession::Job {
    ServiceRequest request;
    qint64 limit = 0;
    uint64_t id = 0;
    std::atomic<bool> cancelled{false};
    NetworkCompletion completion;
    ServiceReply reply;
    std::exception_ptr failure;
};

class QtServiceSession::Worker {
public:
    explicit Worker(ServiceSession::Options options) : options_(std::move(options))
    {
        const QList<QSslCertificate> authorities = NetworkClient::authorities(options_.extraCertificates);
        client.runBlocking([this, &authorities] { tls_ = NetworkClient::strictTls(authorities); });
    }

    void start(Job* job);

private:
    struct Exchange {
        Job* job = nullptr;
        ServiceRequest request;
        int hops = 0;
        QDeadlineTimer deadline;
        QByteArray received;
        bool exceeded = false;
        bool timedOut = false;
    };
    void issue(const std::shared_ptr<Exchange>& exchange);
    void finish(const std::shared_ptr<Exchange>& exchange, QNetworkReply* reply);

    ServiceSession::Options options_;
    QSslConfiguration tls_;

public:
    // Last, so that it ends first.
    NetworkClient client;
};

void QtServiceSession::Worker::start(Job* job)
{
    auto exchange = std::make_shared<Exchange>();
    exchange->job = job;
    exchange->request = job->request;
    exchange->deadline = QDeadlineTimer(options_.deadlineMs);
    issue(exchange);
}

void QtServiceSession::Worker::issue(const std::shared_ptr<Exchange>& exchange)
{
    Job* job = exchange->job;
    if (client.invalidated() || !client.manager() || job->cancelled) {
        job->failure = std::make_exception_ptr(Cancelled());
        job->completion.finish();
        return;
    }
    QNetworkRequest request(exchange->request.url);
    NetworkClient::applyPrivacy(request);
    request.setSslConfiguration(tls_);
    request.setRawHeader("User-Agent", "Kolvenmark/" + AppInfo::version().toUtf8());
    for (const auto& [name, value] : exchange->request.headers)
        request.setRawHeader(name, value);
    QNetworkAccessManager* manager = client.manager();
    const ServiceRequest& r = exchange->request;
    QNetworkReply* reply = r.body ? manager->sendCustomRequest(request, r.method, *r.body)
                                  : manager->sendCustomRequest(request, r.method);
    client.track(reply, job->id);
    NetworkClient::setDeadlines(reply, options_.idleMs, exchange->deadline.remainingTime(),
                                [exchange] { exchange->timedOut = true; });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, exchange] {
        const QByteArray bytes = reply->readAll();
        if (exchange->exceeded)
            return;
        exchange->received.append(bytes);
        if (exchange->received.size() > exchange->job->limit) {
            exchange->exceeded = true;
            exchange->received.truncate(exchange->job->limit + 1);
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, client.context(),
                     [this, exchange, reply] { finish(exchange, reply); });
}

void QtServiceSession::Worker::finish(const std::shared_ptr<Exchange>& exchange, QNetworkReply* reply)
{
    Job* job = exchange->job;
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = reply->error();
    auto fail = [&](std::exception_ptr failure) {
        job->failure = std::move(failure);
        job->completion.finish();
    };
    if (job->cancelled || client.invalidated())
        return fail(std::make_exception_ptr(Cancelled()));
    if (exchange->timedOut)
        return fail(std::make_exception_ptr(ServiceNetworkError(URLError::timedOut)));
    if (!exchange->exceeded) {
        if (reply->isOpen())
            exchange->received.append(reply->readAll());
        if (NetworkError::isFailure(error, status)) {
            const int code = NetworkError::isFailure(error, 1) ? NetworkError::code(error) : URLError::badServerResponse;
            // Only the caller's stop (or the session's end) aborts a request; the flag may not be
            // seen yet when the abort it posted is.
            if (code == URLError::cancelled)
                return fail(std::make_exception_ptr(Cancelled()));
            return fail(std::make_exception_ptr(ServiceNetworkError(code)));
        }
    }

    if (status >= 300 && status <= 399 && reply->hasRawHeader("Location") && !exchange->exceeded) {
        if (const auto target = RedirectGuard::follow(exchange->request.url, reply->rawHeader("Location"))) {
            if (++exchange->hops > RedirectGuard::maximumHops)
                return fail(std::make_exception_ptr(ServiceNetworkError(URLError::httpTooManyRedirects)));
            ServiceRequest& next = exchange->request;
            // Credentials are meant for the host they were given for.
            if (target->host() != next.url.host() || target->port(443) != next.url.port(443))
                next.headers.removeIf([](const auto& header) {
                    return header.first.compare("Authorization", Qt::CaseInsensitive) == 0;
                });
            // As browsers do: 303, and 301/302 after a POST, go on as a GET without body.
            if (status == 303 || ((status == 301 || status == 302) && next.method == "POST")) {
                if (next.method != "HEAD")
                    next.method = "GET";
                next.body.reset();
                next.headers.removeIf([](const auto& header) {
                    return header.first.compare("Content-Type", Qt::CaseInsensitive) == 0;
                });
            }
            next.url = *target;
            exchange->received.clear();
            issue(exchange);
            return;
        }
    }

    job->reply.status = status;
    for (const auto& [name, value] : reply->rawHeaderPairs())
        job->reply.headers.append({name, value});
    job->reply.body = std::move(exchange->received);
    job->reply.exceeded = exchange->exceeded;
    job->completion.finish();
}

QtServiceSession::QtServiceSession(const ServiceSession::Options& options) : worker_(std::make_unique<Worker>(options)) {}

QtServiceSession::~QtServiceSession() = default;

ServiceReply QtServiceSession::send(const ServiceRequest& request, qint64 limit, std::stop_token stop)
{
    Cancelled::check(stop);
    Job job;
    job.request = request;
    job.limit = std::max<qint64>(limit, 0);
    job.id = NetworkClient::nextID();
    return runExchange(*worker_, job, stop);
}

} // namespace

const ServiceSession::Factory& NetworkParts::serviceSession()
{
    static const Maker<ServiceSession, QtServiceSession> factory;
    return factory;
}

} // namespace kol

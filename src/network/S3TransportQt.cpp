#include "network/NetworkParts.h"

#include "files/SFTPError.h"
#include "model/RDPTrustStore.h"
#include "network/NetworkWorker.h"
#include "network/ReplyErrors.h"
#include "platform/Cancelled.h"
#include "s3/S3Transport.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslError>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace kol {

// --- Pinned certificates -------------------------------------------------------------------------

namespace S3PinnedCertificates {
namespace {

std::mutex& lock()
{
    static std::mutex mutex;
    return mutex;
}

QString& folder()
{
    static QString path;
    return path;
}

RDPTrustStore store()
{
    return RDPTrustStore(QStringLiteral("s3-known-hosts.json"), folder());
}

} // namespace

QString fingerprintText(const QSslCertificate& certificate)
{
    const QByteArray digest = QCryptographicHash::hash(certificate.toDer(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toHex(':').toUpper());
}

QString pinned(const QString& host, int port)
{
    std::lock_guard guard(lock());
    const RDPTrustStore::Verdict verdict = store().verdict(host, port, QString());
    return verdict.kind == RDPTrustStore::Verdict::Kind::changed ? verdict.pinned : QString();
}

void pin(const QString& host, int port, const QString& fingerprint)
{
    std::lock_guard guard(lock());
    store().trust(RDPTrustStore::entryKey(host, port), fingerprint);
}

void useFolder(const QString& path)
{
    std::lock_guard guard(lock());
    folder() = path;
}

} // namespace S3PinnedCertificates

// --- One request ---------------------------------------------------------------------------------

// The transport itself: plain requests and uploads on the application's network thread, downloads
// spread over a few threads of their own.
class QtS3Transport final : public S3Transport::Backend {
public:
    using Timeouts = S3Timeouts;

    QtS3Transport(S3CertificateHandler handler, Timeouts timeouts);
    explicit QtS3Transport(const S3Transport::Setup& setup) : QtS3Transport(setup.handler, setup.timeouts) {}
    ~QtS3Transport() override;

    S3Reply data(const S3HttpRequest& request, qint64 limit, std::stop_token stop) override;
    S3Reply upload(const S3HttpRequest& request, const std::optional<QByteArray>& body,
                   const std::optional<QString>& file, const S3Progress& progress, std::stop_token stop) override;
    S3Reply download(const S3HttpRequest& request, const S3DownloadSink& sink, const S3Progress& progress,
                     std::stop_token stop) override;
    void invalidate() override;

    struct Job;
    class Worker;

private:
    S3Reply run(Worker& worker, Job& job, std::stop_token stop);
    // The least busy download thread, counted busy for the caller until its download ends; a new
    // one while every one is busy and there are fewer than S3Transport::downloadThreads.
    Worker& downloadWorker();

    S3CertificateHandler handler_;
    Timeouts timeouts_;
    std::unique_ptr<Worker> worker_;
    std::mutex poolLock_;
    std::vector<std::unique_ptr<Worker>> downloaders_;
    bool invalidated_ = false;  // under poolLock_
};

struct QtS3Transport::Job {
    enum class Kind { data, upload, download };
    Kind kind = Kind::data;
    S3HttpRequest request;
    qint64 limit = 0;
    std::optional<QByteArray> body;
    std::optional<QString> file;
    S3DownloadSink sink;
    S3Progress progress;

    // Written on the network thread, read by the caller once the call is complete.
    NetworkCompletion completion;
    S3Reply reply;
    std::exception_ptr failure;
    std::optional<S3CertificateRequest> question;  // an untrusted certificate waits for the user
    bool stopped = false;                           // aborted for the caller's stop token
    bool refused = false;                           // a certificate that could not be read
    uint64_t id = 0;                                // one per attempt, so a late abort finds nothing

    void reset()
    {
        id = NetworkClient::nextID();
        refused = false;
        reply = {};
        failure = nullptr;
        question.reset();
        stopped = false;
    }
};

namespace {

QString text(const char* source)
{
    return QCoreApplication::translate("S3Transport", source);
}

S3URLError urlError(int code)
{
    switch (code) {
    case URLError::cannotFindHost:
        return S3URLError::cannotFindHost;
    case URLError::cannotConnectToHost:
        return S3URLError::cannotConnectToHost;
    case URLError::timedOut:
        return S3URLError::timedOut;
    case URLError::networkConnectionLost:
        return S3URLError::networkConnectionLost;
    case URLError::notConnectedToInternet:
        return S3URLError::notConnectedToInternet;
    case URLError::secureConnectionFailed:
        return S3URLError::secureConnectionFailed;
    case URLError::cancelled:
        return S3URLError::cancelled;
    default:
        return S3URLError::other;
    }
}

bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}


// Why a success reply is not what a ranged request may accept; empty when it is.
QString rangeProblem(int status, const std::optional<S3ContentRange>& range, const S3DownloadSink& sink)
{
    if (!sink.rangeLength)
        return {};
    if (status == 200)
        return sink.offset == 0 ? QString() : text("le serveur S3 a renvoyé l'objet entier au lieu de la plage demandée");
    if (status != 206 || !range || range->first != sink.offset
        || range->last - range->first + 1 > *sink.rangeLength)
        return text("le serveur S3 n'a pas renvoyé la plage demandée");
    return {};
}

// Writes every byte at `offset`, through partial and interrupted writes; false with errno set.
bool writeAt(int fd, const char* data, qint64 count, qint64 offset)
{
    while (count > 0) {
        const ssize_t n = ::pwrite(fd, data, size_t(count), off_t(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        count -= n;
        offset += n;
    }
    return true;
}

} // namespace


// One network thread's share of the transport: the shared thread for plain requests and uploads,
// a thread of its own for each download thread.
class QtS3Transport::Worker {
public:
    Worker(Timeouts timeouts, std::unique_ptr<NetworkWorker> thread)
        : timeouts_(timeouts), thread_(std::move(thread)), client(thread_ ? *thread_ : NetworkWorker::shared())
    {
    }

    std::atomic<int> busy = 0;  // downloads given to this thread and not yet ended

    void start(Job* job);
    // `job` is only touched when one of the running replies is its current attempt.
    void abort(Job* job, uint64_t id)
    {
        client.abort(id, [job] { job->stopped = true; });
    }

private:
    Timeouts timeouts_;
    std::unique_ptr<NetworkWorker> thread_;

public:
    // After the thread, so that it ends while the thread still runs.
    NetworkClient client;
};

void QtS3Transport::Worker::start(Job* job)
{
    if (client.invalidated() || !client.manager()) {
        job->failure = std::make_exception_ptr(S3NetworkError(S3URLError::cancelled, text("connexion fermée")));
        job->completion.finish();
        return;
    }
    QNetworkRequest request(job->request.url);
    // Also keeps a Content-Encoding the object was stored with: Qt would otherwise undo it.
    NetworkClient::applyPrivacy(request);
    // A download stays on HTTP/1.1: its ranges then travel on connections of their own, and the
    // bounded read buffer holds the server back through TCP itself.
    if (job->kind == Job::Kind::download)
        request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    for (const auto& [name, value] : job->request.headers)
        request.setRawHeader(name, value);

    QIODevice* upload = nullptr;
    if (job->kind == Job::Kind::upload) {
        if (job->file) {
            auto* file = new QFile(*job->file);
            if (!file->open(QIODevice::ReadOnly)) {
                job->failure = std::make_exception_ptr(FileError(errno ? errno : EIO, *job->file));
                delete file;
                job->completion.finish();
                return;
            }
            upload = file;
        } else {
            auto* buffer = new QBuffer;
            buffer->setData(job->body.value_or(QByteArray()));
            buffer->open(QIODevice::ReadOnly);
            upload = buffer;
        }
        request.setHeader(QNetworkRequest::ContentLengthHeader, upload->size());
    }

    QNetworkAccessManager* manager = client.manager();
    QNetworkReply* reply = job->request.method == "HEAD" ? manager->head(request)
        : upload ? manager->sendCustomRequest(request, job->request.method, upload)
                 : manager->sendCustomRequest(request, job->request.method);
    if (upload)
        upload->setParent(reply);
    client.track(reply, job->id);
    // Qt would otherwise keep reading the socket into memory for as long as the writes lag behind.
    if (job->kind == Job::Kind::download)
        reply->setReadBufferSize(S3Transport::readBuffer);

    struct State {
        QByteArray body;
        QByteArray chunk;          // the read buffer of a download, reused for every read
        qint64 written = 0;        // bytes of a download written to its file
        bool checked = false;      // the headers of a successful download were checked
        std::optional<S3ContentRange> range;
        bool timedOut = false;
    };
    auto state = std::make_shared<State>();

    NetworkClient::setDeadlines(reply, timeouts_.idleMs, timeouts_.requestMs, [state] { state->timedOut = true; });

    auto status = [reply] { return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); };
    auto fail = [job, reply](std::exception_ptr error) {
        if (!job->failure)
            job->failure = std::move(error);
        reply->abort();
    };

    // The headers of a successful download, checked once before anything is written.
    auto checkSuccess = [=](int code) {
        if (state->checked)
            return true;
        state->checked = true;
        state->range = S3ContentRange::parse(reply->rawHeader("Content-Range"));
        const QString problem = rangeProblem(code, state->range, job->sink);
        if (problem.isEmpty())
            return true;
        fail(std::make_exception_ptr(SFTPError::protocolError(problem)));
        return false;
    };

    // Writes what has come of a successful download's body, piece by piece: what is not read
    // stays in the socket, which holds the server back while the disk is busy.
    auto writeBody = [=](int code) {
        if (job->failure || !checkSuccess(code)) {
            reply->skip(reply->bytesAvailable());
            return;
        }
        if (state->chunk.isEmpty())
            state->chunk.resize(256 * 1024);
        for (;;) {
            const qint64 got = reply->read(state->chunk.data(), state->chunk.size());
            if (got <= 0)
                return;
            if (code == 206 && state->range && state->written + got > state->range->last - state->range->first + 1) {
                fail(std::make_exception_ptr(
                    SFTPError::protocolError(text("réponse du serveur S3 plus longue que la plage demandée"))));
                return;
            }
            if (!writeAt(job->sink.fd, state->chunk.constData(), got, job->sink.offset + state->written)) {
                const int error = errno;
                fail(std::make_exception_ptr(error == ENOSPC ? DiskFullError(job->sink.path)
                                                             : FileError(error ? error : EIO, job->sink.path)));
                return;
            }
            state->written += got;
        }
    };

    QObject::connect(reply, &QNetworkReply::readyRead, reply, [=] {
        const int code = status();
        if (job->kind == Job::Kind::download && isSuccess(code)) {
            writeBody(code);
            return;
        }
        const QByteArray bytes = reply->readAll();
        if (job->failure)
            return;
        if (job->kind == Job::Kind::download) {
            state->body.append(bytes.left(job->limit - state->body.size()));
            return;
        }
        state->body.append(bytes);
        if (state->body.size() > job->limit)
            fail(std::make_exception_ptr(SFTPError::protocolError(text("réponse du serveur S3 trop volumineuse"))));
    });

    // Qt ends an upload with a report of 0 bytes; progress never goes back.
    auto reported = std::make_shared<qint64>(0);
    auto report = [=](qint64 done, qint64 total) {
        if (done < *reported)
            return;
        *reported = done;
        if (job->progress)
            job->progress(uint64_t(std::max<qint64>(done, 0)),
                          total > 0 ? std::optional<uint64_t>(uint64_t(total)) : std::nullopt);
    };
    if (job->kind == Job::Kind::upload)
        QObject::connect(reply, &QNetworkReply::uploadProgress, reply, report);
    else if (job->kind == Job::Kind::download)
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [=](qint64 done, qint64 total) {
            if (!isSuccess(status()))
                return;
            // A range counts within the whole object.
            if (status() == 206 && state->range)
                total = state->range->total;
            report(done, total);
        });

    QObject::connect(reply, &QNetworkReply::sslErrors, reply, [=](const QList<QSslError>& errors) {
        const QList<QSslCertificate> chain = reply->sslConfiguration().peerCertificateChain();
        if (chain.isEmpty() || chain.first().isNull()) {
            job->refused = true;  // the handshake fails and the reply ends as cancelled below
            return;
        }
        const QUrl url = reply->url();
        const QString host = url.host();
        const int port = url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
        const QString fingerprint = S3PinnedCertificates::fingerprintText(chain.first());
        const QString stored = S3PinnedCertificates::pinned(host, port);
        if (!stored.isEmpty() && stored == fingerprint) {
            reply->ignoreSslErrors(errors);
            return;
        }
        QStringList reasons;
        for (const QSslError& error : errors)
            reasons.append(error.errorString());
        reasons.removeDuplicates();
        const QString reason = reasons.isEmpty() ? text("certificat non reconnu") : reasons.join(QStringLiteral(" ; "));
        job->question = S3CertificateRequest{host, port, fingerprint,
                                             stored.isEmpty() ? std::nullopt : std::optional<QString>(stored), reason};
    });

    QObject::connect(reply, &QNetworkReply::finished, client.context(), [=] {
        reply->deleteLater();
        const int code = status();
        const QNetworkReply::NetworkError error = reply->error();
        if (job->failure || job->question) {
            // The failure or the question decides.
        } else if (job->stopped) {
            job->failure = std::make_exception_ptr(Cancelled());
        } else if (job->refused) {
            job->failure = std::make_exception_ptr(S3NetworkError(S3URLError::cancelled, text("certificat refusé")));
        } else if (state->timedOut) {
            job->failure = std::make_exception_ptr(S3NetworkError(S3URLError::timedOut, text("délai dépassé")));
        } else if (NetworkError::isFailure(error, code)) {
            // No status at all while Qt reports no failure of its own: not an HTTP reply.
            const int number = NetworkError::isFailure(error, 1) ? NetworkError::code(error) : URLError::badServerResponse;
            job->failure = std::make_exception_ptr(S3NetworkError(urlError(number), NetworkError::description(number)));
        } else {
            job->reply.status = code;
            for (const auto& [name, value] : reply->rawHeaderPairs())
                job->reply.headers.append({name, value});
            if (job->kind == Job::Kind::download && isSuccess(code)) {
                writeBody(code);  // anything still unread
                job->reply.written = state->written;
                // A range must have come whole: Qt ends a reply whose Content-Length disagrees
                // with the Content-Range without an error.
                if (checkSuccess(code) && code == 206 && state->range
                    && state->written != state->range->last - state->range->first + 1)
                    job->failure = std::make_exception_ptr(
                        SFTPError::protocolError(text("réponse du serveur S3 incomplète")));
            } else {
                job->reply.body = std::move(state->body);
            }
        }
        job->completion.finish();
    });
}

// --- The blocking side -----------------------------------------------------------------------------

QtS3Transport::QtS3Transport(S3CertificateHandler handler, Timeouts timeouts)
    : handler_(std::move(handler)), timeouts_(timeouts), worker_(std::make_unique<Worker>(timeouts, nullptr))
{
}

QtS3Transport::~QtS3Transport() = default;

S3Reply QtS3Transport::run(Worker& on, Job& job, std::stop_token stop)
{
    for (;;) {
        Cancelled::check(stop);
        job.reset();
        Worker* worker = &on;
        const uint64_t id = job.id;
        worker->client.call(
            job.completion, [worker, &job] { worker->start(&job); }, [worker, &job, id] { worker->abort(&job, id); },
            stop);
        if (job.question) {
            if (stop.stop_requested())
                throw Cancelled();
            // Asked with no lock held; a yes is pinned and the request sent again.
            if (!handler_ || !handler_(*job.question))
                throw S3NetworkError(S3URLError::cancelled, text("certificat refusé"));
            S3PinnedCertificates::pin(job.question->host, job.question->port, job.question->fingerprint);
            continue;
        }
        if (job.failure)
            std::rethrow_exception(job.failure);
        return std::move(job.reply);
    }
}

S3Reply QtS3Transport::data(const S3HttpRequest& request, qint64 limit, std::stop_token stop)
{
    Job job;
    job.kind = Job::Kind::data;
    job.request = request;
    job.limit = limit;
    return run(*worker_, job, stop);
}

S3Reply QtS3Transport::upload(const S3HttpRequest& request, const std::optional<QByteArray>& body,
                            const std::optional<QString>& file, const S3Progress& progress, std::stop_token stop)
{
    Job job;
    job.kind = Job::Kind::upload;
    job.request = request;
    job.limit = S3Transport::uploadReplyLimit;
    job.body = body;
    job.file = file;
    job.progress = progress;
    return run(*worker_, job, stop);
}

S3Reply QtS3Transport::download(const S3HttpRequest& request, const S3DownloadSink& sink, const S3Progress& progress,
                              std::stop_token stop)
{
    Job job;
    job.kind = Job::Kind::download;
    job.request = request;
    job.limit = S3Transport::downloadErrorLimit;
    job.sink = sink;
    job.progress = progress;
    Worker& worker = downloadWorker();
    struct Done {
        std::atomic<int>& busy;
        ~Done() { --busy; }
    } done{worker.busy};
    return run(worker, job, stop);
}

QtS3Transport::Worker& QtS3Transport::downloadWorker()
{
    std::lock_guard guard(poolLock_);
    if (invalidated_) {
        ++worker_->busy;
        return *worker_;  // refuses every request
    }
    Worker* idlest = nullptr;
    for (const auto& worker : downloaders_)
        if (!idlest || worker->busy < idlest->busy)
            idlest = worker.get();
    if ((!idlest || idlest->busy > 0) && downloaders_.size() < size_t(S3Transport::downloadThreads)) {
        downloaders_.push_back(
            std::make_unique<Worker>(timeouts_, std::make_unique<NetworkWorker>(QStringLiteral("S3Download"))));
        idlest = downloaders_.back().get();
    }
    // Counted before the lock is let go, so that callers arriving together spread out.
    ++idlest->busy;
    return *idlest;
}

void QtS3Transport::invalidate()
{
    std::vector<Worker*> workers{worker_.get()};
    {
        std::lock_guard guard(poolLock_);
        invalidated_ = true;
        for (const auto& worker : downloaders_)
            workers.push_back(worker.get());
    }
    for (Worker* worker : workers)
        worker->client.runBlocking([worker] { worker->client.invalidate(); });
}

const S3Transport::Factory& NetworkParts::s3Transport()
{
    static const Maker<S3Transport, QtS3Transport, S3Transport::Setup> factory;
    return factory;
}

} // namespace kol

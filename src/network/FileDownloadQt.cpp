#include "network/NetworkParts.h"

#include "network/NetworkWorker.h"
#include "network/ReplyErrors.h"
#include "platform/AppInfo.h"
#include "platform/Error.h"
#include "updates/FileDownload.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <memory>
#include <unistd.h>

namespace kol {
namespace {

constexpr qint64 readBufferSize = 1 << 20;

QString missingFile()
{
    return QCoreApplication::translate("FileDownload", "fichier introuvable");
}

// One transfer, followed from redirect to redirect on the network thread.
struct Transfer {
    QUrl url;
    int fd = -1;
    qint64 maximumSize = 0;
    std::function<void(double)> progress;
    QSslConfiguration tls;
    int idleMs = 15'000;
    FileDownload::Pace pace;
    QDeadlineTimer deadline;  // of the whole transfer, from its first request
    uint64_t id = 0;
    NetworkClient* client = nullptr;
    NetworkCompletion completion;
    std::atomic<bool> stopped{false};
    bool completed = false;

    // The reply under way.
    int hops = 0;
    int status = 0;
    bool following = false;  // a redirect that will be followed: its body is not the file
    qint64 expected = -1;
    qint64 written = 0;
    bool exceeded = false;
    bool timedOut = false;
    FileDownload::Fetched::Limit limit = FileDownload::Fetched::Limit::none;
    int writeError = 0;

    // Outcome.
    std::optional<QString> failure;  // the reason of a download error
    bool cancelled = false;

    void issue();
    void headers(QNetworkReply* reply);
    void receive(QNetworkReply* reply);
    void finish(QNetworkReply* reply);
    bool bodyRefused();
    void complete()
    {
        if (completed)
            return;
        completed = true;
        completion.finish();
    }
};

void Transfer::issue()
{
    if (client->invalidated() || !client->manager() || stopped) {
        cancelled = true;
        return complete();
    }
    status = 0;
    following = false;
    expected = -1;
    written = 0;
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
        failure = missingFile();
        return complete();
    }
    QNetworkRequest request(url);
    NetworkClient::applyPrivacy(request);
    request.setSslConfiguration(tls);
    request.setRawHeader("User-Agent", "Kolvenmark/" + AppInfo::version().toUtf8());
    QNetworkReply* reply = client->manager()->get(request);
    // Reading pauses while this much waits to be written, so memory stays flat whatever the
    // file's size and the disk's speed.
    reply->setReadBufferSize(readBufferSize);
    client->track(reply, id);
    // A byte now and then restarts the wait for data, never these two.
    NetworkClient::setDeadlines(reply, idleMs, std::nullopt, [this] { timedOut = true; });
    auto* whole = new QTimer(reply);
    whole->setSingleShot(true);
    QObject::connect(whole, &QTimer::timeout, reply, [this, reply] {
        limit = FileDownload::Fetched::Limit::deadline;
        reply->abort();
    });
    whole->start(int(std::clamp<qint64>(deadline.remainingTime(), 1, std::numeric_limits<int>::max())));
    auto* pacing = new QTimer(reply);
    auto windowStart = std::make_shared<qint64>(0);
    QObject::connect(pacing, &QTimer::timeout, reply, [this, reply, windowStart] {
        // What is left of an announced length may be less than the minimum: a small file served
        // slowly to its end is not too slow.
        const qint64 due = expected >= 0 ? std::min(pace.minimumBytes, std::max<qint64>(expected - *windowStart, 0))
                                         : pace.minimumBytes;
        if (written - *windowStart < due) {
            limit = FileDownload::Fetched::Limit::rate;
            reply->abort();
            return;
        }
        *windowStart = written;
    });
    pacing->start(std::max(1, pace.windowMs));
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [this, reply] { headers(reply); });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [this, reply] { receive(reply); });
    QObject::connect(reply, &QNetworkReply::finished, client->context(), [this, reply] { finish(reply); });
}

void Transfer::headers(QNetworkReply* reply)
{
    status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    following = status >= 300 && status <= 399 && reply->hasRawHeader("Location")
        && RedirectGuard::follow(url, reply->rawHeader("Location")).has_value();
    if (following)
        return;
    bool known = false;
    const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    expected = known ? announced : -1;
    // Cut off before the first byte: a body announced larger than the cap is never fetched.
    if (expected > maximumSize) {
        exceeded = true;
        reply->abort();
    }
}

void Transfer::receive(QNetworkReply* reply)
{
    const QByteArray bytes = reply->readAll();
    if (following || exceeded || writeError || bytes.isEmpty())
        return;
    if (written + bytes.size() > maximumSize) {
        exceeded = true;
        reply->abort();
        return;
    }
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            writeError = n < 0 ? errno : ENOSPC;
            reply->abort();
            return;
        }
        done += n;
    }
    written += bytes.size();
    if (expected >= 1 && progress)
        progress(double(written) / double(expected));
}

// Whether the body ended the transfer itself, being larger than allowed or refused by the disk;
// the failure then says which.
bool Transfer::bodyRefused()
{
    if (exceeded)
        limit = FileDownload::Fetched::Limit::size;
    else if (writeError)
        failure = FileError::describe(writeError);
    return exceeded || writeError;
}

void Transfer::finish(QNetworkReply* reply)
{
    reply->deleteLater();
    if (completed)
        return;
    if (stopped || client->invalidated()) {
        cancelled = true;
        return complete();
    }
    if (bodyRefused() || limit != FileDownload::Fetched::Limit::none)
        return complete();
    if (timedOut) {
        failure = NetworkError::description(URLError::timedOut);
        return complete();
    }
    const QNetworkReply::NetworkError error = reply->error();
    const int finalStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (NetworkError::isFailure(error, finalStatus)) {
        const int code = NetworkError::isFailure(error, 1) ? NetworkError::code(error) : URLError::badServerResponse;
        failure = NetworkError::description(code);
        return complete();
    }
    status = finalStatus;
    if (following) {
        if (++hops > RedirectGuard::maximumHops) {
            failure = NetworkError::description(URLError::httpTooManyRedirects);
            return complete();
        }
        url = *RedirectGuard::follow(url, reply->rawHeader("Location"));
        issue();
        return;
    }
    // What the last readyRead left.
    receive(reply);
    if (bodyRefused())
        return complete();
    if (status == 0) {
        failure = missingFile();
        return complete();
    }
    complete();
}

class QtFileDownload final : public FileDownload::Network {
public:
    FileDownload::Fetched fetch(const FileDownload::Fetch& fetch, std::stop_token stop) const override
    {
        Transfer transfer;
        transfer.url = fetch.url;
        transfer.fd = fetch.fd;
        transfer.maximumSize = fetch.maximumSize;
        transfer.progress = fetch.progress;
        transfer.idleMs = fetch.session->idleMs;
        transfer.pace = fetch.pace;
        transfer.deadline = QDeadlineTimer(std::max<qint64>(1, fetch.pace.deadlineMs));
        transfer.id = NetworkClient::nextID();
        {
            // A session of its own, made from the service session's settings.
            NetworkClient client;
            transfer.client = &client;
            const QList<QSslCertificate> authorities = NetworkClient::authorities(fetch.session->extraCertificates);
            client.runBlocking([&] { transfer.tls = NetworkClient::strictTls(authorities); });
            // The flag is set on the network thread, before the abort it explains.
            client.call(
                transfer.completion, [&transfer] { transfer.issue(); },
                [&transfer, &client] {
                    transfer.stopped = true;
                    client.abort(transfer.id);
                },
                stop);
            // The client's end deletes what is left of the transfer's replies on the network thread.
        }

        return {transfer.status, transfer.cancelled, transfer.limit, transfer.failure};
    }
};

} // namespace

const FileDownload::Network& NetworkParts::fileDownload()
{
    static const QtFileDownload network;
    return network;
}

} // namespace kol

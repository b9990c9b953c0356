#pragma once
// The network thread of the application and the blocking calls made through it.
//
// Qt's network objects work only on the thread that owns them and need its event loop, while the
// protocol clients (S3, relay, maker service) are blocking code that runs on the pool. A
// NetworkWorker is a thread with an event loop; one is shared by the whole process, and a client
// that needs network work side by side with it (S3's parallel downloads) makes threads of its own.
// A NetworkClient is one client's QNetworkAccessManager on such a thread: connections, TLS
// sessions and certificate decisions are never shared between two clients, and a client can stop
// everything it has running without touching the others.
//
// A blocking call posts its start to the network thread and waits on a NetworkCompletion; a stop
// token posts an abort of the call's replies, named by id (never by a pointer that may be reused).

#include "platform/ExtraCertificates.h"

#include <QList>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QString>
#include <QThread>

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

class QNetworkAccessManager;
class QNetworkReply;
class QObject;

namespace kol {

class NetworkWorker {
public:
    explicit NetworkWorker(const QString& name);
    ~NetworkWorker();
    NetworkWorker(const NetworkWorker&) = delete;
    NetworkWorker& operator=(const NetworkWorker&) = delete;

    // The process's network thread, started on first use and stopped with the application object.
    static NetworkWorker& shared();

    // Runs `work` on the network thread: queued, or waiting for its end. A blocking run from the
    // network thread itself, or once the thread has stopped, runs at once on the calling thread.
    void post(std::function<void()> work);
    void runBlocking(const std::function<void()>& work);

    QThread* thread() { return &thread_; }

private:
    void start();
    QThread thread_;
    QObject* anchor_ = nullptr;  // lives on the thread; receives the posted work
};

// The end of one blocking call: finished once on the network thread, waited for by the caller.
class NetworkCompletion {
public:
    void finish();
    void wait();
    void reset();

private:
    std::mutex mutex_;
    std::condition_variable finished_;
    bool done_ = false;
};

class NetworkClient {
public:
    explicit NetworkClient(NetworkWorker& worker = NetworkWorker::shared());
    // Aborts whatever is still running and deletes the client's objects on the network thread.
    ~NetworkClient();
    NetworkClient(const NetworkClient&) = delete;
    NetworkClient& operator=(const NetworkClient&) = delete;

    void post(std::function<void()> work);
    void runBlocking(const std::function<void()>& work);

    // Runs `start` on the network thread and blocks until the call's completion is finished there.
    // While it waits, a stop request runs `onStop` on the network thread (once).
    void call(NetworkCompletion& completion, std::function<void()> start, std::function<void()> onStop,
              std::stop_token stop);

    // A new call id, unique in the process.
    static uint64_t nextID();

    // --- Network thread only ---------------------------------------------------------------------
    QNetworkAccessManager* manager() const { return manager_; }
    // Lives on the network thread, for connections and timers that end with the client.
    QObject* context() const { return context_; }
    // Lists the reply under the call's id until it is destroyed.
    void track(QNetworkReply* reply, uint64_t id);
    // Aborts the replies of the call; `before` runs first when there is one (abort() reports the
    // end at once). True when one was running.
    bool abort(uint64_t id, const std::function<void()>& before = {});
    // Aborts every running reply and refuses further calls from now on.
    void invalidate();
    bool invalidated() const { return invalidated_; }

    // What every request of the application's clients shares: redirects are the caller's to
    // decide, nothing comes from or goes to a cache, no cookie is sent or kept, no credential is
    // reused, and bodies come uncompressed (they are counted as they arrive).
    static void applyPrivacy(QNetworkRequest& request);
    // The certificates of `extraCertificates` (tests' own authorities), read once by the client that
    // holds them and shared by its network threads.
    static QList<QSslCertificate> authorities(const ExtraCertificates& extraCertificates);
    // The TLS settings of the maker service's and the relay's requests: the system's trust store
    // plus `authorities`, TLS 1.2 or later, X25519 offered first for the key agreement. Network
    // thread only: the default configuration is read there.
    static QSslConfiguration strictTls(const QList<QSslCertificate>& authorities);
    // Aborts the reply when no data moves in either direction for `idleMs`, or when `wholeMs`
    // passes first; `expired` runs just before the abort.
    static void setDeadlines(QNetworkReply* reply, int idleMs, std::optional<qint64> wholeMs,
                             std::function<void()> expired);

private:
    NetworkWorker& worker_;
    QObject* context_ = nullptr;
    QNetworkAccessManager* manager_ = nullptr;
    bool invalidated_ = false;
};

// One blocking exchange of a client: `worker.start(&job)` on the network thread, waited for until
// `job.completion` is finished; a stop marks the job cancelled and aborts its replies there. The
// job's failure is thrown again, else its reply handed back.
template <typename Worker, typename Job>
auto runExchange(Worker& worker, Job& job, std::stop_token stop)
{
    const uint64_t id = job.id;
    std::stop_callback cancelling(stop, [&job] { job.cancelled = true; });
    worker.client.call(
        job.completion, [&worker, &job] { worker.start(&job); }, [&worker, id] { worker.client.abort(id); }, stop);
    if (job.failure)
        std::rethrow_exception(job.failure);
    return std::move(job.reply);
}

} // namespace kol

/*
 * Runs a small HTTP or HTTPS server on the loopback address, in a thread of its own, and lets a
 * handler decide each reply. Bytes from a connection are gathered until a request is complete; it
 * is then recorded, passed to the handler and answered, possibly late, in pieces or not at all.
 * The sockets live on the server thread, so calls that touch them are queued there and waited for,
 * while the handler and the recorded requests are shared under a mutex.
 */
#include "peers/FakeHttpServer.h"

#include "platform/Process.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <memory>

namespace kol::test {

// Names match without regard to case and the first match wins. A missing header and an empty one
// both give an empty array.
QByteArray FakeHttpRequest::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

FakeHttpResponse FakeHttpResponse::xml(int status, const QByteArray& body)
{
    FakeHttpResponse response;
    response.status = status;
    response.headers = {{"Content-Type", "application/xml"}};
    response.body = body;
    return response;
}

TlsFiles makeSelfSignedCertificate(const QString& folder, const QString& name)
{
    TlsFiles files{QDir(folder).filePath(name + ".crt"), QDir(folder).filePath(name + ".key")};
    ProcessRequest request;
    request.program = "/usr/bin/openssl";
    request.arguments = {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                         "-keyout", files.key.toStdString(), "-out", files.certificate.toStdString(),
                         "-subj", "/CN=" + name.toStdString(),
                         "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"};
    request.mergeStderr = true;
    const ProcessResult result = runProcess(request);
    if (!result.succeeded())
        qFatal("openssl failed: %s", result.out.c_str());
    return files;
}

class FakeHttpServer::Impl : public QObject {
public:
    Impl(Handler handler, std::optional<TlsFiles> tls) : handler_(std::move(handler))
    {
        // The thread must be running before the blocking call, which waits for its event loop.
        // When the constructor returns, listen() has finished and the port is known.
        thread_.start();
        moveToThread(&thread_);
        QMetaObject::invokeMethod(this, [this, tls] { listen(tls); }, Qt::BlockingQueuedConnection);
    }

    ~Impl() override
    {
        // The server and the sockets it owns are deleted on their own thread, while its event loop
        // still runs; only then is the thread stopped. Destroying this object from that thread
        // would deadlock.
        QMetaObject::invokeMethod(this, [this] { delete server_; server_ = nullptr; }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }

    void listen(const std::optional<TlsFiles>& tls)
    {
        secure_ = tls.has_value();
        if (tls) {
            auto* server = new QSslServer;
            server->setSslConfiguration(configuration(*tls));
            server_ = server;
            connect(server, &QSslServer::startedEncryptionHandshake, this, [](QSslSocket*) {});
            // A connection whose handshake fails never reaches serve(), so its socket is released
            // here.
            connect(server, &QSslServer::errorOccurred, this, [](QSslSocket* socket, QAbstractSocket::SocketError) {
                socket->deleteLater();
            });
        } else {
            server_ = new QTcpServer;
        }
        connect(server_, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket* socket = server_->nextPendingConnection())
                serve(socket);
        });
        // Port 0 lets the system pick a free port, which can be read back only after listening.
        server_->listen(QHostAddress::LocalHost, 0);
        port_ = server_->serverPort();
    }

    static QSslConfiguration configuration(const TlsFiles& tls)
    {
        QFile certificate(tls.certificate), key(tls.key);
        certificate.open(QIODevice::ReadOnly);
        key.open(QIODevice::ReadOnly);
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(QSslCertificate(certificate.readAll()));
        configuration.setPrivateKey(QSslKey(key.readAll(), QSsl::Rsa));
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        return configuration;
    }

    void serve(QTcpSocket* socket)
    {
        // One buffer per connection, kept alive by the lambda, since a request may arrive over
        // several reads.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            // One read may hold several requests, so the loop goes on until what is left is
            // incomplete.
            for (;;) {
                const qsizetype end = buffer->indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                FakeHttpRequest request;
                // Splitting at the line feed leaves a carriage return, which trimming removes.
                // "GET /a HTTP/1.1" gives method "GET" and target "/a".
                const QList<QByteArray> lines = buffer->left(end).split('\n');
                const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
                request.method = first.value(0);
                request.target = first.value(1);
                qsizetype length = 0;
                for (qsizetype i = 1; i < lines.size(); ++i) {
                    const qsizetype colon = lines[i].indexOf(':');
                    if (colon < 0)
                        continue;
                    request.headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
                    if (request.headers.last().first.compare("content-length", Qt::CaseInsensitive) == 0)
                        length = request.headers.last().second.toLongLong();
                }
                // With the blank line found at 50 and a length of 10, 64 bytes are needed. Until
                // then the buffer stays untouched and the head is parsed again on the next read.
                if (buffer->size() < end + 4 + length)
                    return;
                request.body = buffer->mid(end + 4, length);
                buffer->remove(0, end + 4 + length);
                answer(socket, request);
            }
        });
    }

    void answer(QTcpSocket* socket, const FakeHttpRequest& request)
    {
        Handler handler;
        {
            // The handler is copied under the lock but called after its release, so it may itself
            // call requests() or setHandler(). Its own request is already in the list by then.
            std::lock_guard guard(mutex_);
            requests_.append(request);
            handler = handler_;
        }
        const FakeHttpResponse response = handler(request);
        // The connection stays open without a reply, so the client has to give up by itself.
        if (response.hang)
            return;
        // The client may disconnect during a delay, which deletes the socket; the guarded pointer
        // then turns null.
        QPointer<QTcpSocket> target(socket);
        auto write = [target, response, head = request.method == "HEAD"] {
            if (!target)
                return;
            if (response.drop) {
                target->abort();
                return;
            }
            QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + " X\r\n";
            for (const auto& [name, value] : response.headers)
                out += name + ": " + value + "\r\n";
            // The length is that of the full body even for HEAD, whose body is left out below.
            if (response.announceLength)
                out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
            else
                out += "Transfer-Encoding: chunked\r\n";
            out += "\r\n";
            const QByteArray body = head ? QByteArray() : response.body;
            // A trickled body of 5 bytes goes out as 2 and then 3. Otherwise the first part is the
            // whole body and the second is empty.
            const qsizetype half = response.trickleMs > 0 ? body.size() / 2 : body.size();
            // Chunk sizes are hexadecimal, so 26 bytes are announced as "1a". Empty data is not
            // framed, because a chunk of size zero would end the body early.
            auto piece = [chunked = !response.announceLength](const QByteArray& bytes) {
                if (!chunked || bytes.isEmpty())
                    return bytes;
                return QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n";
            };
            if (response.dripMs > 0) {
                // One byte now and then: a server that never lets a wait for data run out.
                target->write(out);
                // As a child of the socket, the timer ends with the connection. The shared counter
                // keeps its place between ticks: a body of 3 bytes takes three ticks, and a fourth
                // one ends it.
                auto* drip = new QTimer(target);
                auto sent = std::make_shared<qsizetype>(0);
                QObject::connect(drip, &QTimer::timeout, target, [target, drip, sent, body, piece,
                                                                   chunked = !response.announceLength] {
                    if (*sent >= body.size()) {
                        if (chunked)
                            target->write("0\r\n\r\n");
                        drip->stop();
                        return;
                    }
                    target->write(piece(body.mid((*sent)++, 1)));
                });
                drip->start(response.dripMs);
                return;
            }
            target->write(out + piece(body.left(half)));
            auto finish = [target, rest = piece(body.mid(half)), chunked = !response.announceLength, head] {
                if (!target)
                    return;
                target->write(rest);
                // The closing chunk belongs to the body, so a HEAD reply must not carry it.
                if (chunked && !head)
                    target->write("0\r\n\r\n");
            };
            if (response.trickleMs > 0)
                QTimer::singleShot(response.trickleMs, target, finish);
            else
                finish();
        };
        if (response.delayMs > 0)
            QTimer::singleShot(response.delayMs, socket, write);
        else
            write();
    }

    QThread thread_;
    // Used on the server thread only.
    QTcpServer* server_ = nullptr;
    // The port and the secure flag are set in listen(), before the constructor returns, and not
    // changed later, so other threads read them without the lock.
    int port_ = 0;
    bool secure_ = false;
    // Guards the handler and the request list.
    mutable std::mutex mutex_;
    Handler handler_;
    QList<FakeHttpRequest> requests_;
};

FakeHttpServer::FakeHttpServer(Handler handler, std::optional<TlsFiles> tls)
    : impl_(std::make_unique<Impl>(std::move(handler), std::move(tls)))
{
}

FakeHttpServer::~FakeHttpServer() = default;

int FakeHttpServer::port() const
{
    return impl_->port_;
}

QString FakeHttpServer::baseUrl() const
{
    return (impl_->secure_ ? QStringLiteral("https://127.0.0.1:") : QStringLiteral("http://127.0.0.1:"))
        + QString::number(port());
}

QList<FakeHttpRequest> FakeHttpServer::requests() const
{
    std::lock_guard guard(impl_->mutex_);
    return impl_->requests_;
}

// Applies from the next request; one already being answered keeps the handler it copied.
void FakeHttpServer::setHandler(Handler handler)
{
    std::lock_guard guard(impl_->mutex_);
    impl_->handler_ = std::move(handler);
}

// Needs a server that was created with TLS, as the cast is unchecked. New connections get the new
// certificate once this returns. Calling it from a handler would deadlock, since handlers run on
// the thread it waits for.
void FakeHttpServer::setTls(const TlsFiles& tls)
{
    Impl* impl = impl_.get();
    QMetaObject::invokeMethod(impl, [impl, tls] {
        static_cast<QSslServer*>(impl->server_)->setSslConfiguration(Impl::configuration(tls));
    }, Qt::BlockingQueuedConnection);
}

} // namespace kol::test

#pragma once
// A scriptable HTTP/1.1 server on 127.0.0.1 (plain or TLS) for the S3 tests: every request is
// recorded and answered by the test's handler, which can also delay, hang or drop the connection.
// It runs on a thread of its own, so blocking clients can be tested from the test's thread.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace kol::test {

struct FakeHttpRequest {
    QByteArray method;
    QByteArray target;  // path and query, as on the wire
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    QByteArray header(const QByteArray& name) const;
    QByteArray path() const { return target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?')); }
    QByteArray query() const { return target.contains('?') ? target.mid(target.indexOf('?') + 1) : QByteArray(); }
};

struct FakeHttpResponse {
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    int delayMs = 0;            // before the answer is written
    bool hang = false;          // never answer
    bool drop = false;          // close the connection without an answer
    bool announceLength = true; // false: no Content-Length, the body is sent in chunks
    int trickleMs = 0;          // the second half of the body follows after this pause
    int dripMs = 0;             // the body goes one byte at a time, one every this many ms
    static FakeHttpResponse xml(int status, const QByteArray& body);
};

struct TlsFiles {
    QString certificate;  // PEM
    QString key;          // PEM
};
// A self-signed certificate for 127.0.0.1 and localhost made with openssl in `folder`.
TlsFiles makeSelfSignedCertificate(const QString& folder, const QString& name);

class FakeHttpServer {
public:
    using Handler = std::function<FakeHttpResponse(const FakeHttpRequest&)>;

    explicit FakeHttpServer(Handler handler, std::optional<TlsFiles> tls = std::nullopt);
    ~FakeHttpServer();

    int port() const;
    QString baseUrl() const;  // http(s)://127.0.0.1:<port>
    QList<FakeHttpRequest> requests() const;
    void setHandler(Handler handler);
    // Serves another certificate from now on.
    void setTls(const TlsFiles& tls);

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace kol::test

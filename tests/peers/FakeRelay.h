#pragma once
// The fake relay service (tests/peers/fake_relay.py) on 127.0.0.1, started once per test program
// with a self-signed certificate: both box APIs over TLS, a TLS 1.1-only listener, and a plain
// control listener through which the test scripts faults, seeds files and counts requests.

#include "peers/RelayPeer.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>
#include <optional>

namespace kol::test {

class FakeRelay final : public RelayPeer {
public:
    // The program's one relay, started on first use; the test fails (qFatal) when it cannot start.
    // Every call resets its boxes, faults and counts.
    static FakeRelay& fresh();

    int port() const { return port_; }
    int tls11Port() const { return tls11Port_; }
    QUrl baseURL() const override;  // https://127.0.0.1:<port>
    QList<QSslCertificate> certificates() const override { return certificates_; }
    QString certificateFile() const override { return certificateFile_; }

    void reset();
    // The next `times` requests of `path` (and `method`, when given) get this answer instead:
    // status, body, bodySize, json, headers, chunked, falseLength, stall (s), drop, redirect; with
    // "through" true the request is served as usual after its stall; with "lost" true it is served
    // and its answer broken off after its head.
    void fault(const QString& path, QJsonObject answer, int times = 1);
    void seed(const QString& kind, const QString& box, const QString& name, const QByteArray& data,
              const QJsonObject& extra = {});
    // Drops one file of a box, or every file of it when `name` is empty, as the relay does when a
    // file's retention ends; the box keeps its token.
    void erase(const QString& kind, const QString& box, const QString& name = {});
    // Lowers the relay's own limits for one kind ("sync" or "team") until the next reset: bytes of
    // one file, files of one box, bytes of one box; an absent value keeps the limit.
    void limit(const QString& kind, std::optional<qint64> file, std::optional<int> count, std::optional<qint64> total);
    int requestCount() const;
    QJsonArray log() const;  // {"method", "path", "ifMatch", "cookie", "userAgent"} per request
    QList<QJsonObject> requests(const QString& method) const;  // the log's entries of one method
    std::optional<QByteArray> stored(const QString& kind, const QString& box, const QString& name) const override;

private:
    FakeRelay() = default;
    void start();
    QByteArray control(const QByteArray& method, const QString& path, const QByteArray& body = {}) const;

    int port_ = 0;
    int controlPort_ = 0;
    int tls11Port_ = 0;
    QList<QSslCertificate> certificates_;
    QString certificateFile_;
};

} // namespace kol::test

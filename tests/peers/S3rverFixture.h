#pragma once
// s3rver (the npm package pinned in tests/peers/s3) on 127.0.0.1 for the S3 tests and benchmarks:
// its own data folder and port, plain or TLS, stopped with the fixture. Keys "S3RVER"/"S3RVER".
// /usr/bin/aws reaches it with awsCommand(), under a fresh HOME so no user setting leaks in.

#include "peers/FakeHttpServer.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <optional>

namespace kol::test {



class S3rverFixture {
public:
    S3rverFixture();
    ~S3rverFixture();
    S3rverFixture(const S3rverFixture&) = delete;
    S3rverFixture& operator=(const S3rverFixture&) = delete;

    // Starts the server (on `port` when given, else a free one); false with error() filled when it
    // could not. With `tls` it serves HTTPS with that certificate. A running server is stopped first;
    // its data folder is kept.
    bool start(std::optional<TlsFiles> tls = std::nullopt, int port = 0);
    void stop();
    QString error() const { return error_; }

    int port() const { return port_; }
    QString endpointUrl() const;  // http(s)://127.0.0.1:<port>
    static QString accessKey() { return QStringLiteral("S3RVER"); }
    static QString secretKey() { return QStringLiteral("S3RVER"); }
    QString dataFolder() const { return data_.path(); }

    // "/usr/bin/aws" and the environment that points it at this server.
    static QString aws();
    QProcessEnvironment awsEnvironment() const;
    // Runs aws with `arguments` plus --endpoint-url; the exit code, stdout in `output`.
    int runAws(const QStringList& arguments, QByteArray* output = nullptr, int timeoutMs = 600'000) const;

private:
    QTemporaryDir data_;
    QTemporaryDir home_;
    std::unique_ptr<QProcess> process_;
    int port_ = 0;
    bool secure_ = false;
    QString error_;
};

} // namespace kol::test

/*
 * Runs the s3rver script under node as a local S3 service, with or without TLS, and runs the aws
 * command line against it. start() replaces a server already running and returns true only once
 * the port answers. The port and scheme it records form endpointUrl(), which runAws() adds to each
 * command, so start() has to come first.
 */
#include "peers/S3rverFixture.h"
#include "peers/CheckoutPaths.h"

#include "peers/FakeHttpServer.h"
#include "peers/TestPorts.h"

#include <QFile>

#include <csignal>
#include <sys/prctl.h>

namespace kol::test {

S3rverFixture::S3rverFixture() = default;

S3rverFixture::~S3rverFixture()
{
    stop();
}

bool S3rverFixture::start(std::optional<TlsFiles> tls, int port)
{
    stop();
    const QString script = sourceDir() + QStringLiteral("/tests/peers/s3/node_modules/s3rver/bin/s3rver.js");
    if (!QFile::exists(script)) {
        error_ = QStringLiteral("s3rver is not installed: run scripts/setup");
        return false;
    }
    // A positive port is taken as given, so a test can bring the server back at the same address;
    // otherwise a free one is picked.
    port_ = port > 0 ? port : freeLoopbackPort();
    secure_ = tls.has_value();
    // s3rver hashes its continuation tokens with a digest that OpenSSL 3 keeps in its legacy provider.
    QStringList arguments{QStringLiteral("--openssl-legacy-provider"), script, QStringLiteral("-d"), data_.path(), QStringLiteral("-a"), QStringLiteral("127.0.0.1"),
                          QStringLiteral("-p"), QString::number(port_), QStringLiteral("--no-vhost-buckets")};
    // KOL_S3RVER_LOG=1 shows the server's own log of each request.
    const bool log = qEnvironmentVariableIsSet("KOL_S3RVER_LOG");
    if (!log)
        arguments << QStringLiteral("--silent");
    if (tls)
        arguments << QStringLiteral("--key") << tls->key << QStringLiteral("--cert") << tls->certificate;
    process_ = std::make_unique<QProcess>();
    // Errors always reach the test's own output. Standard output is either shown too or sent to
    // the null device, since nothing here reads it.
    process_->setProcessChannelMode(log ? QProcess::ForwardedChannels : QProcess::ForwardedErrorChannel);
    if (!log)
        process_->setStandardOutputFile(QProcess::nullDevice());
    // The server ends with the test program, even one that crashed.
    process_->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    process_->start(QStringLiteral("node"), arguments);
    // A started node proves little, as the script may still fail to load; an answering port shows
    // the server is up.
    if (!process_->waitForStarted(10'000) || !waitForListener(port_, 20'000)) {
        error_ = QStringLiteral("s3rver did not start on port %1").arg(port_);
        stop();
        return false;
    }
    return true;
}

void S3rverFixture::stop()
{
    // process_ is null before the first start and after a stop, so start() and the destructor can
    // call this at any time.
    if (!process_)
        return;
    if (process_->state() != QProcess::NotRunning) {
        process_->terminate();
        if (!process_->waitForFinished(5'000)) {
            process_->kill();
            process_->waitForFinished(5'000);
        }
    }
    process_.reset();
}

QString S3rverFixture::endpointUrl() const
{
    return QStringLiteral("%1://127.0.0.1:%2").arg(secure_ ? QStringLiteral("https") : QStringLiteral("http")).arg(port_);
}

QString S3rverFixture::aws()
{
    return QFile::exists(QStringLiteral("/usr/bin/aws")) ? QStringLiteral("/usr/bin/aws") : QStringLiteral("aws");
}

QProcessEnvironment S3rverFixture::awsEnvironment() const
{
    // Built from nothing, not from the test's environment, so a developer's own AWS variables
    // cannot leak in. HOME points to the fixture's folder for the same reason: the tool looks for
    // its profiles there. Turning the metadata service off keeps it from searching the network for
    // credentials.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    environment.insert(QStringLiteral("HOME"), home_.path());
    environment.insert(QStringLiteral("AWS_ACCESS_KEY_ID"), accessKey());
    environment.insert(QStringLiteral("AWS_SECRET_ACCESS_KEY"), secretKey());
    environment.insert(QStringLiteral("AWS_DEFAULT_REGION"), QStringLiteral("us-east-1"));
    environment.insert(QStringLiteral("AWS_EC2_METADATA_DISABLED"), QStringLiteral("true"));
    return environment;
}

int S3rverFixture::runAws(const QStringList& arguments, QByteArray* output, int timeoutMs) const
{
    QProcess process;
    process.setProcessEnvironment(awsEnvironment());
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The endpoint is added here, so a caller passes only the command, such as "s3 ls". Without it
    // the tool would contact the public service.
    process.start(aws(), QStringList(arguments) << QStringLiteral("--endpoint-url") << endpointUrl());
    // A timeout, a failed start and a crash all give -1, which no normal exit code on Linux (0 to
    // 255) can equal. `output` is left untouched on a timeout.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    if (output)
        *output = process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

} // namespace kol::test

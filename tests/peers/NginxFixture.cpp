/*
 * Writes an nginx configuration into a temporary folder and runs nginx in the foreground on a free
 * loopback port. Files, logins and directives are meant to be in place before start(), which
 * builds the configuration from them. Each start() first stops the previous server, so the same
 * folder can be served again with other settings. The destructor stops nginx and deletes the
 * folder.
 */
#include "peers/NginxFixture.h"

#include "peers/PeerLaunch.h"
#include "peers/TestPorts.h"
#include "platform/Process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <sys/stat.h>
#include <unistd.h>

namespace kol::test {

namespace {

// Replaces the file by default; with Append it adds to the end. A short write counts as a failure.
bool writeText(const QString& path, const QByteArray& text, QIODevice::OpenMode mode = QIODevice::Truncate)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | mode) && f.write(text) == text.size();
}

QString nginxProgram()
{
    return QFileInfo::exists(QStringLiteral("/usr/sbin/nginx")) ? QStringLiteral("/usr/sbin/nginx")
                                                                : QStringLiteral("/usr/bin/nginx");
}

} // namespace

NginxFixture::NginxFixture()
{
    // Used only to get a unique folder. Its automatic removal is turned off because this local
    // object ends with the constructor, while the folder must last until the destructor.
    QTemporaryDir tmp(QDir::tempPath() + QStringLiteral("/nginx-XXXXXX"));
    tmp.setAutoRemove(false);
    folder_ = tmp.path();
    QDir().mkpath(root());
    QDir().mkpath(folder_ + QStringLiteral("/temp"));
}

NginxFixture::~NginxFixture()
{
    // nginx writes its logs and temporary files in this folder, so it has to end before the folder
    // is removed.
    stop();
    QDir(folder_).removeRecursively();
}

bool NginxFixture::writeFile(const QString& relative, const QByteArray& data)
{
    // `relative` may name subfolders, which are created on the way. An existing file is replaced.
    const QString path = root() + QLatin1Char('/') + relative;
    QDir().mkpath(QFileInfo(path).absolutePath());
    return writeText(path, data);
}

bool NginxFixture::addLogin(const QString& file, const QString& user, const QString& password)
{
    // Appends one "user:hash" line to a file beside the served root, not inside it, so the hashes
    // are not among the files written for serving. Each call adds a line, so one file can hold
    // several logins.
    ProcessRequest openssl;
    openssl.program = "/usr/bin/openssl";
    // The password goes through standard input, not the command line.
    openssl.arguments = {"passwd", "-apr1", "-stdin"};
    openssl.stdinData = password.toStdString() + "\n";
    openssl.timeoutMs = 30000;
    const ProcessResult made = runProcess(openssl);
    if (!made.succeeded()) {
        error_ = QStringLiteral("openssl passwd a échoué");
        return false;
    }
    // openssl ends its output with a newline; trimming it keeps the entry to exactly one line.
    const QByteArray line = user.toUtf8() + ':' + QByteArray::fromStdString(made.out).trimmed() + '\n';
    return writeText(folder_ + QLatin1Char('/') + file, line, QIODevice::Append);
}

QString NginxFixture::baseURL() const
{
    return (tls_ ? QStringLiteral("https://127.0.0.1:%1") : QStringLiteral("http://127.0.0.1:%1")).arg(port_);
}

QString NginxFixture::errorLog() const
{
    QFile f(folder_ + QStringLiteral("/error.log"));
    // Gives an empty string when the log does not exist, as before the first start.
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

bool NginxFixture::start(bool tls)
{
    stop();
    error_.clear();
    tls_ = tls;
    // Made once and reused by later starts, so a client that trusts it can go on doing so after a
    // restart. "-nodes" leaves the key without a passphrase, which nginx could not ask for here.
    if (tls && !QFileInfo::exists(certificate())) {
        ProcessRequest openssl;
        openssl.program = "/usr/bin/openssl";
        openssl.arguments = {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                             "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                             "-keyout", (folder_ + QStringLiteral("/key.pem")).toStdString(),
                             "-out", certificate().toStdString()};
        // The error below quotes only the standard output, so openssl's messages are merged into
        // it.
        openssl.mergeStderr = true;
        openssl.timeoutMs = 60000;
        const ProcessResult made = runProcess(openssl);
        if (!made.succeeded()) {
            error_ = QStringLiteral("openssl : ") + QString::fromStdString(made.out);
            return false;
        }
    }
    const QString temp = folder_ + QStringLiteral("/temp");
    // Another process can take the port between its choice and nginx's bind, so up to five ports
    // are tried, with the configuration rewritten for each.
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = freeLoopbackPort();
        QStringList config;
        // As root the workers would otherwise become "nobody", who cannot read the test's folder.
        if (::geteuid() == 0)
            config << QStringLiteral("user root;");
        // Without "daemon off" nginx would fork into the background and the spawned process would
        // end, leaving stop() with a pid that is no longer the server's.
        config << QStringLiteral("daemon off;") << QStringLiteral("worker_processes %1;").arg(workerProcesses_)
               << QStringLiteral("pid %1/nginx.pid;").arg(folder_)
               << QStringLiteral("error_log %1/error.log warn;").arg(folder_)
               << QStringLiteral("events { worker_connections %1; }").arg(workerConnections_) << QStringLiteral("http {")
               << QStringLiteral("  include /etc/nginx/mime.types;")
               << QStringLiteral("  default_type application/octet-stream;")
               << QStringLiteral("  access_log %1/access.log;").arg(folder_)
               << QStringLiteral("  client_body_temp_path %1/body;").arg(temp)
               << QStringLiteral("  proxy_temp_path %1/proxy;").arg(temp)
               << QStringLiteral("  fastcgi_temp_path %1/fastcgi;").arg(temp)
               << QStringLiteral("  uwsgi_temp_path %1/uwsgi;").arg(temp)
               << QStringLiteral("  scgi_temp_path %1/scgi;").arg(temp) << httpDirectives_ << QStringLiteral("  server {")
               << QStringLiteral("    listen 127.0.0.1:%1%2;").arg(port_).arg(tls ? QStringLiteral(" ssl") : QString())
               << QStringLiteral("    server_name localhost;") << QStringLiteral("    root %1;").arg(root());
        // The key made above is used unless key_ names another one.
        if (tls)
            config << QStringLiteral("    ssl_certificate %1;").arg(certificate())
                   << QStringLiteral("    ssl_certificate_key %1;")
                          .arg(key_.isEmpty() ? folder_ + QStringLiteral("/key.pem") : key_);
        // directives_ lands inside the server block, whereas httpDirectives_ went in ahead of it,
        // at the http level.
        config << directives_ << QStringLiteral("  }") << QStringLiteral("}");
        const QString configFile = folder_ + QStringLiteral("/nginx.conf");
        writeText(configFile, config.join(QLatin1Char('\n')).toUtf8() + "\n");

        // "-e" sets the error log for the time before the configuration has been read, so that
        // early complaints also reach errorLog().
        SpawnOptions spawn;
        spawn.program = nginxProgram().toStdString();
        spawn.arguments = {"-p", folder_.toStdString(), "-c", configFile.toStdString(), "-e",
                           (folder_ + QStringLiteral("/error.log")).toStdString()};
        spawn.mergeStderr = true;
        // Three outcomes: a positive pid is a server that listens, 0 gives up at once with the
        // reason in error_, and a negative value moves on to another port.
        pid_ = startListening(spawn, port_, error_);
        if (pid_ == 0) {
            pid_ = -1;
            return false;
        }
        if (pid_ > 0)
            return true;
        pid_ = -1; // ended or never listened: the next port is tried
    }
    error_ = QStringLiteral("nginx n'a pas démarré : ") + errorLog();
    return false;
}

void NginxFixture::stop()
{
    // Resetting the pid makes a repeated stop() harmless, as when the destructor follows an
    // explicit call.
    if (pid_ > 0) {
        terminateProcess(pid_, 3000);
        pid_ = -1;
    }
}

} // namespace kol::test

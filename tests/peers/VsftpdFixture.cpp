#include "peers/VsftpdFixture.h"

#include "peers/SshdFixture.h"
#include "peers/PeerLaunch.h"
#include "peers/TestPorts.h"
#include "platform/Process.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <sys/stat.h>
#include <unistd.h>

namespace kol::test {

namespace {

bool writeText(const QString& path, const QByteArray& text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

} // namespace

VsftpdFixture::~VsftpdFixture() { stop(); }

VsftpdFixture& VsftpdFixture::shared()
{
    static VsftpdFixture fixture;
    if (!fixture.running())
        fixture.start();
    return fixture;
}

QString VsftpdFixture::log() const
{
    QFile f(folder_ + QStringLiteral("/vsftpd.log"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

bool VsftpdFixture::start(int port)
{
    stop();
    error_.clear();
    if (::geteuid() != 0) {
        error_ = QStringLiteral("vsftpd a besoin de root pour les comptes locaux");
        return false;
    }
    SshdFixture account;
    if (!account.prepareAccount()) {
        error_ = account.error();
        return false;
    }
    user_ = account.user();
    password_ = account.password();
    home_ = account.userHome();

    QTemporaryDir tmp(QDir::tempPath() + QStringLiteral("/vsftpd-XXXXXX"));
    tmp.setAutoRemove(false);
    folder_ = tmp.path();
    ::chmod(QFile::encodeName(folder_).constData(), 0755);
    const QString empty = folder_ + QStringLiteral("/empty");
    QDir().mkpath(empty);
    ::chmod(QFile::encodeName(empty).constData(), 0755);

    ProcessRequest openssl;
    openssl.program = "/usr/bin/openssl";
    openssl.arguments = {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                         "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                         "-keyout", (folder_ + QStringLiteral("/key.pem")).toStdString(),
                         "-out", certificate().toStdString()};
    openssl.mergeStderr = true;
    const ProcessResult made = runProcess(openssl);
    if (!made.succeeded()) {
        error_ = QStringLiteral("openssl : ") + QString::fromStdString(made.out);
        return false;
    }

    for (int attempt = 0; attempt < (port > 0 ? 1 : 5); ++attempt) {
        port_ = port > 0 ? port : freeLoopbackPort();
        // A passive range of 200 ports below the system's ephemeral ports (32768 up): on loopback
        // the client's own data connections take ephemeral ports, and a thousand small files leave
        // as many in TIME_WAIT; inside that span vsftpd found nine busy ports in a row ("500 OOPS:
        // vsf_sysutil_bind") and ended the session.
        const int passive = 20000 + (port_ * 7 + attempt * 50) % 12000;
        QStringList config{
            QStringLiteral("listen=YES"),
            QStringLiteral("listen_ipv6=NO"),
            QStringLiteral("listen_address=127.0.0.1"),
            QStringLiteral("listen_port=%1").arg(port_),
            QStringLiteral("background=NO"),
            QStringLiteral("anonymous_enable=NO"),
            QStringLiteral("local_enable=YES"),
            QStringLiteral("write_enable=YES"),
            QStringLiteral("local_umask=022"),
            chmodEnabled ? QStringLiteral("chmod_enable=YES") : QStringLiteral("chmod_enable=NO"),
            QStringLiteral("userlist_enable=NO"),
            QStringLiteral("pam_service_name=vsftpd"),
            QStringLiteral("seccomp_sandbox=NO"),
            QStringLiteral("isolate=NO"),
            QStringLiteral("isolate_network=NO"),
            QStringLiteral("secure_chroot_dir=") + empty,
            QStringLiteral("pasv_enable=YES"),
            QStringLiteral("pasv_address=127.0.0.1"),
            QStringLiteral("pasv_min_port=%1").arg(passive),
            QStringLiteral("pasv_max_port=%1").arg(passive + 200),
            QStringLiteral("ssl_enable=YES"),
            QStringLiteral("rsa_cert_file=") + certificate(),
            QStringLiteral("rsa_private_key_file=") + folder_ + QStringLiteral("/key.pem"),
            QStringLiteral("force_local_logins_ssl=NO"),
            QStringLiteral("force_local_data_ssl=NO"),
            QStringLiteral("allow_anon_ssl=NO"),
            QStringLiteral("require_ssl_reuse=NO"),
            QStringLiteral("ssl_ciphers=HIGH"),
            QStringLiteral("xferlog_enable=YES"),
            QStringLiteral("vsftpd_log_file=") + folder_ + QStringLiteral("/vsftpd.log"),
            QStringLiteral("max_clients=200"),
            QStringLiteral("max_per_ip=%1").arg(connectionsPerAddress),
        };
        if (dataAcceptSeconds > 0)
            config << QStringLiteral("accept_timeout=%1").arg(dataAcceptSeconds);
        if (idleSessionSeconds > 0)
            config << QStringLiteral("idle_session_timeout=%1").arg(idleSessionSeconds);
        const QString configFile = folder_ + QStringLiteral("/vsftpd.conf");
        writeText(configFile, config.join(QLatin1Char('\n')).toUtf8() + "\n");
        ::chmod(QFile::encodeName(configFile).constData(), 0600);

        SpawnOptions spawn;
        spawn.program = "/usr/sbin/vsftpd";
        spawn.arguments = {configFile.toStdString()};
        spawn.mergeStderr = true;
        pid_ = startListening(spawn, port_, error_);
        if (pid_ == 0) {
            pid_ = -1;
            return false;
        }
        if (pid_ > 0)
            return true;
        pid_ = -1; // ended or never listened: the next port is tried
    }
    error_ = QStringLiteral("vsftpd n'a pas démarré : ") + log();
    return false;
}

void VsftpdFixture::stop()
{
    if (pid_ > 0)
        terminateProcess(pid_, 2000);
    pid_ = -1;
}

} // namespace kol::test

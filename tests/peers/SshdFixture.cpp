#include "peers/SshdFixture.h"

#include "peers/MachineLock.h"
#include "peers/PeerLaunch.h"
#include "peers/TestPorts.h"
#include "platform/Process.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kol::test {

namespace {

const char* const kSharedFolder = "/var/lib/kolvenmark-tests";
const char* const kAccount = "koltest";

ProcessResult run(const std::string& program, std::vector<std::string> args, std::string input = {})
{
    ProcessRequest r;
    r.program = program;
    r.arguments = std::move(args);
    r.stdinData = std::move(input);
    r.mergeStderr = true;
    r.timeoutMs = 60000;
    return runProcess(r);
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& data, int mode)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    f.write(data);
    f.close();
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

bool makeKey(const QString& path, const QString& type)
{
    std::vector<std::string> args{"-q", "-t", type.toStdString(), "-N", "", "-C", "kolvenmark-test", "-f",
                                  path.toStdString()};
    if (type == QLatin1String("rsa")) {
        args.insert(args.begin() + 3, {"-b", "2048"});
    }
    return run("/usr/bin/ssh-keygen", args).succeeded();
}

QString randomPassword()
{
    static const char alphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    QString out;
    for (int i = 0; i < 24; ++i)
        out += QLatin1Char(alphabet[QRandomGenerator::system()->bounded(int(sizeof alphabet - 1))]);
    return out;
}

} // namespace

SshdFixture::~SshdFixture() { stop(); }

SshdFixture& SshdFixture::shared()
{
    static SshdFixture fixture;
    if (!fixture.running())
        fixture.start();
    return fixture;
}

QString SshdFixture::log() const { return QString::fromUtf8(readAll(logFile())); }

bool SshdFixture::prepareAccount()
{
    if (::geteuid() != 0) {
        passwd* pw = ::getpwuid(::geteuid());
        user_ = pw ? QString::fromLocal8Bit(pw->pw_name) : QString();
        userHome_ = pw ? QString::fromLocal8Bit(pw->pw_dir) : QString();
        password_.clear();
        clientKey_ = dir_ + QStringLiteral("/client_key");
        if (!makeKey(clientKey_, QStringLiteral("ed25519"))) {
            error_ = QStringLiteral("ssh-keygen a échoué");
            return false;
        }
        return writeFile(dir_ + QStringLiteral("/authorized_keys"), readAll(clientKey_ + QStringLiteral(".pub")), 0600);
    }

    // Root: one shared account, password and key for every fixture on this machine.
    ::mkdir(kSharedFolder, 0700);
    ::chmod(kSharedFolder, 0700);
    const QString shared = QString::fromLatin1(kSharedFolder);
    const MachineLock lock(QStringLiteral("test-account"));
    if (!lock.held()) {
        error_ = lock.error();
        return false;
    }

    if (!::getpwnam(kAccount)) {
        auto r = run("/usr/sbin/useradd", {"-m", "-s", "/bin/bash", kAccount});
        if (!r.succeeded()) {
            error_ = QStringLiteral("useradd : ") + QString::fromStdString(r.out);
            return false;
        }
    }
    passwd* pw = ::getpwnam(kAccount);
    if (!pw) {
        error_ = QStringLiteral("compte de test introuvable");
        return false;
    }
    user_ = QString::fromLatin1(kAccount);
    userHome_ = QString::fromLocal8Bit(pw->pw_dir);

    const QString passwordFile = shared + QStringLiteral("/password");
    password_ = QString::fromUtf8(readAll(passwordFile)).trimmed();
    if (password_.isEmpty()) {
        password_ = randomPassword();
        auto r = run("/usr/sbin/chpasswd", {}, std::string(kAccount) + ":" + password_.toStdString() + "\n");
        if (!r.succeeded() || !writeFile(passwordFile, password_.toUtf8(), 0600)) {
            error_ = QStringLiteral("chpasswd : ") + QString::fromStdString(r.out);
            return false;
        }
    }

    clientKey_ = shared + QStringLiteral("/client_key");
    if (!QFile::exists(clientKey_) && !makeKey(clientKey_, QStringLiteral("ed25519"))) {
        error_ = QStringLiteral("ssh-keygen a échoué");
        return false;
    }
    const QByteArray pub = readAll(clientKey_ + QStringLiteral(".pub")).trimmed();
    const QString sshDir = userHome_ + QStringLiteral("/.ssh");
    const QString authorized = sshDir + QStringLiteral("/authorized_keys");
    QDir().mkpath(sshDir);
    if (!readAll(authorized).contains(pub)) {
        QFile f(authorized);
        if (!f.open(QIODevice::Append))
            return false;
        f.write(pub + "\n");
    }
    ::chmod(QFile::encodeName(sshDir).constData(), 0700);
    ::chmod(QFile::encodeName(authorized).constData(), 0600);
    [[maybe_unused]] int a = ::chown(QFile::encodeName(sshDir).constData(), pw->pw_uid, pw->pw_gid);
    [[maybe_unused]] int b = ::chown(QFile::encodeName(authorized).constData(), pw->pw_uid, pw->pw_gid);
    return true;
}

bool SshdFixture::start(const Options& options)
{
    stop();
    error_.clear();
    QTemporaryDir tmp(QDir::tempPath() + QStringLiteral("/sshd-XXXXXX"));
    tmp.setAutoRemove(false);
    dir_ = tmp.path();
    if (!prepareAccount())
        return false;

    if (::geteuid() == 0 && ::access("/run/sshd", F_OK) != 0)
        ::mkdir("/run/sshd", 0755);

    const QString hostKey = dir_ + QStringLiteral("/ssh_host_") + options.hostKeyType + QStringLiteral("_key");
    if (!makeKey(hostKey, options.hostKeyType)) {
        error_ = QStringLiteral("clé d'hôte impossible à créer");
        return false;
    }
    const QByteArray hostPub = readAll(hostKey + QStringLiteral(".pub")).trimmed();
    const QList<QByteArray> hostParts = hostPub.split(' ');

    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = freeLoopbackPort();
        QStringList config{
            QStringLiteral("Port %1").arg(port_),
            QStringLiteral("ListenAddress 127.0.0.1"),
            QStringLiteral("HostKey ") + hostKey,
            QStringLiteral("PidFile ") + dir_ + QStringLiteral("/sshd.pid"),
            QStringLiteral("PubkeyAuthentication yes"),
            QStringLiteral("PasswordAuthentication ") + (password_.isEmpty() ? QStringLiteral("no") : QStringLiteral("yes")),
            QStringLiteral("KbdInteractiveAuthentication no"),
            QStringLiteral("UsePAM ") + (::geteuid() == 0 ? QStringLiteral("yes") : QStringLiteral("no")),
            QStringLiteral("PermitRootLogin no"),
            QStringLiteral("StrictModes no"),
            QStringLiteral("UseDNS no"),
            QStringLiteral("MaxStartups 100"),
            QStringLiteral("MaxSessions 100"),
            QStringLiteral("AllowUsers ") + user_,
            QStringLiteral("LogLevel VERBOSE"),
            // PAM's session modules already print the message of the day; sshd would print it a
            // second time, and the last login line would change with the machine's history.
            QStringLiteral("PrintMotd no"),
            QStringLiteral("PrintLastLog no"),
            QStringLiteral("Subsystem sftp /usr/lib/openssh/sftp-server"),
        };
        if (::geteuid() != 0)
            config << QStringLiteral("AuthorizedKeysFile ") + dir_ + QStringLiteral("/authorized_keys");
        else
            config << QStringLiteral("AuthorizedKeysFile .ssh/authorized_keys");
        // Options given by the test come first: sshd keeps the first value of a keyword.
        config = options.extraConfig + config;
        const QString configFile = dir_ + QStringLiteral("/sshd_config");
        writeFile(configFile, config.join(QLatin1Char('\n')).toUtf8() + "\n", 0600);

        SpawnOptions spawn;
        spawn.program = "/usr/sbin/sshd";
        spawn.arguments = {"-D", "-f", configFile.toStdString(), "-E", logFile().toStdString()};
        pid_ = startListening(spawn, port_, error_);
        if (pid_ == 0) {
            pid_ = -1;
            return false;
        }
        if (pid_ > 0) {
            writeFile(knownHosts_ = dir_ + QStringLiteral("/known_hosts"),
                      QStringLiteral("[127.0.0.1]:%1 ").arg(port_).toUtf8() + hostParts.value(0) + ' '
                          + hostParts.value(1) + "\n",
                      0600);
            return true;
        }
        pid_ = -1; // ended or never listened: the next port is tried
    }
    error_ = QStringLiteral("sshd n'a pas démarré : ") + log();
    return false;
}

void SshdFixture::stop()
{
    if (pid_ > 0)
        terminateProcess(pid_, 2000);
    pid_ = -1;
}

QStringList SshdFixture::clientOptions() const
{
    return {QStringLiteral("-F"), QStringLiteral("/dev/null"),
            QStringLiteral("-p"), QString::number(port_),
            QStringLiteral("-i"), clientKey_,
            QStringLiteral("-o"), QStringLiteral("IdentitiesOnly=yes"),
            QStringLiteral("-o"), QStringLiteral("IdentityAgent=none"),
            QStringLiteral("-o"), QStringLiteral("UserKnownHostsFile=") + knownHosts_,
            QStringLiteral("-o"), QStringLiteral("GlobalKnownHostsFile=/dev/null"),
            QStringLiteral("-o"), QStringLiteral("StrictHostKeyChecking=yes"),
            QStringLiteral("-o"), QStringLiteral("BatchMode=yes"),
            QStringLiteral("-o"), QStringLiteral("ConnectTimeout=15"),
            QStringLiteral("-o"), QStringLiteral("LogLevel=ERROR")};
}

std::vector<std::string> SshdFixture::sshArguments(const QStringList& extra) const
{
    std::vector<std::string> out;
    for (const QString& s : clientOptions() + extra)
        out.push_back(s.toStdString());
    out.push_back("--");
    out.push_back(destination().toStdString());
    return out;
}

} // namespace kol::test

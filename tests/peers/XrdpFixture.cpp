/*
 * Runs a private xrdp and its session manager, xrdp-sesman, as child processes configured by files
 * written into one temporary folder. start() prepares the account, certificate, session script and
 * both configurations, then brings up sesman before xrdp, since xrdp asks it for sessions. The
 * session script reports back through files in the session subfolder: sessionDisplay() reads the
 * display there, and the methods that look at the remote X server build on it. stop() uses the
 * process ids recorded by the same script to end the sessions, then xrdp, then sesman, and
 * releases the machine lock last.
 */
#include "peers/XrdpFixture.h"

#include "peers/MachineLock.h"
#include "peers/PeerLaunch.h"
#include "peers/SshdFixture.h"
#include "peers/TestPorts.h"
#include "platform/Process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kol::test {
namespace {

// Replaces the file's content and sets its mode with chmod, so the umask has no say in the final
// permissions. A short write counts as failure. The default 0600 suits files only root reads; the
// session script needs 0755 because the test account executes it.
bool writeText(const QString& path, const QByteArray& text, mode_t mode = 0600)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text) != text.size())
        return false;
    f.close();
    return ::chmod(path.toLocal8Bit().constData(), mode) == 0;
}

// A file that is missing or cannot be opened reads as empty, so callers need no separate case for
// a log, display or pid list that has not been written yet.
QByteArray readText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Runs a program to its end, for at most 60 seconds, with stderr merged into the output so that a
// failure's text can go straight into error_.
ProcessResult run(const std::string& program, const std::vector<std::string>& arguments,
                  std::optional<std::vector<std::string>> environment = std::nullopt)
{
    ProcessRequest request;
    request.program = program;
    request.arguments = arguments;
    request.mergeStderr = true;
    request.timeoutMs = 60000;
    if (environment)
        request.environment = *environment;
    return runProcess(request);
}

constexpr int sesmanPort = 3350;  // what xrdp reads from /etc/xrdp/sesman.ini

// Whether something accepts connections on the loopback port, over IPv4 or IPv6: sesman, told
// 127.0.0.1, listens on ::1 when the system has IPv6.
bool loopbackListens(int port)
{
    for (const int family : {AF_INET, AF_INET6}) {
        const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A family the system does not support is skipped, so a machine without IPv6 is still
        // checked over IPv4.
        if (fd < 0)
            continue;
        int result;
        if (family == AF_INET) {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(uint16_t(port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            result = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        } else {
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_port = htons(uint16_t(port));
            a.sin6_addr = in6addr_loopback;
            result = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        }
        ::close(fd);
        // A refusal on IPv4 is not the answer yet: the loop goes on to ::1 and gives false only
        // when neither family connects.
        if (result == 0)
            return true;
    }
    return false;
}

} // namespace

XrdpFixture::XrdpFixture()
{
    // Reachable by the test account: its session script lives here and writes its display here.
    // Not under the test's own temporary folder, which only its owner may enter.
    QTemporaryDir tmp(QStringLiteral("/tmp/kol-xrdp-XXXXXX"));
    // The QTemporaryDir is local and would delete the folder when this constructor returns; the
    // fixture's destructor removes it instead.
    tmp.setAutoRemove(false);
    folder_ = tmp.path();
    ::chmod(folder_.toLocal8Bit().constData(), 0755);
    // The session script runs as the test account, not root, and creates files here, hence the
    // mode 0777 set explicitly after mkpath, whose result depends on the umask.
    QDir().mkpath(folder_ + QStringLiteral("/session"));
    ::chmod((folder_ + QStringLiteral("/session")).toLocal8Bit().constData(), 0777);
}

XrdpFixture::~XrdpFixture()
{
    // Must come before the folder goes: stop() finds the sessions to end in session/pids.
    stop();
    QDir(folder_).removeRecursively();
}

QString XrdpFixture::log() const
{
    return QString::fromUtf8(readText(folder_ + QStringLiteral("/xrdp.log")) + readText(folder_ + QStringLiteral("/sesman.log")));
}

bool XrdpFixture::start(const QColor& rootColour)
{
    // Lets start() be called again on a running fixture or after killServer(): the old session
    // manager ends and gives back its port and lock before new ones are taken.
    stop();
    error_.clear();
    if (::geteuid() != 0) {
        error_ = QStringLiteral("xrdp a besoin de root pour ouvrir une session");
        return false;
    }
    if (!programsInstalled({"/usr/sbin/xrdp", "/usr/sbin/xrdp-sesman", "/usr/bin/Xvnc", "/usr/bin/xsetroot"}, error_))
        return false;
    // Used only to prepare the account; what the fixture needs later is copied into members
    // because this object ends with start().
    SshdFixture account;
    if (!account.prepareAccount()) {
        error_ = account.error();
        return false;
    }
    user_ = account.user();
    password_ = account.password();
    home_ = account.userHome();

    const QString cert = folder_ + QStringLiteral("/cert.pem");
    const QString key = folder_ + QStringLiteral("/key.pem");
    // Made once per fixture, so the certificate and its fingerprint stay the same across restarts.
    if (!QFileInfo::exists(cert)) {
        const ProcessResult made = run("/usr/bin/openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                                                            "-subj", "/CN=127.0.0.1", "-keyout", key.toStdString(),
                                                            "-out", cert.toStdString()});
        if (!made.succeeded()) {
            error_ = QStringLiteral("openssl : ") + QString::fromStdString(made.out);
            return false;
        }
    }
    const ProcessResult print =
        run("/usr/bin/openssl", {"x509", "-in", cert.toStdString(), "-noout", "-fingerprint", "-sha256"});
    // openssl prints a label, "=" and the hash: "sha256 Fingerprint=AB:CD:…" becomes "ab:cd:…"
    // once the part after the first "=" is trimmed and lowered.
    fingerprint_ = QString::fromStdString(print.out).section(u'=', 1).trimmed().toLower();

    const QString script = folder_ + QStringLiteral("/session.sh");
    const QString sessionDir = folder_ + QStringLiteral("/session");
    // The display is written to a temporary name and renamed, so a reader never sees half a line.
    // The pids file is appended to, one line per session, and the recorded $$ stays valid because
    // exec keeps the process id: stop() then signals the sleep itself. The colour, such as
    // #3366cc, is quoted so that the shell does not take # for a comment.
    const QByteArray scriptText = "#!/bin/sh\n"
                                  "echo \"$DISPLAY\" > " + sessionDir.toUtf8() + "/display.tmp\n"
                                  "mv " + sessionDir.toUtf8() + "/display.tmp " + sessionDir.toUtf8() + "/display\n"
                                  "echo \"$$ $DISPLAY\" >> " + sessionDir.toUtf8() + "/pids\n"
                                  "xsetroot -solid '" + rootColour.name().toUtf8() + "'\n"
                                  "exec sleep 3600\n";
    if (!writeText(script, scriptText, 0755)) {
        error_ = QStringLiteral("script de session impossible à écrire");
        return false;
    }
    QFile::remove(sessionDir + QStringLiteral("/display"));

    const QString sesmanIni = folder_ + QStringLiteral("/sesman.ini");
    // EnableUserWindowManager=false makes sesman run the script above rather than a start script
    // of the account's own. ReconnectScript=/bin/true makes a reconnection change nothing in the
    // session.
    const QByteArray sesman = "[Globals]\nListenAddress=127.0.0.1\nListenPort=" + QByteArray::number(sesmanPort)
                              + "\nEnableUserWindowManager=false\nDefaultWindowManager=" + script.toUtf8()
                              + "\nReconnectScript=/bin/true\n"
                                "[Security]\nAllowRootLogin=false\nMaxLoginRetry=4\nAlwaysGroupCheck=false\n"
                                "[Sessions]\nX11DisplayOffset=40\nMaxSessions=10\nKillDisconnected=true\n"
                                "DisconnectedTimeLimit=0\nIdleTimeLimit=0\nPolicy=UBDC\n"
                                "[Logging]\nLogFile=" + folder_.toUtf8() + "/sesman.log\nLogLevel=INFO\nEnableSyslog=false\n"
                                "[Xvnc]\nparam=Xvnc\nparam=-bs\nparam=-nolisten\nparam=tcp\nparam=-localhost\n"
                                "param=-dpi\nparam=96\n"
                                "[Chansrv]\nFuseMountName=thinclient_drives\nEnableFuseMount=false\n"
                                "[ChansrvLogging]\nLogLevel=WARNING\nEnableSyslog=false\n"
                                "[SessionVariables]\n";
    if (!writeText(sesmanIni, sesman)) {
        error_ = QStringLiteral("sesman.ini impossible à écrire");
        return false;
    }
    SpawnOptions sesmanSpawn;
    sesmanSpawn.program = "/usr/sbin/xrdp-sesman";
    // Without --nodaemon the server would detach, and the pid kept here would no longer be the one
    // to wait for and terminate.
    sesmanSpawn.arguments = {"--nodaemon", "--config", sesmanIni.toStdString()};
    sesmanSpawn.mergeStderr = true;
    // The port is the machine's, not one test run's: the tests of another checkout take turns too.
    sesmanLock_ = std::make_unique<MachineLock>(QStringLiteral("xrdp-sesman"));
    if (!sesmanLock_->held()) {
        error_ = sesmanLock_->error();
        sesmanLock_.reset();
        return false;
    }
    // Checked with the lock held, so a listener found here is not a fixture that holds it. Going
    // on would make the wait below take that listener for the sesman just started.
    if (loopbackListens(sesmanPort)) {
        error_ = QStringLiteral("le port 3350 de xrdp-sesman est déjà pris");
        return false;
    }
    try {
        SpawnedProcess p = spawnProcess(sesmanSpawn);
        // Nothing talks to sesman through these pipes; its messages are read from its log file.
        for (const int fd : {p.stdinFd, p.stdoutFd, p.stderrFd})
            if (fd >= 0)
                ::close(fd);
        sesmanPid_ = p.pid;
    } catch (const std::exception& e) {
        error_ = QString::fromUtf8(e.what());
        return false;
    }
    bool listening = false;
    // Up to 200 rounds of 50 ms, about 10 seconds. waitProcess() is both the pause and the check
    // for an early exit, after which the pid is dropped so that stop() does not signal it.
    for (int i = 0; i < 200; ++i) {
        if ((listening = loopbackListens(sesmanPort)))
            break;
        if (waitProcess(sesmanPid_, 50)) {  // it ended
            sesmanPid_ = -1;
            break;
        }
    }
    if (!listening) {
        error_ = QStringLiteral("xrdp-sesman n'écoute pas sur le port 3350 : ") + log();
        stop();
        return false;
    }

    const QString ini = folder_ + QStringLiteral("/xrdp.ini");
    // The port is only known to be free when picked and another program may take it before xrdp
    // binds it, so each attempt picks a new one and rewrites xrdp.ini. A positive result is the
    // server's pid, 0 ends the attempts, and a negative one leads to the next.
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = freeLoopbackPort();
        // port=-1 in the [Xvnc] section has xrdp ask sesman for a session rather than connect to a
        // fixed VNC port; username and password set to "ask" take the credentials from the client.
        const QByteArray xrdp =
            "[Globals]\nini_version=1\nfork=false\nport=tcp://127.0.0.1:" + QByteArray::number(port_)
            + "\nuse_vsock=false\ntcp_nodelay=true\nsecurity_layer=tls\ncrypt_level=high\ncertificate="
            + cert.toUtf8() + "\nkey_file=" + key.toUtf8()
            + "\nssl_protocols=TLSv1.2, TLSv1.3\nautorun=Xvnc\nallow_channels=true\nallow_multimon=true\n"
              "bitmap_cache=true\nbitmap_compression=true\nbulk_compression=true\nmax_bpp=32\nnew_cursors=true\n"
              "use_fastpath=both\n"
              "[Logging]\nLogFile=" + folder_.toUtf8() + "/xrdp.log\nLogLevel=INFO\nEnableSyslog=false\n"
              "[Channels]\nrdpdr=false\nrdpsnd=false\ndrdynvc=true\ncliprdr=true\nrail=false\nxrdpvr=false\n"
              "tcutils=false\n"
              "[Xvnc]\nname=Xvnc\nlib=libvnc.so\nusername=ask\npassword=ask\nip=127.0.0.1\nport=-1\n";
        if (!writeText(ini, xrdp)) {
            error_ = QStringLiteral("xrdp.ini impossible à écrire");
            return false;
        }
        SpawnOptions spawn;
        spawn.program = "/usr/sbin/xrdp";
        spawn.arguments = {"--nodaemon", "--config", ini.toStdString()};
        spawn.mergeStderr = true;
        xrdpPid_ = startListening(spawn, port_, error_);
        if (xrdpPid_ > 0)
            return true;
        if (xrdpPid_ == 0)
            break;
    }
    xrdpPid_ = -1;
    // A reason already stored by startListening() is kept; the log is the fallback.
    if (error_.isEmpty())
        error_ = QStringLiteral("xrdp n'écoute pas : ") + log();
    stop();
    return false;
}

void XrdpFixture::stop()
{
    // Sessions first (their script is the session's window manager), then the servers. Only the
    // processes this fixture started are touched; the session manager ends each session's X
    // server and clipboard service once its script is gone, so it must still run meanwhile.
    QStringList displays;
    // A line "1234 :40" gives pid 1234 and display ":40". No file, or the empty piece after the
    // last newline, gives no number and is skipped.
    for (const QByteArray& line : readText(folder_ + QStringLiteral("/session/pids")).split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split(' ');
        bool ok = false;
        const int pid = fields.value(0).toInt(&ok);
        // kill() with 0 or -1 would signal a whole group or nearly every process, and 1 is init.
        if (!ok || pid <= 1)
            continue;
        ::kill(pid, SIGTERM);
        if (fields.size() > 1)
            displays.append(QString::fromUtf8(fields[1]));
    }
    for (const QString& display : std::as_const(displays)) {
        // Waits up to 100 pauses of 100 ms per display, plus the time of the probes, and stops as
        // soon as the X server no longer answers.
        for (int i = 0; i < 100 && sesmanPid_ > 0 && xServerAnswers(display); ++i)
            ::usleep(100 * 1000);
    }
    // ...and reaps each session's own process; killed before that, those would stay as zombies.
    const QString children = QStringLiteral("/proc/%1/task/%1/children").arg(sesmanPid_);
    // The kernel lists the direct children's pids in this file, so empty means none is left; the
    // wait is at most about 5 seconds.
    for (int i = 0; i < 50 && sesmanPid_ > 0 && !readText(children).trimmed().isEmpty(); ++i)
        ::usleep(100 * 1000);
    // Left in place, the list would make a later stop() signal pids that may by then belong to
    // other processes.
    QFile::remove(folder_ + QStringLiteral("/session/pids"));
    QFile::remove(folder_ + QStringLiteral("/session/display"));
    if (xrdpPid_ > 0)
        terminateProcess(xrdpPid_, 2000);
    xrdpPid_ = -1;
    if (sesmanPid_ > 0)
        terminateProcess(sesmanPid_, 5000);
    sesmanPid_ = -1;
    // Released last, because port 3350 is free for another fixture only once sesman has ended.
    sesmanLock_.reset();
}

void XrdpFixture::killServer()
{
    if (xrdpPid_ <= 0)
        return;
    const QString children = QStringLiteral("/proc/%1/task/%1/children").arg(xrdpPid_);
    // The children are read and killed before their parent: once xrdp is dead its list is gone.
    // With no children the split gives one empty field, which toInt() rejects.
    for (const QByteArray& child : readText(children).simplified().split(' ')) {
        bool ok = false;
        const int pid = child.toInt(&ok);
        if (ok && pid > 1)
            ::kill(pid, SIGKILL);
    }
    ::kill(xrdpPid_, SIGKILL);
    terminateProcess(xrdpPid_, 0); // reaps it
    // sesmanPid_ and the lock are left alone, so stop() still ends the session manager and its
    // sessions.
    xrdpPid_ = -1;
}

std::optional<QString> XrdpFixture::sessionDisplay() const
{
    // Each new session renames its own file over this one, so the last script to run wins. Nothing
    // is returned before the first session or after stop().
    const QString display = QString::fromUtf8(readText(folder_ + QStringLiteral("/session/display"))).trimmed();
    return display.isEmpty() ? std::nullopt : std::optional<QString>(display);
}

bool XrdpFixture::xServerAnswers(const QString& display) const
{
    // Succeeds only if xdpyinfo can connect and authenticate, hence the account's .Xauthority;
    // root can read it. The 5 second limit keeps a hung X server from blocking stop() on one
    // probe.
    ProcessRequest request;
    request.program = "/usr/bin/xdpyinfo";
    request.environment = std::vector<std::string>{"PATH=/usr/bin:/bin", "DISPLAY=" + display.toStdString(),
                                                   "XAUTHORITY=" + (home_ + QStringLiteral("/.Xauthority")).toStdString()};
    request.timeoutMs = 5000;
    return runProcess(request).succeeded();
}

std::optional<QByteArray> XrdpFixture::runInSession(const std::string& program, const std::vector<std::string>& arguments,
                                                    const QByteArray& input, int timeoutMs) const
{
    const auto display = sessionDisplay();
    if (!display)
        return std::nullopt;
    ProcessRequest request;
    request.program = program;
    request.arguments = arguments;
    request.environment = std::vector<std::string>{"PATH=/usr/bin:/bin", "DISPLAY=" + display->toStdString(),
                                                   "XAUTHORITY=" + (home_ + QStringLiteral("/.Xauthority")).toStdString()};
    request.stdinData = input.toStdString();
    request.timeoutMs = timeoutMs;
    const ProcessResult result = runProcess(request);
    // A failed or timed-out program gives nullopt, while one that succeeds without output gives an
    // empty array, so callers can tell them apart.
    if (!result.succeeded())
        return std::nullopt;
    return QByteArray::fromStdString(result.out);
}

std::optional<QSize> XrdpFixture::sessionScreenSize() const
{
    const auto info = runInSession("/usr/bin/xdpyinfo", {});
    if (!info)
        return std::nullopt;
    // A line such as "dimensions:    1280x800 pixels (338x211 millimeters)" gives QSize(1280,
    // 800); requiring " pixels" keeps the millimetres out.
    const QRegularExpression dimensions(QStringLiteral("dimensions:\\s+(\\d+)x(\\d+) pixels"));
    const auto match = dimensions.match(QString::fromUtf8(*info));
    if (!match.hasMatch())
        return std::nullopt;
    return QSize(match.captured(1).toInt(), match.captured(2).toInt());
}

} // namespace kol::test

// The real program with three tunnels (local, remote, SOCKS) through the sshd fixture, ended the
// ways a desktop ends it besides "Quitter": the session manager's SIGTERM, SIGHUP, Ctrl+C, a kill,
// the X display going away. Afterwards no ssh of its tunnels runs and no tunnel port is open, and
// except after the kill the quit work has run.
#include "peers/CheckoutPaths.h"
#include "peers/SshdFixture.h"
#include "peers/TestPorts.h"
#include "platform/Process.h"
#include "support/Wait.h"
#include "support/Xvfb.h"
#include "tunnels/Tunnel.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <csignal>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace kol;
using kol::test::waitUntil;

namespace {

enum class End { term, hangUp, interrupt, kill, displayLost };

std::string nameOf(End end)
{
    switch (end) {
    case End::term: return "SIGTERM";
    case End::hangUp: return "SIGHUP";
    case End::interrupt: return "SIGINT";
    case End::kill: return "SIGKILL";
    case End::displayLost: return "display lost";
    }
    return {};
}

bool accepts(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct Child {
    int pid;
    uint64_t started; // so that a reused id is not taken for it
};

// The ssh -N children of `pid`.
QList<Child> tunnelProcesses(int pid)
{
    QList<Child> found;
    for (const QString& task : QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QByteArray children = readAll(QStringLiteral("/proc/%1/task/%2/children").arg(pid).arg(task));
        for (const QByteArray& child : children.split(' ')) {
            bool number = false;
            const int id = child.trimmed().toInt(&number);
            if (!number)
                continue;
            const QList<QByteArray> argv = readAll(QStringLiteral("/proc/%1/cmdline").arg(id)).split('\0');
            const std::optional<uint64_t> started = processStartTime(id);
            if (!argv.isEmpty() && argv[0] == "/usr/bin/ssh" && argv.contains("-N") && started)
                found.append({id, *started});
        }
    }
    return found;
}

struct App {
    SpawnedProcess process;
    std::thread reader;
    std::mutex lock;
    std::string output;

    std::string text()
    {
        std::lock_guard guard(lock);
        return output;
    }
    ~App()
    {
        if (process.pid > 0 && !waitProcess(process.pid, 0))
            terminateProcess(process.pid, 2000);
        if (reader.joinable())
            reader.join();
    }
};

} // namespace

class AppEndTest : public ::testing::TestWithParam<End> {};

TEST_P(AppEndTest, TunnelsEndWithTheApplication)
{
    // ssh reads ~/.ssh from the account's home in the password database, not from HOME: the
    // program runs in a mount namespace of its own where that folder is the test's home.
    if (::geteuid() != 0)
        GTEST_SKIP() << "the private mount of the account's home needs root";
    test::SshdFixture sshd;
    ASSERT_TRUE(sshd.start()) << sshd.error().toStdString();
    std::optional<test::Xvfb> display;
    if (GetParam() == End::displayLost) {
        display.emplace();
        ASSERT_TRUE(display->start());
    }

    QTemporaryDir root;
    const QString home = root.path();
    for (const char* folder : {".config", ".local/share/Kolvenmark", ".cache", "run", ".ssh"})
        ASSERT_TRUE(QDir().mkpath(home + "/" + folder));
    for (const char* folder : {"run", ".ssh"})
        QFile::setPermissions(home + "/" + folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    ASSERT_TRUE(QFile::copy(sshd.knownHosts(), home + "/.ssh/known_hosts"));

    const int localPort = test::freeLoopbackPort();
    const int remotePort = test::freeLoopbackPort();
    const int socksPort = test::freeLoopbackPort();
    const int target = sshd.port(); // what the forwards lead to: anything that listens
    QList<Tunnel> tunnels;
    for (const auto& [kind, port] : {std::pair{TunnelKind::local, localPort}, std::pair{TunnelKind::remote, remotePort},
                                     std::pair{TunnelKind::dynamic, socksPort}}) {
        Tunnel t;
        t.name = shortLabel(kind);
        t.kind = kind;
        t.listenPort = port;
        t.destinationHost = QStringLiteral("127.0.0.1");
        t.destinationPort = target;
        t.sshHost = sshd.host();
        t.sshPort = sshd.port();
        t.sshUser = sshd.user();
        t.privateKeyPath = sshd.clientKey();
        tunnels.append(t);
    }
    QFile file(home + "/.local/share/Kolvenmark/tunnels.json");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(Tunnel::encodeList(tunnels));
    file.close();

    SpawnOptions spawn;
    spawn.program = "/usr/bin/unshare";
    spawn.arguments = {"--mount", "--propagation", "private", "--", "/bin/sh", "-c",
                       "mount --bind \"$0\" \"$1\" && shift && exec \"$@\"", home.toStdString(),
                       ::getpwuid(::getuid())->pw_dir, (test::buildDir() + "/bin/kolvenmark").toStdString()};
    spawn.environment = std::vector<std::string>{};
    for (const std::string& entry : currentEnvironment()) {
        const std::string key = entry.substr(0, entry.find('='));
        if (key != "HOME" && key.rfind("XDG_", 0) != 0 && key != "KOLVENMARK_INSTANCE_SOCKET" && key != "DISPLAY" &&
            key != "QT_QPA_PLATFORM")
            spawn.environment->push_back(entry);
    }
    for (const std::string& entry :
         {"HOME=" + home.toStdString(), "XDG_CONFIG_HOME=" + home.toStdString() + "/.config",
          "XDG_DATA_HOME=" + home.toStdString() + "/.local/share", "XDG_CACHE_HOME=" + home.toStdString() + "/.cache",
          "XDG_RUNTIME_DIR=" + home.toStdString() + "/run",
          "KOLVENMARK_INSTANCE_SOCKET=" + home.toStdString() + "/run/instance", std::string("KOLVENMARK_START_TUNNELS=1")})
        spawn.environment->push_back(entry);
    if (display)
        spawn.environment->push_back("DISPLAY=" + display->display.toStdString());
    spawn.environment->push_back(display ? "QT_QPA_PLATFORM=xcb" : "QT_QPA_PLATFORM=offscreen");
    spawn.mergeStderr = true;

    App app;
    app.process = spawnProcess(spawn);
    ::close(app.process.stdinFd);
    app.reader = std::thread([&app, fd = app.process.stdoutFd] {
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                break;
            std::lock_guard guard(app.lock);
            app.output.append(buffer, size_t(n));
        }
        ::close(fd);
    });
    const int pid = app.process.pid;

    // All three forward: the local and SOCKS ports here, the remote one on the server's side.
    QList<Child> ssh;
    ASSERT_TRUE(waitUntil(
        [&] {
            ssh = tunnelProcesses(pid);
            return ssh.size() == 3 && accepts(localPort) && accepts(remotePort) && accepts(socksPort);
        },
        90000))
        << "tunnels up: " << ssh.size() << "\n" << app.text() << sshd.log().toStdString();

    // Written by the quit work (the command history is saved first), not before.
    const QString history = home + "/.local/share/Kolvenmark/command-history.json";
    ASSERT_FALSE(QFile::exists(history));
    switch (GetParam()) {
    case End::term: ::kill(pid, SIGTERM); break;
    case End::hangUp: ::kill(pid, SIGHUP); break;
    case End::interrupt: ::kill(pid, SIGINT); break;
    case End::kill: ::kill(pid, SIGKILL); break;
    case End::displayLost: ::kill(int(display->process.processId()), SIGKILL); break;
    }
    const std::optional<int> status = waitProcess(pid, 60000);
    ASSERT_TRUE(status.has_value()) << "the program did not end\n" << app.text();
    app.process.pid = -1;
    // A signal that asks us to end is a quit like the menu's, with its work done.
    if (GetParam() != End::kill && GetParam() != End::displayLost)
        EXPECT_EQ(*status, 0) << app.text();
    // Qt's own exit when the display goes, with the quit work on the way out, not a crash in it.
    if (GetParam() == End::displayLost)
        EXPECT_EQ(*status, 1) << app.text();
    if (GetParam() != End::kill)
        EXPECT_TRUE(QFile::exists(history)) << "the quit work did not run";

    for (const Child& child : ssh) {
        EXPECT_TRUE(waitUntil([&] { return processStartTime(child.pid) != child.started; }, 30000))
            << "ssh " << child.pid << " outlived the program";
        if (processStartTime(child.pid) == child.started)
            ::kill(child.pid, SIGKILL);
    }
    for (const int port : {localPort, remotePort, socksPort})
        EXPECT_TRUE(waitUntil([&] { return !accepts(port); }, 30000)) << "port " << port << " still open";
}

INSTANTIATE_TEST_SUITE_P(Ends, AppEndTest, ::testing::Values(End::term, End::hangUp, End::interrupt, End::kill, End::displayLost),
                         [](const ::testing::TestParamInfo<End>& info) {
                             std::string name = nameOf(info.param);
                             std::erase_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); });
                             return name;
                         });

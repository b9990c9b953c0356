// The server monitor against a real sshd, riding a control master started the way a terminal tab
// starts it: ticks arrive, the master's death fails the monitor, a restart ignores the old client,
// an unsupported kernel is reported, and legacy refusals relaunch the client a bounded number of times.
#include "files/SSHControl.h"
#include "launch/SSHLegacyStore.h"
#include "monitoring/ServerMonitor.h"
#include "peers/SshdFixture.h"
#include "platform/Process.h"
#include "support/Wait.h"

#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUuid>
#include <csignal>
#include <gtest/gtest.h>

using namespace kol;
using kol::test::SshdFixture;
using State = ServerMonitor::State;

namespace kol {
// GoogleTest finds this through argument-dependent lookup, so it has to sit in the namespace of
// the state's type. A failed comparison then shows the kind as a number followed by the text.
void PrintTo(const ServerMonitor::State& state, std::ostream* out)
{
    *out << int(state.kind) << " \"" << state.text.toStdString() << "\"";
}
} // namespace kol

namespace {

// Gives a fresh path on each call and creates nothing there. Ten hex digits of the UUID are kept
// because Unix socket paths are limited to about a hundred bytes.
QString newSocket()
{
    return SSHControl::directory() + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::Id128).left(10).toLower();
}

// A tab's master: "ssh -M -S socket -fN" backgrounds itself once logged in. Returns its pid.
int startMaster(const SshdFixture& sshd, const QString& socket)
{
    ProcessRequest request;
    request.program = "/usr/bin/ssh";
    // ControlPersist is forced off on the command line, which takes precedence over a value in an
    // ssh configuration file.
    request.arguments = {"-M", "-S", socket.toStdString(), "-o", "ControlPersist=no", "-fN"};
    for (const std::string& a : sshd.sshArguments())
        request.arguments.push_back(a);
    request.timeoutMs = 30000;
    const ProcessResult started = runProcess(request);
    EXPECT_TRUE(started.succeeded()) << started.err << sshd.log().toStdString();
    // The process that stays in the background is not the one runProcess started, so its pid is
    // asked for through the socket. ssh answers "-O check" on stderr with text such as "Master
    // running (pid=1234)", hence the match on err.
    ProcessRequest check;
    check.program = "/usr/bin/ssh";
    check.arguments = {"-S", socket.toStdString(), "-O", "check", "--", sshd.host().toStdString()};
    check.timeoutMs = 10000;
    const ProcessResult answer = runProcess(check);
    const auto match = QRegularExpression(QStringLiteral("pid=(\\d+)")).match(QString::fromStdString(answer.err));
    // Without an answer the result is -1, which the tests reject with ASSERT_GT and stopMaster
    // ignores.
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

// The guard matters because kill() with 0 or -1 signals a whole process group or every process it
// may reach. It only sends the signal and does not wait for the master to end.
void stopMaster(int pid)
{
    if (pid > 0)
        ::kill(pid, SIGTERM);
}

Session sessionFor(const SshdFixture& sshd)
{
    Session session;
    session.host = sshd.host();
    session.port = sshd.port();
    session.username = sshd.user();
    return session;
}

// The prefix test is on the start of the line, so VERSION_ID= does not match, and quotes are
// removed: ID="rocky" gives rocky. A file that cannot be opened gives an empty string.
QString osReleaseID()
{
    QFile file(QStringLiteral("/etc/os-release"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith("ID="))
            return QString::fromUtf8(line.mid(3)).remove(QLatin1Char('"'));
    return {};
}


// The sshd is shared by the tests and started by the first one that needs it, while each test gets
// its own socket and master. TearDown also runs when an assertion in SetUp fails; the pid is then
// not positive and nothing is signalled.
class ServerMonitorE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sshd().running() || sshd().start()) << sshd().error().toStdString();
        socket_ = newSocket();
        masterPid_ = startMaster(sshd(), socket_);
        ASSERT_GT(masterPid_, 0);
    }
    void TearDown() override { stopMaster(masterPid_); }
    static SshdFixture& sshd() { return SshdFixture::shared(); }

    QString socket_;
    int masterPid_ = -1;
};

} // namespace

TEST_F(ServerMonitorE2E, RunsOverTheMasterThenFailsWhenItDies)
{
    ServerMonitor monitor(false);
    monitor.start(sessionFor(sshd()), socket_, currentEnvironmentMap());
    // Rates are computed from the difference between two samples, so a single tick would not be
    // enough for the rxPerSecond check below.
    ASSERT_TRUE(test::waitUntil([&] { return monitor.cpuHistory().size() >= 2; }, 60000))
        << monitor.state().text.toStdString() << sshd().log().toStdString();
    EXPECT_EQ(monitor.state(), State::running());
    // The sshd runs on this same machine, so the local host name and the local os-release are the
    // expected answers.
    EXPECT_EQ(monitor.hostname(), QSysInfo::machineHostName());
    EXPECT_EQ(monitor.remoteUser(), sshd().user());
    EXPECT_EQ(monitor.osID(), osReleaseID());
    ASSERT_TRUE(monitor.stats());
    EXPECT_GT(monitor.stats()->memTotalKB, 0u);
    EXPECT_TRUE(monitor.stats()->rxPerSecond);
    EXPECT_EQ(monitor.launches(), 1);

    stopMaster(masterPid_);
    ASSERT_TRUE(test::waitUntil([&] { return monitor.state().kind == State::Kind::failed; }, 30000));
    EXPECT_FALSE(monitor.state().text.isEmpty());
    // This French text says that the server stopped the monitoring; losing the master must be
    // reported differently.
    EXPECT_NE(monitor.state().text, QStringLiteral("Le serveur a arrêté la surveillance."));
    EXPECT_TRUE(monitor.stats()); // the last figures stay
}

TEST_F(ServerMonitorE2E, RestartIsUntouchedByTheOldClient)
{
    ServerMonitor monitor(true);
    QList<State> states;
    // Every change is recorded, so a failure that lasts only a moment between two waits is still
    // caught by the loop below.
    QObject::connect(&monitor, &ServerMonitor::stateChanged, [&] { states.append(monitor.state()); });
    monitor.start(sessionFor(sshd()), socket_, currentEnvironmentMap());
    ASSERT_TRUE(test::waitUntil([&] { return monitor.cpuHistory().size() >= 1; }, 60000));

    // Started again without a stop, while the first client is still running. The two checks that
    // follow hold as soon as start returns, before any new tick can fill the history again.
    monitor.start(sessionFor(sshd()), socket_, currentEnvironmentMap());
    EXPECT_TRUE(monitor.cpuHistory().isEmpty());
    EXPECT_FALSE(monitor.stats());
    // Long enough for the old client's end and late output to arrive, and for two new ticks.
    ASSERT_TRUE(test::waitUntil([&] { return monitor.cpuHistory().size() >= 2; }, 60000));
    EXPECT_EQ(monitor.state(), State::running());
    for (const State& s : states)
        EXPECT_NE(s.kind, State::Kind::failed) << s.text.toStdString();

    // Stopped: the client ends, no failure replaces the state, the history is emptied.
    monitor.stop();
    // Stopping a monitor that is already stopped must change nothing.
    monitor.stop();
    EXPECT_TRUE(monitor.cpuHistory().isEmpty());
    // The condition is never true, so this is simply a pause of 1.5 seconds in which a late end of
    // the client could still show up.
    test::waitUntil([] { return false; }, 1500);
    // Unlike start, stop empties only the history: the last state and the last figures remain.
    EXPECT_EQ(monitor.state(), State::running());
    EXPECT_TRUE(monitor.stats());
}

// No master ever listens on these fresh socket paths, so the monitor stays in its wait and no
// client is launched.
TEST(ServerMonitorWait, StopDuringTheWaitLaunchesNothingAndTheWaitTimesOut)
{
    ServerMonitor::Options options;
    options.masterWaitSeconds = 1;
    {
        ServerMonitor monitor(false, options);
        monitor.start(sessionFor(SshdFixture::shared()), newSocket(), currentEnvironmentMap());
        monitor.stop();
        // The pause is longer than the one-second limit, so a wait that stop had not cancelled
        // would have turned the state into failed by now.
        test::waitUntil([] { return false; }, 2000);
        EXPECT_EQ(monitor.state(), State::starting());
        EXPECT_EQ(monitor.launches(), 0);
    }
    // The same setup without the stop: the limit passes and the monitor fails by itself, still
    // without a launch.
    ServerMonitor monitor(false, options);
    monitor.start(sessionFor(SshdFixture::shared()), newSocket(), currentEnvironmentMap());
    ASSERT_TRUE(test::waitUntil([&] { return monitor.state().kind == State::Kind::failed; }, 20000));
    EXPECT_EQ(monitor.state().text,
              QStringLiteral("La connexion SSH n'a pas été établie à temps (authentification en attente ?)."));
    EXPECT_EQ(monitor.launches(), 0);
}

TEST(ServerMonitorUnsupported, OtherKernelIsReportedAndStays)
{
    // Outside the test's home, which the server's login user cannot enter.
    QTemporaryDir shims(QStringLiteral("/tmp/kol-shims-XXXXXX"));
    QFile::setPermissions(shims.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                            QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup);
    QFile uname(shims.path() + QStringLiteral("/uname"));
    ASSERT_TRUE(uname.open(QIODevice::WriteOnly));
    uname.write("#!/bin/sh\necho FreeBSD\n");
    // Closed before use, because buffered text must reach the disk and Linux refuses to execute a
    // file that is open for writing.
    uname.close();
    uname.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther |
                         QFile::ReadGroup | QFile::ExeGroup);

    // A separate sshd, since the changed PATH would otherwise reach the sessions of the other
    // tests. The shim folder comes first so that its uname is found before the real one, while
    // other commands still resolve.
    SshdFixture sshd;
    SshdFixture::Options options;
    options.extraConfig = {QStringLiteral("SetEnv PATH=") + shims.path() + QStringLiteral(":/usr/bin:/bin")};
    ASSERT_TRUE(sshd.start(options)) << sshd.error().toStdString();
    const QString socket = newSocket();
    const int master = startMaster(sshd, socket);
    ASSERT_GT(master, 0);

    ServerMonitor monitor(false);
    monitor.start(sessionFor(sshd), socket, currentEnvironmentMap());
    ASSERT_TRUE(test::waitUntil([&] { return monitor.state().kind != State::Kind::starting; }, 60000));
    EXPECT_EQ(monitor.state(), State::unsupported(QStringLiteral("FreeBSD")));
    // The client then ends with status 0; the state says why, not that the server stopped.
    test::waitUntil([] { return false; }, 1500);
    EXPECT_EQ(monitor.state(), State::unsupported(QStringLiteral("FreeBSD")));
    stopMaster(master);
}

namespace {

// A client that is refused with the lines of `refusals`, one per launch (the last one repeated).
QString fakeClient(const QString& folder, const QStringList& refusals)
{
    // Each launch is a new process, so the count is kept in a file. With no file yet, cat fails
    // and the count starts from 0, making the first launch number 1.
    QString body = QStringLiteral("#!/bin/sh\nn=$(cat '%1/count' 2>/dev/null || echo 0)\nn=$((n + 1))\n"
                                  "echo $n > '%1/count'\ncase $n in\n").arg(folder);
    // With five refusals the cases are 1 to 4 and then "*", so launch 5 and later ones print the
    // fifth. The text goes between single quotes in the script and must not contain any itself.
    for (int i = 0; i < refusals.size(); ++i)
        body += QStringLiteral("%1) echo '%2' >&2 ;;\n").arg(i + 1 < refusals.size() ? QString::number(i + 1) : "*",
                                                              refusals[i]);
    // 255 is the status ssh uses for its own errors, as opposed to that of a remote command.
    body += QStringLiteral("esac\nexit 255\n");
    const QString path = folder + QStringLiteral("/ssh");
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(body.toUtf8());
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// Follows the wording of OpenSSH, from which the monitor has to learn the kind of algorithm and
// the offer. The address is fixed text, unrelated to the sshd in use.
QString refusal(const char* what, const char* offer)
{
    return QStringLiteral("Unable to negotiate with 127.0.0.1 port 22: no matching %1 found. Their offer: %2")
        .arg(QLatin1String(what), QLatin1String(offer));
}

} // namespace

TEST_F(ServerMonitorE2E, LegacyRefusalsRelaunchAtMostFourTimes)
{
    QTemporaryDir folder;
    // The monitor gets a pointer to this store, so the store is declared first and destroyed last.
    SSHLegacyStore store;
    ServerMonitor::Options options;
    options.legacy = &store;
    // All five refusals differ, so each brings something new to remember. The first launch plus
    // four relaunches makes five, and the fifth refusal is shown as the error although it is new:
    // the bound ends the series, not a repetition.
    options.program = fakeClient(folder.path(), {refusal("host key type", "ssh-rsa"),
                                                 refusal("key exchange method", "diffie-hellman-group1-sha1"),
                                                 refusal("cipher", "aes128-cbc"), refusal("MAC", "hmac-md5"),
                                                 refusal("cipher", "3des-cbc")});
    ServerMonitor monitor(false, options);
    // The client is fake but the master is real, which lets the monitor get past its wait for the
    // connection.
    monitor.start(sessionFor(sshd()), socket_, currentEnvironmentMap());
    ASSERT_TRUE(test::waitUntil([&] { return monitor.state().kind == State::Kind::failed; }, 60000));
    EXPECT_EQ(monitor.launches(), 5);
    EXPECT_EQ(monitor.state().text, refusal("cipher", "3des-cbc"));
    // The relaunched clients carried what was remembered.
    const QStringList arguments = monitor.arguments(sessionFor(sshd()), socket_);
    EXPECT_TRUE(arguments.join(QLatin1Char(' ')).contains(QStringLiteral("HostKeyAlgorithms=+ssh-rsa")))
        << arguments.join(QLatin1Char(' ')).toStdString();
}

TEST_F(ServerMonitorE2E, RefusalAlreadyRememberedFailsWithoutRelaunch)
{
    QTemporaryDir folder;
    SSHLegacyStore store;
    ServerMonitor::Options options;
    options.legacy = &store;
    // With a single refusal the script has only the "*" case, so every launch is refused in the
    // same way. The series must end at two launches, well before the bound of five.
    options.program = fakeClient(folder.path(), {refusal("host key type", "ssh-rsa")});
    ServerMonitor monitor(false, options);
    monitor.start(sessionFor(sshd()), socket_, currentEnvironmentMap());
    ASSERT_TRUE(test::waitUntil([&] { return monitor.state().kind == State::Kind::failed; }, 60000));
    EXPECT_EQ(monitor.launches(), 2); // the first refusal was new, the second was not
    EXPECT_EQ(monitor.state().text, refusal("host key type", "ssh-rsa"));
}

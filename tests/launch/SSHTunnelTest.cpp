// The ad-hoc tunnel without a real gateway: its command line, its error texts, and its handling
// of an ssh that exits, floods its output, refuses legacy algorithms or never forwards. The "ssh"
// of these tests is a small shell script that does what each case needs.
#include "launch/SSHLegacyStore.h"
#include "launch/SSHTunnel.h"
#include "model/SessionSafety.h"
#include "platform/Cancelled.h"
#include "platform/Process.h"

#include <QCoreApplication>
#include <QDir>
#include <QThreadPool>
#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

using namespace kol;

namespace {

// A store that accepts every name (no "ssh -Q" filtering) and lives in memory.
std::unique_ptr<SSHLegacyStore> memoryStore()
{
    return std::make_unique<SSHLegacyStore>(std::nullopt, std::nullopt, SSHLegacyAlgorithms::Supported{});
}

// Writes an executable /bin/sh script into the folder.
QString script(const QTemporaryDir& dir, const QString& name, const QString& body)
{
    // The body follows the "#!/bin/sh" line as it stands. The tests put folder paths between
    // single quotes in it, so such a path must not hold a single quote itself.
    const QString path = dir.filePath(name);
    QFile file(path);
    // EXPECT is used because an ASSERT returns without a value, which does not compile in a
    // function that returns a QString.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n" + body.toUtf8() + "\n");
    // The file has to be closed before it is run: Linux refuses to execute a file that is still
    // open for writing.
    file.close();
    ::chmod(QFile::encodeName(path).constData(), 0755);
    return path;
}

// A file that does not exist yet reads as empty, which toInt() turns into 0. The loops that wait
// for a pid count on that.
QString readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

SSHTunnel::Options fastOptions(const QString& program)
{
    SSHTunnel::Options options;
    options.program = program;
    // Plenty of cycles: a pause ends as soon as ssh exits, and a loaded machine may be slow to
    // start a script.
    options.maxCycles = 2000;
    // With 2000 cycles of 50 ms a script has at least 100 seconds or so to start, yet a test whose
    // ssh exits early still ends quickly.
    options.pauseMs = 50;
    return options;
}

} // namespace

TEST(SSHTunnelTest, GatewayArgumentsAndEndpoint)
{
    struct Case {
        QString gateway;
        QStringList arguments;
        SSHTunnel::Endpoint endpoint;
    };
    // A port is split off only when digits follow the single colon of the host. An empty port, a
    // service name such as "ssh" or an address with several colons stays part of the host, with 22
    // as the endpoint's port. The user ends at the last "@", so "a@b@bastion:22" gives the user
    // "a@b" and the host "bastion".
    const std::vector<Case> cases = {
        {"admin@10.0.0.1:2222", {"-p", "2222", "admin@10.0.0.1"}, {"10.0.0.1", 2222}},
        {" \t10.0.0.1 ", {"10.0.0.1"}, {"10.0.0.1", 22}},
        {"10.0.0.1:", {"10.0.0.1:"}, {"10.0.0.1:", 22}},
        {"10.0.0.1:ssh", {"10.0.0.1:ssh"}, {"10.0.0.1:ssh", 22}},
        {"fe80::1:2222", {"fe80::1:2222"}, {"fe80::1:2222", 22}},
        {"a@b@bastion:22", {"-p", "22", "a@b@bastion"}, {"bastion", 22}},
    };
    // Both functions read the same text and must agree: one feeds ssh's command line, the other
    // names the host and port under which legacy algorithms are remembered.
    for (const Case& c : cases) {
        EXPECT_EQ(SSHTunnel::gatewayArguments(c.gateway), c.arguments) << c.gateway.toStdString();
        EXPECT_EQ(SSHTunnel::gatewayEndpoint(c.gateway), c.endpoint) << c.gateway.toStdString();
    }
}

TEST(SSHTunnelTest, TargetOfTheForward)
{
    struct Case {
        SessionType type;
        QString host;
        qint64 port;
        QString hyperV;
        SSHTunnel::Endpoint target;
    };
    // A port of zero or less means the default of the type, 5900 for VNC and 3389 for RDP. With a
    // Hyper-V machine the default is 2179, and a port of 3389 counts as not chosen: 3389 gives
    // 2179, while 3390 is kept.
    const std::vector<Case> cases = {
        {SessionType::vnc, "desk7", 5901, "", {"desk7", 5901}},
        {SessionType::vnc, "desk7 \t", 0, "", {"desk7", 5900}}, // ssh refused the space; port 0 forwarded nowhere
        {SessionType::vnc, " desk7", -1, "", {"desk7", 5900}},
        {SessionType::rdp, "win1", 0, "", {"win1", 3389}},
        {SessionType::rdp, "win1", 3390, "", {"win1", 3390}},
        {SessionType::rdp, "hv1", 0, "5C0B8E47-VM", {"hv1", 2179}},
        {SessionType::rdp, "hv1", 3389, "5C0B8E47-VM", {"hv1", 2179}},
        {SessionType::rdp, "hv1", 3390, "5C0B8E47-VM", {"hv1", 3390}},
    };
    // The host is compared as well, because blanks around it must be gone before it enters the
    // "-L" argument.
    for (const Case& c : cases) {
        Session s;
        s.type = c.type;
        s.host = c.host;
        s.port = c.port;
        s.rdp.hyperVMachineID = c.hyperV;
        EXPECT_EQ(SSHTunnel::target(s), c.target) << c.host.toStdString() << " " << c.port;
    }
}

TEST(SSHTunnelTest, CommandLine)
{
    // "--" ends ssh's options, so the gateway after it can only be read as a destination.
    // ExitOnForwardFailure makes ssh quit when it cannot bind the local port, instead of staying
    // connected without a forward.
    EXPECT_EQ(SSHTunnel::arguments("admin@10.0.0.1:2222", "10.0.0.9", 3389, 50123, {}, {}),
              (QStringList{"-N", "-o", "ExitOnForwardFailure=yes", "-o", "BatchMode=yes", "-o",
                           "ServerAliveInterval=30", "-L", "127.0.0.1:50123:10.0.0.9:3389", "-p", "2222", "--",
                           "admin@10.0.0.1"}));
    // The caller's options come first, then the remembered algorithms, then the tunnel's own. The
    // order matters because ssh keeps the first value it meets for an option.
    EXPECT_EQ(SSHTunnel::arguments("10.0.0.1", "web.lan", 80, 40000, {"-o", "IdentityAgent=/s"},
                                   {"-o", "KexAlgorithms=+diffie-hellman-group1-sha1"}),
              (QStringList{"-o", "IdentityAgent=/s", "-o", "KexAlgorithms=+diffie-hellman-group1-sha1", "-N", "-o",
                           "ExitOnForwardFailure=yes", "-o", "BatchMode=yes", "-o", "ServerAliveInterval=30", "-L",
                           "127.0.0.1:40000:web.lan:80", "--", "10.0.0.1"}));
    // An IPv6 target stays one field of the forward.
    EXPECT_TRUE(SSHTunnel::arguments("10.0.0.1", "fd00::9", 5900, 40001, {}, {})
                    .contains(QStringLiteral("127.0.0.1:40001:[fd00::9]:5900")));
    // A host that already has its brackets must not get a second pair.
    EXPECT_TRUE(SSHTunnel::arguments("10.0.0.1", "[fd00::9]", 5900, 40001, {}, {})
                    .contains(QStringLiteral("127.0.0.1:40001:[fd00::9]:5900")));
}

TEST(SSHTunnelTest, ExitedMessages)
{
    const QString prefix = QStringLiteral("Le tunnel SSH s'est arrêté : ");
    const QString hint = QStringLiteral("La clé de ce serveur n'est pas encore connue de cet ordinateur");
    struct Case {
        QString output;
        QString start;
        bool hinted;
    };
    // Empty output gives "erreur inconnue", and a colour sequence such as ESC[31m disappears
    // whole, not just its first byte. The hint about an unknown key appears for the first-contact
    // case alone: a changed or offending key also ends in "Host key verification failed" but must
    // not be presented as merely new.
    const std::vector<Case> cases = {
        {QString(), prefix + "erreur inconnue", false},
        {"admin@10.0.0.1: Permission denied (publickey).", prefix + "admin@10.0.0.1: Permission denied (publickey).",
         false},
        {"\x1b[31mred\x1b[0m alert", prefix + "red alert", false},
        {"No ED25519 host key is known for [bastion]:22 and you have requested strict checking.\n"
         "Host key verification failed.",
         prefix + "No ED25519 host key is known", true},
        {"@    WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!     @\nHost key verification failed.", prefix + "@", false},
        {"Offending ED25519 key in /root/.ssh/known_hosts:3\nHost key verification failed.", prefix + "Offending", false},
    };
    for (const Case& c : cases) {
        const QString message = SSHTunnelError::exitedMessage(c.output);
        // Comparing the start is enough, since several outputs have more lines and the hint may
        // follow them.
        EXPECT_TRUE(message.startsWith(c.start)) << message.toStdString();
        EXPECT_EQ(message.contains(hint), c.hinted) << message.toStdString();
        EXPECT_FALSE(message.contains(QChar(0x1b)));
    }
    // Long output is cut: of 3000 characters, 500 remain after the prefix.
    EXPECT_EQ(SSHTunnelError::exitedMessage(QString(3000, QLatin1Char('x'))).size(), prefix.size() + 500);
}

TEST(SSHTunnelTest, UnsafeGatewayOrTargetRefusedBeforeAnyRun)
{
    QTemporaryDir dir;
    // The script's one effect is to create this file, so its absence at the end proves that no
    // process was started.
    const QString marker = dir.filePath("ran");
    const QString ssh = script(dir, "ssh", "touch '" + marker + "'");
    auto store = memoryStore();
    // The first two gateways are bad, one as an option and one through a shell character; then the
    // target is bad in the same spirit, as an option and with a space.
    const std::vector<std::pair<QString, QString>> cases = {
        {"-oProxyCommand=touch /tmp/x", "10.0.0.9"},
        {"bastion;reboot", "10.0.0.9"},
        {"bastion", "-oProxyCommand=x"},
        {"bastion", "host name"},
    };
    for (const auto& [gateway, target] : cases) {
        try {
            SSHTunnel::open(gateway, target, 3389, {}, {}, *store, {}, fastOptions(ssh));
            ADD_FAILURE() << gateway.toStdString() << " / " << target.toStdString() << " opened";
        } catch (const SessionSafetyError& error) {
            // The error names the gateway field and its value in all four cases, even where the
            // target is the part that was refused.
            EXPECT_EQ(error.field(), QStringLiteral("Hôte de rebond"));
            EXPECT_EQ(error.value(), gateway);
        }
    }
    EXPECT_FALSE(QFile::exists(marker));
}

TEST(SSHTunnelTest, ExitBeforeForwardingReportsTrimmedOutput)
{
    QTemporaryDir dir;
    auto store = memoryStore();
    // The blank lines and leading spaces are there to be trimmed. 255 is the status ssh itself
    // uses for its own errors.
    const QString ssh = script(dir, "ssh", "printf '\\n  admin@10.0.0.1: Permission denied (publickey).\\n\\n' >&2; exit 255");
    try {
        SSHTunnel::open("admin@10.0.0.1", "10.0.0.9", 3389, {}, {}, *store, {}, fastOptions(ssh));
        FAIL() << "opened";
    } catch (const SSHTunnelError& error) {
        EXPECT_EQ(error.kind(), SSHTunnelError::Kind::exited);
        EXPECT_EQ(error.message(), QStringLiteral("Le tunnel SSH s'est arrêté : admin@10.0.0.1: Permission denied (publickey)."));
    }
}

// Every run refuses a key exchange method not yet remembered: the first run and four relaunches,
// each carrying what the earlier ones taught, then the last refusal reaches the caller.
TEST(SSHTunnelTest, LegacyRelaunchesStopAfterFour)
{
    QTemporaryDir dir;
    auto store = memoryStore();
    const QString log = dir.filePath("runs");
    // The script logs its arguments first and then counts the lines, so run 1 is offered
    // legacy-kex-1, run 2 legacy-kex-2 and so on. No offer repeats, hence the store learns
    // something each time.
    const QString ssh = script(dir, "ssh",
                               "echo \"$*\" >> '" + log + "'\n"
                               "n=$(wc -l < '" + log + "')\n"
                               "echo \"Unable to negotiate with 10.0.0.1 port 2222: no matching key exchange method "
                               "found. Their offer: legacy-kex-$n\" >&2\nexit 255");
    try {
        SSHTunnel::open("admin@10.0.0.1:2222", "10.0.0.9", 3389, {}, {}, *store, {}, fastOptions(ssh));
        FAIL() << "opened";
    } catch (const SSHTunnelError& error) {
        EXPECT_EQ(error.kind(), SSHTunnelError::Kind::exited);
        // The text belongs to the fifth run, not to the first refusal.
        EXPECT_TRUE(error.text().contains(QLatin1String("legacy-kex-5"))) << error.text().toStdString();
    }
    const QStringList runs = readFile(log).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // One first run and four relaunches; a sixth line would mean that the limit had moved.
    ASSERT_EQ(runs.size(), 5);
    EXPECT_TRUE(runs[0].startsWith(QLatin1String("-N ")));
    // What was learned goes ahead of the tunnel's own options, which start at "-N".
    EXPECT_TRUE(runs[1].startsWith(QLatin1String("-o KexAlgorithms=+legacy-kex-1 -N ")));
    // Names of one kind are joined in a single option, in the order they were learned. Separate
    // options would not add up, as ssh keeps the first.
    EXPECT_TRUE(runs[4].startsWith(QLatin1String("-o KexAlgorithms=+legacy-kex-1,legacy-kex-2,legacy-kex-3,legacy-kex-4 -N ")))
        << runs[4].toStdString();
    EXPECT_TRUE(runs[4].endsWith(QLatin1String("-p 2222 -- admin@10.0.0.1")));
    ASSERT_TRUE(store->entry("10.0.0.1", 2222).has_value());
}

// A refusal that teaches nothing new is not retried.
TEST(SSHTunnelTest, RepeatedRefusalIsNotRetried)
{
    QTemporaryDir dir;
    auto store = memoryStore();
    const QString log = dir.filePath("runs");
    // The offer never changes: the first run teaches aes128-cbc, the second repeats it and the
    // store has nothing to add.
    const QString ssh = script(dir, "ssh",
                               "echo run >> '" + log + "'\n"
                               "echo 'Unable to negotiate with 10.0.0.1 port 22: no matching cipher found. "
                               "Their offer: aes128-cbc' >&2\nexit 255");
    EXPECT_THROW(SSHTunnel::open("10.0.0.1", "10.0.0.9", 5900, {}, {}, *store, {}, fastOptions(ssh)), SSHTunnelError);
    // Two runs: the first, and the one relaunch made with the new cipher.
    EXPECT_EQ(readFile(log).count(QLatin1String("run")), 2);
}

// ssh keeps running but nothing ever listens: time-out, and ssh is ended.
TEST(SSHTunnelTest, NeverForwardingTimesOutAndEndsSSH)
{
    QTemporaryDir dir;
    auto store = memoryStore();
    const QString pidFile = dir.filePath("pid");
    // exec replaces the shell by sleep under the same pid, so the number written to the file is
    // that of the process the tunnel must end.
    const QString ssh = script(dir, "ssh", "echo $$ > '" + pidFile + "'\nexec sleep 600");
    SSHTunnel::Options options = fastOptions(ssh);
    // Eight cycles of 50 ms keep the wait short once the script is up.
    options.maxCycles = 8;
    // The cycles count once the script runs, so a slow start cannot end the test before it.
    options.probe = [&](int port, int ms) {
        // The first probe blocks until the pid is written, for at most 30 seconds. Later ones find
        // it at once and go straight to the real check.
        for (int i = 0; i < 600 && readFile(pidFile).trimmed().toInt() <= 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return SSHTunnel::isListening(port, ms);
    };
    try {
        SSHTunnel::open("10.0.0.1", "10.0.0.9", 5900, {}, {}, *store, {}, options);
        FAIL() << "opened";
    } catch (const SSHTunnelError& error) {
        EXPECT_EQ(error.kind(), SSHTunnelError::Kind::timeout);
        // The wording is fixed: it says 15 seconds although this test lets far less time pass.
        EXPECT_EQ(error.message(), QStringLiteral("Le tunnel SSH n'a pas répondu dans les 15 secondes."));
    }
    const int pid = readFile(pidFile).trimmed().toInt();
    // Without this check a missing pid would read as 0, and kill(0, 0) addresses the test's own
    // process group and succeeds.
    ASSERT_GT(pid, 0);
    EXPECT_NE(::kill(pid, 0), 0); // ended and reaped
}

// An ssh that writes far more than a pipe holds before it forwards still gets to forward, and
// what it wrote is kept only up to the cap.
TEST(SSHTunnelTest, LoudSSHIsDrainedAndForwards)
{
    QTemporaryDir dir;
    auto store = memoryStore();
    const QString ssh = script(dir, "ssh",
                               "for a in \"$@\"; do case \"$prev\" in -L) port=$(echo \"$a\" | cut -d: -f2);; esac; "
                               "prev=$a; done\n"
                               "head -c 400000 /dev/zero | tr '\\0' 'w' >&2\n"
                               "exec python3 -c 'import socket,time\n"
                               "s=socket.socket(); s.bind((\"127.0.0.1\", '$port')); s.listen(5); time.sleep(600)'");
    SSHTunnel::Options options = fastOptions(ssh);
    auto tunnel = SSHTunnel::open("10.0.0.1", "10.0.0.9", 80, {}, {}, *store, {}, options);
    ASSERT_TRUE(tunnel);
    EXPECT_TRUE(tunnel->isRunning());
    EXPECT_TRUE(SSHTunnel::isListening(tunnel->localPort(), 1000));
    // An exact match shows both that the output was kept and that it stopped growing at the cap.
    EXPECT_EQ(tunnel->output().size(), SSHTunnel::outputCap);
    // The pid is read while the tunnel still exists; it is the only handle left once the tunnel is
    // gone.
    const int pid = tunnel->processId();
    tunnel->close();
    tunnel.reset();
    EXPECT_NE(::kill(pid, 0), 0);
}

// The probe reached something while ssh was failing: ssh's end decides, not the probe. The script
// runs until the probe lets it go, then fails as ssh does when its port was taken.
TEST(SSHTunnelTest, ProbeAnsweredAfterSSHEndedIsNoTunnel)
{
    QTemporaryDir dir;
    auto store = memoryStore();
    const QString pidFile = dir.filePath("pid");
    const QString go = dir.filePath("go");
    // The script fails only after the "go" file exists, and the probe is what creates it. The
    // failure therefore always falls inside a probe that is about to succeed.
    const QString ssh = script(dir, "ssh",
                               "echo $$ > '" + pidFile + "'\n"
                               "while [ ! -e '" + go + "' ]; do sleep 0.05; done\n"
                               "echo 'bind [127.0.0.1]:1: Address already in use' >&2\nexit 255");
    SSHTunnel::Options options = fastOptions(ssh);
    options.probe = [&](int, int) {
        // Opening for writing creates the empty file, which is all the script waits for.
        QFile(go).open(QIODevice::WriteOnly);
        int pid = 0;
        // The script writes its pid before it waits, so the number turns up even if this probe
        // came first. Up to 30 seconds are allowed.
        for (int i = 0; i < 600 && pid <= 0; ++i) {
            pid = readFile(pidFile).trimmed().toInt();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Ended: its entry is gone or a zombie waiting for the tunnel to collect it.
        const QString stat = QStringLiteral("/proc/%1/stat").arg(pid);
        for (int i = 0; i < 600; ++i) {
            // The second field of stat is the program's name in parentheses and may itself contain
            // spaces or brackets, so the state letter is taken after the last ")".
            const QString state = readFile(stat).section(QLatin1Char(')'), -1).trimmed().left(1);
            if (state.isEmpty() || state == QLatin1String("Z"))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // A further margin between the end of the script and the probe's answer.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Claims that something listens on the port, as another program holding it would make a
        // real probe do.
        return true;
    };
    try {
        SSHTunnel::open("10.0.0.1", "10.0.0.9", 80, {}, {}, *store, {}, options);
        FAIL() << "a tunnel whose ssh has ended was reported open";
    } catch (const SSHTunnelError& error) {
        // The end of ssh outranks the positive probe, and its output is still collected for the
        // message.
        EXPECT_EQ(error.kind(), SSHTunnelError::Kind::exited);
        EXPECT_TRUE(error.text().contains(QLatin1String("Address already in use")));
    }
}

TEST(SSHTunnelTest, CancelledOpeningEndsSSH)
{
    QTemporaryDir dir;
    auto store = memoryStore();
    const QString pidFile = dir.filePath("pid");
    const QString ssh = script(dir, "ssh", "echo $$ > '" + pidFile + "'\nexec sleep 600");
    std::stop_source stop;
    SSHTunnel::Options options = fastOptions(ssh);
    // At 50 ms a cycle this is well over an hour, so a time-out cannot be what ends the opening.
    options.maxCycles = 100000;
    // Stopping waits until the pid is known; an earlier stop could cancel before there was an ssh
    // to end, and the check below would have no pid.
    options.probe = [&](int, int) {
        if (readFile(pidFile).trimmed().toInt() > 0)
            stop.request_stop();
        // The probe never succeeds, which leaves the cancellation as the only way out.
        return false;
    };
    // Cancelling has its own exception type, so a caller can tell it from a tunnel that failed.
    EXPECT_THROW(SSHTunnel::open("10.0.0.1", "10.0.0.9", 80, {}, {}, *store, stop.get_token(), options), Cancelled);
    const int pid = readFile(pidFile).trimmed().toInt();
    ASSERT_GT(pid, 0);
    // Signal 0 only asks whether the pid exists. A zombie still does, so a failure here means that
    // ssh was collected as well as ended.
    EXPECT_NE(::kill(pid, 0), 0);
}

TEST(SSHTunnelTest, FreePortIsBindable)
{
    // The number is free when it is returned but is not held for the caller, so another program
    // could still take it before ssh binds it.
    const int port = SSHTunnel::freeLocalPort();
    EXPECT_GT(port, 0);
    EXPECT_FALSE(SSHTunnel::isListening(port, 200));
}

namespace {

// An "ssh" that writes its pid and listens on the forwarded port until it is ended.
QString listeningSSH(const QTemporaryDir& dir, const QString& pidFile)
{
    // In the python source, '$port' closes the shell's single quotes for a moment so that the
    // shell fills in the number. Thanks to exec, the pid written first is also the listener's pid.
    return script(dir, "ssh",
                  "echo $$ > '" + pidFile + "'\n"
                  "for a in \"$@\"; do case \"$prev\" in -L) port=$(echo \"$a\" | cut -d: -f2);; esac; prev=$a; done\n"
                  "exec python3 -c 'import socket,time\n"
                  "s=socket.socket(); s.bind((\"127.0.0.1\", '$port')); s.listen(5); time.sleep(600)'");
}

// Lets background openings finish and then delivers their results: a callback queued for this
// thread runs only once its events are processed, so waiting for the pool alone would not be
// enough.
void waitForPool()
{
    QThreadPool::globalInstance()->waitForDone(120000);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

} // namespace

TEST(SSHTunnelTest, OpenedInBackgroundForTheReceiver)
{
    QTemporaryDir dir;
    auto store = memoryStore();
    const QString pidFile = dir.filePath("pid");
    SSHTunnel::Options options = fastOptions(listeningSSH(dir, pidFile));

    QObject receiver;
    std::shared_ptr<SSHTunnel> tunnel;
    // A start value that no success produces: an empty text afterwards proves that the callback
    // ran, not just that no error was set.
    QString error = QStringLiteral("not called");
    SSHTunnel::openInBackground("10.0.0.1", "10.0.0.9", 80, {}, {}, *store, &receiver,
                                [&](std::shared_ptr<SSHTunnel> t, QString e) {
                                    // Taking over the shared pointer keeps the tunnel open after
                                    // the callback returns.
                                    tunnel = std::move(t);
                                    error = e;
                                },
                                options);
    waitForPool();
    ASSERT_TRUE(tunnel) << error.toStdString();
    EXPECT_TRUE(error.isEmpty());
    EXPECT_TRUE(tunnel->isRunning());

    // The refusal that open() throws directly arrives here as the text of the callback, with a
    // null tunnel. The first tunnel is untouched and lives until the test ends.
    SSHTunnel::openInBackground("-bad", "10.0.0.9", 80, {}, {}, *store, &receiver,
                                [&](std::shared_ptr<SSHTunnel> t, QString e) {
                                    EXPECT_FALSE(t);
                                    error = e;
                                },
                                options);
    waitForPool();
    EXPECT_TRUE(error.contains(QStringLiteral("Hôte de rebond"))) << error.toStdString();
}

// The tab that asked was closed while ssh was starting: the tunnel it would have had is ended.
TEST(SSHTunnelTest, TunnelOfAGoneReceiverIsEnded)
{
    QTemporaryDir dir;
    auto store = memoryStore();
    const QString pidFile = dir.filePath("pid");
    SSHTunnel::Options options = fastOptions(listeningSSH(dir, pidFile));

    bool called = false;
    {
        // The receiver dies at the end of this block. This thread processes no events in between,
        // so the callback cannot have run before.
        QObject receiver;
        SSHTunnel::openInBackground("10.0.0.1", "10.0.0.9", 80, {}, {}, *store, &receiver,
                                    [&](std::shared_ptr<SSHTunnel>, QString) { called = true; }, options);
    }
    // Called after the receiver is gone, so a result still queued for it would show up here.
    waitForPool();
    EXPECT_FALSE(called);
    // The script did start even though nobody was left to receive the tunnel, so there is a real
    // process to check.
    const int pid = readFile(pidFile).trimmed().toInt();
    ASSERT_GT(pid, 0);
    EXPECT_NE(::kill(pid, 0), 0);
}

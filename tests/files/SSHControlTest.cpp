// The shared connection's command lines, its socket folder and the wait for the master.
#include "files/SSHControl.h"
#include "platform/Cancelled.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace kol;
using namespace kol::SSHControl;

namespace {

// Uses lstat, so a symbolic link reports its own mode and not its target's. A failed call is
// recorded without stopping the test, and the zeroed struct then yields 0. The mask drops the file
// type bits, so a folder compares equal to 0700 only with no setuid, setgid or sticky bit either.
mode_t modeOf(const QString& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st.st_mode & 07777;
}

} // namespace

TEST(SSHControlTest, MasterOptionsNameTheSocketAndEscapePercent)
{
    EXPECT_EQ(masterOptions(QStringLiteral("/tmp/s")),
              (QStringList{"-o", "ControlMaster=auto", "-o", "ControlPath=/tmp/s"}));
    // ssh expands %h, %p... in ControlPath: a literal "%" must be doubled.
    EXPECT_EQ(masterOptions(QStringLiteral("/tmp/50%h")).last(), QStringLiteral("ControlPath=/tmp/50%%h"));
}

TEST(SSHControlTest, DestinationArguments)
{
    // askedPort is the port the legacy callback must receive, which can differ from the stored
    // one: 0 and -1 both reach it as 22.
    struct Case {
        Destination session;
        QStringList expected;
        int askedPort;
    };
    // Port 22, given or defaulted, adds no "-p", and an empty user adds no "-l". The "--" stands
    // right before the host, so a host starting with a dash cannot be read as an option.
    const Case cases[] = {
        {{"host", 22, "root"}, {"-o", "Ciphers=+aes128-cbc", "-l", "root", "--", "host"}, 22},
        {{"host", 0, "root"}, {"-o", "Ciphers=+aes128-cbc", "-l", "root", "--", "host"}, 22},
        {{"host", -1, ""}, {"-o", "Ciphers=+aes128-cbc", "--", "host"}, 22},
        {{"host", 2222, "ana"}, {"-o", "Ciphers=+aes128-cbc", "-p", "2222", "-l", "ana", "--", "host"}, 2222},
        {{" \thost.example \t", 22, ""}, {"-o", "Ciphers=+aes128-cbc", "--", "host.example"}, 22},
        // Line breaks are not blanks: they stay (and ssh refuses such a host).
        {{"host\n", 22, ""}, {"-o", "Ciphers=+aes128-cbc", "--", "host\n"}, 22},
    };
    for (const Case& c : cases) {
        QString askedHost;
        // No case expects -100, so a callback that is not called fails the port check below.
        int askedPort = -100;
        const LegacyOptions legacy = [&](const QString& h, int p) {
            askedHost = h;
            askedPort = p;
            return QStringList{"-o", "Ciphers=+aes128-cbc"};
        };
        EXPECT_EQ(destinationArguments(c.session, legacy), c.expected) << c.session.host.toStdString();
        EXPECT_EQ(askedHost, c.session.host) << "the legacy store is asked with the host as stored";
        EXPECT_EQ(askedPort, c.askedPort);
    }
    // A null callback is accepted and simply adds no options.
    EXPECT_EQ(destinationArguments({"h", 22, ""}, nullptr), (QStringList{"--", "h"}));

    Session saved;
    saved.host = QStringLiteral(" srv ");
    saved.port = 2222;
    saved.username = QStringLiteral("ana");
    EXPECT_EQ(destinationArguments(saved, nullptr), (QStringList{"-p", "2222", "-l", "ana", "--", "srv"}));
}

TEST(SSHControlTest, TransportRidesTheMaster)
{
    // The legacy options set here are shared state that transport() reads while it builds the
    // spec. They are cleared right after the call, so later tests don't inherit them, and the spec
    // keeps the arguments it was built with.
    setSharedLegacyOptions([](const QString&, int) { return QStringList{"-o", "MACs=+hmac-sha1"}; });
    const Environment env{{"PATH", "/usr/bin"}, {"LANG", "C.UTF-8"}};
    const SFTPTransportSpec spec = transport({"srv", 2222, "ana"}, QStringLiteral("/run/k/ab%c"), env);
    setSharedLegacyOptions(nullptr);

    EXPECT_EQ(spec.executable, QStringLiteral("/usr/bin/ssh"));
    EXPECT_EQ(spec.environment, env);
    // ControlMaster=no makes this ssh use an existing master without becoming one, and
    // BatchMode=yes stops it from prompting. With "-s", ssh takes the final word as a subsystem
    // name, so "sftp" has to stay last.
    EXPECT_EQ(spec.arguments,
              (QStringList{"-o", "ControlPath=/run/k/ab%%c", "-o", "ControlMaster=no", "-o", "BatchMode=yes",
                           "-o", "ServerAliveInterval=30", "-s", "-o", "MACs=+hmac-sha1", "-p", "2222", "-l",
                           "ana", "--", "srv", "sftp"}));

    const SpawnOptions spawn = spec.spawnOptions();
    EXPECT_EQ(spawn.program, "/usr/bin/ssh");
    EXPECT_EQ(spawn.arguments.back(), "sftp");
    ASSERT_TRUE(spawn.environment.has_value());
    // The entries come out as NAME=value in name order: LANG precedes PATH although env lists PATH
    // first.
    EXPECT_EQ(*spawn.environment, (std::vector<std::string>{"LANG=C.UTF-8", "PATH=/usr/bin"}));
}

TEST(SSHControlTest, SocketFolderPrefersTheRuntimeFolder)
{
    const QString runtime = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"));
    // The test needs XDG_RUNTIME_DIR in its environment; without this stop, the next lines would
    // expect a folder directly under the root.
    ASSERT_FALSE(runtime.isEmpty());
    EXPECT_EQ(directory(), runtime + QStringLiteral("/kolvenmark"));
    EXPECT_EQ(modeOf(directory()), 0700u);
    // The second call meets the folder made by the first and must accept it, not move on to a new
    // name.
    EXPECT_EQ(directory(), directory());
}

TEST(SSHControlTest, SocketFolderCandidates)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString base = tmp.path();
    // Expected with a single slash, also when the base is passed with a trailing one.
    const QString first = base + QStringLiteral("/kolvenmark");

    // Fresh: the first candidate is made with 0700.
    EXPECT_EQ(chooseDirectory(base + QStringLiteral("/")), first);
    EXPECT_EQ(modeOf(first), 0700u);

    // Ours but too open: kept, and closed to 0700.
    ::chmod(QFile::encodeName(first).constData(), 0755);
    EXPECT_EQ(chooseDirectory(base), first);
    EXPECT_EQ(modeOf(first), 0700u);

    // Not a directory of ours: passed over for the fresh per-process name.
    struct Planted {
        const char* what;
        // Puts something at the candidate path before the choice is made. An ASSERT that fails in
        // here leaves only the lambda, so the loop body still runs on.
        std::function<void(const QString&)> plant;
        bool needsRoot = false;
    };
    QTemporaryDir elsewhere;
    // The link points to a folder we own, so a check that followed links would accept it.
    const Planted planted[] = {
        {"file", [](const QString& p) { QFile f(p); ASSERT_TRUE(f.open(QIODevice::WriteOnly)); }},
        {"link to our folder", [&](const QString& p) { ASSERT_TRUE(QFile::link(elsewhere.path(), p)); }},
        {"folder of another user", [](const QString& p) {
             ASSERT_TRUE(QDir().mkdir(p));
             struct passwd* nobody = ::getpwnam("nobody");
             ASSERT_NE(nobody, nullptr);
             ASSERT_EQ(::chown(QFile::encodeName(p).constData(), nobody->pw_uid, nobody->pw_gid), 0);
         }, true},
    };
    for (const Planted& p : planted) {
        if (p.needsRoot && ::geteuid() != 0)
            continue; // giving a folder away needs root
        // A new parent for each case, so nothing planted earlier can influence the choice.
        QTemporaryDir other;
        const QString candidate = other.path() + QStringLiteral("/kolvenmark");
        p.plant(candidate);
        const QString chosen = chooseDirectory(other.path());
        EXPECT_NE(chosen, candidate) << p.what;
        EXPECT_TRUE(chosen.startsWith(other.path() + QStringLiteral("/kolvenmark-"))) << p.what;
        // The 9 extra characters are the dash and an 8-character suffix.
        EXPECT_EQ(chosen.size(), candidate.size() + 9) << p.what;
        EXPECT_EQ(modeOf(chosen), 0700u) << p.what;
    }
}

TEST(SSHControlTest, SocketFolderTooLongFallsBackToTmp)
{
    // 70 bytes is the cap: a socket name and ssh's temporary suffix must still fit a Unix address.
    const QString longBase = QStringLiteral("/nonexistent/") + QString(60, QLatin1Char('x'));
    // The base alone has 13 + 60 = 73 characters, over the cap before "/kolvenmark" adds 11 more.
    const QString chosen = chooseDirectory(longBase);
    const QString prefix = QStringLiteral("/tmp/kolvenmark-%1-").arg(::getuid());
    // Stops the test on a wrong prefix, so the rmdir at the end only ever touches a folder with
    // the expected name under /tmp.
    ASSERT_TRUE(chosen.startsWith(prefix)) << chosen.toStdString();
    EXPECT_EQ(chosen.size(), prefix.size() + 8);
    EXPECT_EQ(modeOf(chosen), 0700u);
    QDir().rmdir(chosen);

    // Just under the cap is still taken.
    QTemporaryDir tmp;
    QString base = tmp.path() + QLatin1Char('/');
    // Pads the base so that the full path has exactly 70 characters: a 20-character base gets 39
    // more, and 59 + 11 = 70.
    base += QString(70 - int(base.size()) - int(qstrlen("/kolvenmark")), QLatin1Char('y'));
    ASSERT_TRUE(QDir().mkdir(base));
    EXPECT_EQ(chooseDirectory(base), base + QStringLiteral("/kolvenmark"));
}

TEST(SSHControlTest, WaitWithoutSocketTimesOutOrIsCancelled)
{
    QTemporaryDir tmp;
    const QString socket = tmp.path() + QStringLiteral("/none");
    try {
        waitForMaster({"127.0.0.1", 22, ""}, socket, {}, 0.6);
        FAIL() << "expected a timeout";
    } catch (const WaitError& e) {
        EXPECT_EQ(e.kind(), WaitError::Case::Timeout);
        EXPECT_EQ(e.message(), QStringLiteral("La connexion SSH n'a pas été établie à temps (authentification en attente ?)."));
    }

    std::stop_source stop;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop.request_stop();
    });
    // The limit of 300 is far beyond the 200 ms delay, so Cancelled can only come from the stop
    // request.
    EXPECT_THROW(waitForMaster({"127.0.0.1", 22, ""}, socket, {}, 300, stop.get_token()), Cancelled);
    // EXPECT_THROW catches whatever is thrown, so this join is reached in every outcome;
    // destroying a thread that is still joinable would end the whole program.
    canceller.join();
}

TEST(SSHControlTest, SomethingAtTheSocketThatIsNoMasterIsNotAlive)
{
    QTemporaryDir tmp;
    const QString socket = tmp.path() + QStringLiteral("/plain-file");
    QFile f(socket);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // The path exists but nobody listens there, so the mere presence of a file must not count as a
    // live master.
    EXPECT_FALSE(isMasterAlive({"127.0.0.1", 22, ""}, socket, {{"PATH", "/usr/bin:/bin"}}));
    // With a limit of 0 the wait must still end in an error, not report the plain file as a ready
    // master.
    EXPECT_THROW(waitForMaster({"127.0.0.1", 22, ""}, socket, {{"PATH", "/usr/bin:/bin"}}, 0), WaitError);
}

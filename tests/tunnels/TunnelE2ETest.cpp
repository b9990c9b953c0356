// Saved tunnels through the real ssh to the sshd fixture, carrying HTTP to a python http.server:
// curl gets its page through local, remote and SOCKS forwards; failures show ssh's own words;
// password tunnels use the real askpass helper with credentials held in memory.
#include "support/Wait.h"
#include "peers/CheckoutPaths.h"
#include "tunnels/TunnelManager.h"

#include "launch/SSHLegacyStore.h"
#include "model/QtPrinters.h"
#include "peers/SshdFixture.h"
#include "peers/TestPorts.h"
#include "platform/Process.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <csignal>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

using namespace kol;
using kol::test::waitUntil;
using kol::test::SshdFixture;
using S = TunnelStatus::State;

namespace {


// A web server on loopback whose page says who it is.
struct WebServer {
    // Holds the single page served; the process is ended in the destructor body, before this
    // folder is deleted.
    QTemporaryDir root;
    QProcess process;
    int port = 0;
    // Returns true once the server accepts connections, so a test can fetch the page straight
    // away.
    bool start()
    {
        QFile page(root.path() + QStringLiteral("/index.html"));
        page.open(QIODevice::WriteOnly);
        page.write("tunnel ok\n");
        page.close();
        port = test::freeLoopbackPort();
        process.start(QStringLiteral("/usr/bin/python3"),
                      {QStringLiteral("-m"), QStringLiteral("http.server"), QString::number(port), QStringLiteral("--bind"),
                       QStringLiteral("127.0.0.1"), QStringLiteral("--directory"), root.path()});
        // A started interpreter is not yet listening, hence the second wait on the port itself.
        return process.waitForStarted(5000) && test::waitForListener(port, 10000);
    }
    ~WebServer()
    {
        // The process is killed and then waited for, so that no QProcess is destroyed while its
        // program runs.
        process.kill();
        process.waitForFinished();
    }
};

// Returns the body alone. A connection that fails gives an empty string, since -s silences curl;
// the tests use that to see that a port no longer forwards.
std::string curl(const QStringList& arguments)
{
    ProcessRequest request;
    request.program = "/usr/bin/curl";
    // curl gives up after 10 s by itself; the 20 s limit on the process below is the outer bound.
    request.arguments = {"-s", "--max-time", "10"};
    for (const QString& a : arguments)
        request.arguments.push_back(a.toStdString());
    request.timeoutMs = 20000;
    return runProcess(request).out;
}

// One server shared by the tests, started at the first call. A failed start is reported as a test
// failure and tried again at the next call.
SshdFixture& sshd()
{
    static SshdFixture server;
    if (!server.running()) {
        EXPECT_TRUE(server.start()) << server.error().toStdString();
    }
    return server;
}

// A tunnel manager cut off from the user's own ssh settings, with credentials and prompts played
// by the fields below. The callbacks read these fields when they are called, so a test sets them
// before starting a tunnel.
struct Fixture {
    QTemporaryDir dir;
    SSHLegacyStore legacy;
    std::unique_ptr<TunnelManager> manager;
    QString knownHosts;
    QString storedPassword;
    // Makes the prompt answer with no password, as a user who closes it.
    bool cancel = false;
    // The prompt stays open (as the user reads it) instead of answering at once.
    bool holdPrompt = false;
    // The answer function of the prompt held open; empty when none is open.
    std::function<void(std::optional<SecretText>)> openPrompt;
    // Ids of the tunnels whose prompt the manager has withdrawn, in order.
    QList<QUuid> withdrawn;

    // The credential callback keeps a reference to the server, which must therefore outlive the
    // fixture; the servers used here are static.
    explicit Fixture(const SshdFixture& server = sshd(), bool emptyKnownHosts = false)
    {
        // The empty variant names a file that does not exist until a test writes it, so ssh knows
        // no host.
        knownHosts = emptyKnownHosts ? dir.path() + QStringLiteral("/known_hosts") : server.knownHosts();
        TunnelManager::Options options;
        // The store is passed by address and declared before the manager, so it is destroyed after
        // it.
        options.legacy = &legacy;
        manager = std::make_unique<TunnelManager>(dir.path(), [] {
            Environment env;
            env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
            env.insert(QStringLiteral("HOME"), QDir::homePath());
            return env;
        }, options);
        manager->setExtraOptions([this] {
            // These options keep the result independent of the machine: -F /dev/null ignores the
            // ssh configuration files, the known hosts come from the fixture alone, and no key is
            // taken from an agent. ConnectTimeout bounds the wait for a silent server.
            return QStringList{QStringLiteral("-F"), QStringLiteral("/dev/null"), QStringLiteral("-o"),
                               QStringLiteral("UserKnownHostsFile=") + knownHosts, QStringLiteral("-o"),
                               QStringLiteral("GlobalKnownHostsFile=/dev/null"), QStringLiteral("-o"),
                               QStringLiteral("IdentityAgent=none"), QStringLiteral("-o"), QStringLiteral("IdentitiesOnly=yes"),
                               QStringLiteral("-o"), QStringLiteral("ConnectTimeout=15")};
        });
        TunnelLogins logins;
        logins.helper = kol::test::builtProgram(KOL_ASKPASS_PROGRAM);
        logins.credential = [this, &server](const Tunnel&) {
            TunnelCredentialInfo info;
            info.user = server.user();
            // Without a stored password the credential carries just the user, which leaves the
            // manager to call `ask`.
            if (!storedPassword.isEmpty())
                info.password = SecretText(storedPassword);
            return std::optional<TunnelCredentialInfo>(std::move(info));
        };
        logins.ask = [this](const Tunnel&, const QString&, std::function<void(std::optional<SecretText>)> answer) {
            if (holdPrompt) {
                // The answer is kept instead of given, so the prompt stays open until cancelAsk
                // below or the end of the test.
                openPrompt = std::move(answer);
                return;
            }
            answer(cancel ? std::nullopt : std::optional<SecretText>(SecretText(storedPassword)));
        };
        // As the dialog does: a withdrawn question closes, answering nothing.
        logins.cancelAsk = [this](const QUuid& id) {
            withdrawn << id;
            // The exchange empties openPrompt before calling the answer, so the same prompt cannot
            // be answered twice.
            if (auto answer = std::exchange(openPrompt, nullptr))
                answer(std::nullopt);
        };
        manager->setLogins(logins);
    }
    // Stopping in the destructor body matters: the callbacks use this object's fields, which are
    // still alive here and are destroyed afterwards.
    ~Fixture() { manager->stopAll(); }

    // Saves a tunnel that logs in with the fixture's key, without starting it. The result is a
    // copy: a test that changes it must call upsert() again for the manager to know.
    Tunnel keyTunnel(const SshdFixture& server, TunnelKind kind, int listenPort, int destinationPort)
    {
        Tunnel t;
        t.kind = kind;
        t.sshHost = server.host();
        t.sshPort = server.port();
        t.sshUser = server.user();
        t.privateKeyPath = server.clientKey();
        t.listenPort = listenPort;
        t.destinationHost = QStringLiteral("127.0.0.1");
        t.destinationPort = destinationPort;
        manager->upsert(t);
        return t;
    }
    S state(const Tunnel& t) const { return manager->state(t).state; }
    // Waits for the tunnel to leave `starting`, noting whether it was ever seen running.
    S settle(const Tunnel& t, int ms = 30000)
    {
        // The result of the wait is ignored on purpose: after a timeout the state is still
        // `starting`, which fails the caller's comparison.
        waitUntil([&] { return state(t) != S::starting; }, ms);
        return state(t);
    }
};

} // namespace

TEST(TunnelE2E, LocalRemoteAndSocksForwardsCarryHttp)
{
    WebServer web;
    ASSERT_TRUE(web.start());
    Fixture f;
    const int local = test::freeLoopbackPort();
    const int remote = test::freeLoopbackPort();
    const int socks = test::freeLoopbackPort();
    const Tunnel l = f.keyTunnel(sshd(), TunnelKind::local, local, web.port);
    // A remote forward listens on the server's side; that server is on this same machine, so curl
    // reaches the port on loopback too.
    const Tunnel r = f.keyTunnel(sshd(), TunnelKind::remote, remote, web.port);
    // A SOCKS tunnel has no fixed destination, hence port 0: the client names the destination in
    // its request.
    const Tunnel d = f.keyTunnel(sshd(), TunnelKind::dynamic, socks, 0);
    f.manager->startAll();
    for (const Tunnel& t : {l, r, d})
        EXPECT_EQ(f.settle(t), S::running) << f.manager->state(t).message.toStdString();
    EXPECT_EQ(f.manager->runningCount(), 3);
    EXPECT_EQ(curl({QStringLiteral("http://127.0.0.1:%1/").arg(local)}), "tunnel ok\n");
    EXPECT_EQ(curl({QStringLiteral("http://127.0.0.1:%1/").arg(remote)}), "tunnel ok\n");
    // curl asks the proxy for the web server's own port, so the page can arrive only if the SOCKS
    // request is carried through.
    EXPECT_EQ(curl({QStringLiteral("--socks5-hostname"), QStringLiteral("127.0.0.1:%1").arg(socks),
                    QStringLiteral("http://127.0.0.1:%1/").arg(web.port)}),
              "tunnel ok\n");
    f.manager->stopAll();
    EXPECT_EQ(f.manager->runningCount(), 0);
    // The port may take a moment to close after stopAll(), so the test polls until curl gets
    // nothing.
    EXPECT_TRUE(waitUntil([&] { return curl({QStringLiteral("http://127.0.0.1:%1/").arg(local)}).empty(); }));
}

TEST(TunnelE2E, ListeningOnIPv6Loopback)
{
    WebServer web;
    ASSERT_TRUE(web.start());
    Fixture f;
    const int port = test::freeLoopbackPort();
    Tunnel t = f.keyTunnel(sshd(), TunnelKind::local, port, web.port);
    // keyTunnel() has already saved the tunnel with its default listen address, so the change
    // needs a second upsert() before the start.
    t.listenHost = QStringLiteral("::1");
    f.manager->upsert(t);
    f.manager->start(t);
    ASSERT_EQ(f.settle(t), S::running) << f.manager->state(t).message.toStdString();
    EXPECT_EQ(curl({QStringLiteral("http://[::1]:%1/").arg(port)}), "tunnel ok\n");
}

TEST(TunnelE2E, ABoundListenPortFailsWithSshsWordsAndNeverRuns)
{
    // Something already listens on the port.
    const int port = test::freeLoopbackPort();
    // This socket is kept open during the whole test, so ssh's own bind on the port must fail.
    const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(taken, 1), 0);
    Fixture f;
    // Port 9 is just a filler: the forward never comes up, so nothing is sent to it.
    const Tunnel t = f.keyTunnel(sshd(), TunnelKind::local, port, 9);
    bool sawRunning = false;
    // Looks at the state at each change signal, because a brief passage through `running` could
    // fall between two polls of settle().
    QObject::connect(f.manager.get(), &TunnelManager::changed, [&] { sawRunning |= f.state(t) == S::running; });
    f.manager->start(t);
    EXPECT_EQ(f.settle(t), S::failed);
    EXPECT_FALSE(sawRunning);
    EXPECT_TRUE(f.manager->state(t).message.contains(QStringLiteral("Address already in use"))) << f.manager->state(t).message.toStdString();
    ::close(taken);
}

// A running tunnel edited to listen elsewhere is restarted: the new port forwards, the old one
// no longer does, and the row says running only once the new ssh runs.
TEST(TunnelE2E, ARunningTunnelEditedToAnotherPortForwardsTheNewOne)
{
    WebServer web;
    ASSERT_TRUE(web.start());
    Fixture f;
    const int first = test::freeLoopbackPort();
    Tunnel t = f.keyTunnel(sshd(), TunnelKind::local, first, web.port);
    f.manager->start(t);
    ASSERT_EQ(f.settle(t), S::running) << f.manager->state(t).message.toStdString();
    ASSERT_EQ(curl({QStringLiteral("http://127.0.0.1:%1/").arg(first)}), "tunnel ok\n");
    // Remembered because the old ssh may still be shown as running right after the edit; a
    // different process id is what proves the restart.
    const std::optional<int> oldProcess = f.manager->processID(t.id);

    int second = test::freeLoopbackPort();
    // The two ports must differ, or the check that the old one is closed would meet the new
    // forward.
    while (second == first)
        second = test::freeLoopbackPort();
    t.listenPort = second;
    f.manager->upsert(t);
    // Both conditions are needed: the state alone could describe the old ssh, and the new id alone
    // does not mean that it forwards yet.
    ASSERT_TRUE(waitUntil([&] { return f.state(t) == S::running && f.manager->processID(t.id) != oldProcess; }, 30000))
        << f.manager->state(t).message.toStdString();
    EXPECT_EQ(curl({QStringLiteral("http://127.0.0.1:%1/").arg(second)}), "tunnel ok\n");
    // The old port must stop answering, which shows that the first ssh is gone and not merely
    // replaced in the row.
    EXPECT_TRUE(waitUntil([&] { return curl({QStringLiteral("http://127.0.0.1:%1/").arg(first)}).empty(); }));

    // A new name alone keeps the same ssh.
    const std::optional<int> running = f.manager->processID(t.id);
    t.name = QStringLiteral("web");
    f.manager->upsert(t);
    // Unlike the port, the name is not part of what ssh runs, so the same process must go on.
    EXPECT_EQ(f.manager->processID(t.id), running);
}

// ssh's English is said in French, its own line kept under "Détails".
TEST(TunnelE2E, AFailedTunnelSaysWhyInFrench)
{
    const int port = test::freeLoopbackPort();
    const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(taken, 1), 0);
    // The port was free when picked and nothing is started on it, so a connection there is refused
    // at once.
    const int closed = test::freeLoopbackPort(); // no SSH server there
    // `said` is the French text the message must begin with, `details` a piece of ssh's English
    // that must still be found in it.
    struct Case {
        const char* what;
        int listen;
        int sshPort;
        QString said;
        const char* details;
    };
    const Case cases[] = {
        {"port taken here", port, sshd().port(),
         QStringLiteral("Le port %1 est déjà pris sur cet ordinateur").arg(port), "Address already in use"},
        {"no server on the SSH port", test::freeLoopbackPort(), closed,
         QStringLiteral("Le serveur 127.0.0.1 refuse la connexion sur le port %1").arg(closed), "Connection refused"},
    };
    for (const Case& c : cases) {
        // Names the case in any failure printed from this round of the loop.
        SCOPED_TRACE(c.what);
        Fixture f;
        Tunnel t = f.keyTunnel(sshd(), TunnelKind::local, c.listen, 9);
        // keyTunnel() fills in the fixture's SSH port, so the case's own port is set afterwards
        // and saved again.
        t.sshPort = c.sshPort;
        f.manager->upsert(t);
        f.manager->start(t);
        ASSERT_EQ(f.settle(t), S::failed);
        const QString message = f.manager->state(t).message;
        EXPECT_TRUE(message.startsWith(c.said)) << message.toStdString();
        EXPECT_TRUE(message.contains(QStringLiteral("Détails : "))) << message.toStdString();
        EXPECT_TRUE(message.contains(QLatin1String(c.details))) << message.toStdString();
    }
    ::close(taken);
}

TEST(TunnelE2E, AnUnknownHostKeyGivesSshsTextAndTheHint)
{
    // The known hosts file does not exist, so ssh has nothing to compare the server's key with.
    Fixture f(sshd(), /*emptyKnownHosts=*/true);
    const Tunnel t = f.keyTunnel(sshd(), TunnelKind::local, test::freeLoopbackPort(), 9);
    f.manager->start(t);
    EXPECT_EQ(f.settle(t), S::failed);
    const QString message = f.manager->state(t).message;
    EXPECT_TRUE(message.contains(QStringLiteral("Host key verification failed."))) << message.toStdString();
    // The leading line break checks that the hint starts on a line of its own, after ssh's text.
    EXPECT_TRUE(message.contains(QStringLiteral("\nLa clé de ce serveur n'est pas encore connue de cet ordinateur")));
}

// The server's key is not the one recorded: the row says in French that its identity changed,
// the fingerprint it presents now, and how to check it, instead of ssh's banner of "@".
TEST(TunnelE2E, AChangedHostKeyIsSaidInFrench)
{
    Fixture f(sshd(), /*emptyKnownHosts=*/true);
    // The recorded line names this server with another key.
    ProcessRequest keygen;
    keygen.program = "/usr/bin/ssh-keygen";
    // The empty argument after -N means no passphrase; without it ssh-keygen would wait for one to
    // be typed.
    keygen.arguments = {"-q", "-t", "ed25519", "-N", "", "-f", (f.dir.path() + QStringLiteral("/other")).toStdString()};
    keygen.timeoutMs = 20000;
    ASSERT_EQ(runProcess(keygen).exitCode, 0);
    QFile other(f.dir.path() + QStringLiteral("/other.pub"));
    ASSERT_TRUE(other.open(QIODevice::ReadOnly));
    // A public key file reads "type key comment", so after the split [0] is the type and [1] the
    // key.
    const QList<QByteArray> otherKey = other.readAll().trimmed().split(' ');
    QFile recorded(sshd().knownHosts());
    ASSERT_TRUE(recorded.open(QIODevice::ReadOnly));
    // A known hosts line reads "host type key". Its first field is reused as it stands, so the
    // false record names the server exactly as ssh looks it up.
    const QList<QByteArray> line = recorded.readAll().trimmed().split('\n').first().split(' ');
    ASSERT_GE(line.size(), 3);
    QFile known(f.knownHosts);
    ASSERT_TRUE(known.open(QIODevice::WriteOnly));
    // The real host name with the other key, giving "host type otherkey": ssh finds the host but
    // not the key it presents, which is a changed key and not an unknown host.
    known.write(line[0] + ' ' + otherKey[0] + ' ' + otherKey[1] + '\n');
    // Closing writes the buffered line to disk, where ssh must find it at the start below.
    known.close();

    Tunnel t = f.keyTunnel(sshd(), TunnelKind::local, test::freeLoopbackPort(), 9);
    // The message quotes this name, so it is set and saved before the start.
    t.name = QStringLiteral("base");
    f.manager->upsert(t);
    f.manager->start(t);
    EXPECT_EQ(f.settle(t), S::failed);
    const QString message = f.manager->state(t).message;
    EXPECT_FALSE(message.contains(QStringLiteral("@@@"))) << message.toStdString();
    EXPECT_FALSE(message.contains(QStringLiteral("Host key verification failed"))) << message.toStdString();
    EXPECT_TRUE(message.startsWith(QStringLiteral("L'identité de « base » a changé\nLa clé présentée par ")))
        << message.toStdString();
    // SHA256: begins the fingerprint of the key the server presents now.
    EXPECT_TRUE(message.contains(QStringLiteral("\nMaintenant : SHA256:"))) << message.toStdString();
    // The advice comes last: the row keeps the last line.
    EXPECT_TRUE(message.section(QLatin1Char('\n'), -1).startsWith(QStringLiteral("Si vous n'avez pas réinstallé")))
        << message.toStdString();
    // ssh records a server on a non-standard port as [host]:port, so the suggested command must
    // use that form to remove the right line.
    EXPECT_TRUE(message.contains(QStringLiteral("ssh-keygen -R [127.0.0.1]:%1").arg(sshd().port()))) << message.toStdString();
}

TEST(TunnelE2E, AnRsaOnlyServerIsRelaunchedWithTheOlderAlgorithm)
{
    // A server of its own, apart from sshd(): this one offers RSA alone. It is static because the
    // fixture's callback keeps a reference to it.
    static SshdFixture rsa;
    if (!rsa.running()) {
        ASSERT_TRUE(rsa.start(SshdFixture::Options::rsaOnly())) << rsa.error().toStdString();
    }
    WebServer web;
    ASSERT_TRUE(web.start());
    // Built on this server so that the known hosts and the user are its own, not those of sshd().
    Fixture f(rsa);
    const int port = test::freeLoopbackPort();
    const Tunnel t = f.keyTunnel(rsa, TunnelKind::local, port, web.port);
    f.manager->start(t);
    // Waits for one of the two final states by name, so nothing the tunnel shows between the
    // launches ends the wait. The limit is twice the usual one because ssh is launched more than
    // once.
    ASSERT_TRUE(waitUntil([&] { return f.state(t) == S::running || f.state(t) == S::failed; }, 60000));
    ASSERT_EQ(f.state(t), S::running) << f.manager->state(t).message.toStdString();
    // A stored entry for this host and port shows that the older algorithm was needed and
    // remembered; a plain first connection would leave the store empty.
    EXPECT_FALSE(f.legacy.options(rsa.host(), rsa.port()).isEmpty());
    EXPECT_EQ(curl({QStringLiteral("http://127.0.0.1:%1/").arg(port)}), "tunnel ok\n");
}

namespace {

class PasswordTunnel : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping in SetUp() keeps the test body from running, so no tunnel is made without the
        // rights to check passwords.
        if (::geteuid() != 0)
            GTEST_SKIP() << "sshd checks passwords only when run as root";
    }
    // Saves a tunnel without key or user: both the user and the password come from the credential.
    // The fixture's callback ignores which tunnel asks, so a random id is enough.
    Tunnel passwordTunnel(Fixture& f, int listenPort, int destinationPort)
    {
        Tunnel t;
        t.sshHost = sshd().host();
        t.sshPort = sshd().port();
        t.listenPort = listenPort;
        t.destinationHost = QStringLiteral("127.0.0.1");
        t.destinationPort = destinationPort;
        t.credentialID = QUuid::createUuid();
        f.manager->upsert(t);
        return t;
    }
};

} // namespace

TEST_F(PasswordTunnel, TheStoredPasswordOpensIt)
{
    WebServer web;
    ASSERT_TRUE(web.start());
    Fixture f;
    // Set before the start, because the credential callback reads it when the manager asks.
    f.storedPassword = sshd().password();
    const int port = test::freeLoopbackPort();
    const Tunnel t = passwordTunnel(f, port, web.port);
    f.manager->start(t);
    ASSERT_EQ(f.settle(t), S::running) << f.manager->state(t).message.toStdString();
    EXPECT_EQ(curl({QStringLiteral("http://127.0.0.1:%1/").arg(port)}), "tunnel ok\n");
}

TEST_F(PasswordTunnel, AWrongPasswordIsRefused)
{
    Fixture f;
    f.storedPassword = QStringLiteral("pas-le-bon");
    const Tunnel t = passwordTunnel(f, test::freeLoopbackPort(), 9);
    f.manager->start(t);
    // The server takes its time to refuse (the PAM delay): the tunnel may show running 2 s after
    // the password went, until ssh gives up.
    EXPECT_TRUE(waitUntil([&] { return f.state(t) == S::failed; }, 30000));
    // The final message is the refusal, even if the tunnel was shown running for a while.
    EXPECT_EQ(f.manager->state(t).message, QStringLiteral("Mot de passe refusé par le serveur."));
}

TEST_F(PasswordTunnel, ACancelledPromptMeansNoStart)
{
    Fixture f;
    // No password is stored either, so the manager has to ask, and the prompt answers with
    // nothing.
    f.cancel = true;
    const Tunnel t = passwordTunnel(f, test::freeLoopbackPort(), 9);
    f.manager->start(t);
    EXPECT_EQ(f.settle(t), S::failed);
    EXPECT_EQ(f.manager->state(t).message, QStringLiteral("Mot de passe non saisi : le tunnel n'a pas démarré."));
}

// ssh killed while its password prompt is open: the tunnel sees ssh end although the askpass
// helper, ssh's child, still holds its error output; the prompt closes and the row says why.
TEST_F(PasswordTunnel, SshEndingAtThePromptClosesItAndSaysWhy)
{
    Fixture f;
    f.holdPrompt = true;
    const Tunnel t = passwordTunnel(f, test::freeLoopbackPort(), 9);
    f.manager->start(t);
    // The test goes on once the manager has handed over the answer function, which means that the
    // prompt is open and unanswered.
    ASSERT_TRUE(waitUntil([&] { return bool(f.openPrompt); }, 30000)) << f.manager->state(t).message.toStdString();
    const auto pid = f.manager->processID(t.id);
    ASSERT_TRUE(pid);
    // SIGKILL cannot be caught, so ssh has no chance to end its helper or to write a last message.
    ASSERT_EQ(::kill(*pid, SIGKILL), 0);
    EXPECT_TRUE(waitUntil([&] { return f.state(t) != S::starting; }, 20000));
    EXPECT_EQ(f.state(t), S::failed);
    EXPECT_EQ(f.manager->state(t).message, QStringLiteral("ssh a été arrêté par le signal SIGKILL."));
    // The manager must withdraw the question itself, since nobody answered it.
    EXPECT_TRUE(f.withdrawn.contains(t.id)) << "the open prompt is closed";
    // The withdrawal went through cancelAsk, which empties this field.
    EXPECT_FALSE(f.openPrompt);
    // Signal 0 sends nothing and just tests for existence; the negative id addresses the whole
    // process group led by ssh. The call fails once no member is left, the helper included.
    EXPECT_TRUE(waitUntil([&] { return ::kill(-*pid, 0) != 0; }, 10000)) << "nothing of ssh's is left";
}

// The same with a ProxyCommand whose child outlives ssh holding its error output: the tunnel
// does not go on looking alive, and the leftover is ended.
TEST(TunnelE2E, SshEndingUnderAProxyCommandIsSeen)
{
    Fixture f;
    const Tunnel t = f.keyTunnel(sshd(), TunnelKind::local, test::freeLoopbackPort(), 9);
    // Replaces the options set by the fixture. The proxy never speaks SSH, so ssh waits for the
    // server's greeting and never reaches the host key, which is why no known hosts file is given.
    f.manager->setExtraOptions([] {
        return QStringList{QStringLiteral("-F"), QStringLiteral("/dev/null"), QStringLiteral("-o"),
                           QStringLiteral("ProxyCommand=/bin/sleep 300"), QStringLiteral("-o"),
                           QStringLiteral("IdentityAgent=none")};
    });
    f.manager->start(t);
    ASSERT_TRUE(waitUntil([&] { return f.manager->processID(t.id).has_value(); }, 30000));
    const int pid = *f.manager->processID(t.id);
    // ssh has started its proxy: a second process in its group.
    ASSERT_TRUE(waitUntil([&] {
        // The group carries the process id of ssh, its leader, so another process with this group
        // number is one that ssh started.
        const QString group = QString::number(pid);
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool number = false;
            const int other = entry.toInt(&number);
            // Entries of /proc that are not numbers are not processes, and ssh itself does not
            // count.
            if (!number || other == pid)
                continue;
            QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
            // A process may end between the listing and this open, which is no failure.
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            // The line reads "pid (name) state parent group ...". Cutting at the bracket keeps
            // spaces in the name from shifting the fields: "812 (sleep) S 800 800 ..." leaves "S
            // 800 800 ...", so fields[2] is the group, 800.
            const QList<QByteArray> fields = stat.readAll().split(')').value(1).trimmed().split(' ');
            if (fields.size() > 2 && fields[2] == group.toUtf8())
                return true;
        }
        return false;
    }, 10000));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    // Prints the state as a number on failure, which shows what the tunnel was stuck in.
    EXPECT_TRUE(waitUntil([&] { return f.state(t) == S::failed; }, 20000)) << int(f.state(t));
    EXPECT_EQ(f.manager->state(t).message, QStringLiteral("ssh a été arrêté par le signal SIGKILL."));
    // The sleep would last 300 s by itself, so a group empty within 10 s means that it was ended.
    EXPECT_TRUE(waitUntil([&] { return ::kill(-pid, 0) != 0; }, 10000)) << "the proxy is ended";
}

TEST(TunnelE2E, ThousandsOfRefusedConnectionsDoNotFreezeTheTunnel)
{
    // Every refused connection makes ssh write a line on its error output; unread, the pipe would
    // fill and ssh would stop forwarding.
    Fixture f;
    const int listen = test::freeLoopbackPort();
    const int destination = test::freeLoopbackPort();  // nothing listens there yet
    // The forward comes up although its destination is closed: ssh connects there when a client
    // arrives, not at the start.
    const Tunnel t = f.keyTunnel(sshd(), TunnelKind::local, listen, destination);
    f.manager->start(t);
    ASSERT_EQ(f.settle(t), S::running) << f.manager->state(t).message.toStdString();
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(listen);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The connections are made one after the other, so the number open at once stays small and the
    // volume of error lines is what is tested.
    for (int i = 0; i < 5000; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // This connects to ssh's own listening port, so it succeeds even though the far side will
        // refuse.
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << "connection " << i;
        char byte;
        ::recv(fd, &byte, 1, 0);  // ssh closes it once the far side refused
        ::close(fd);
    }
    WebServer web;
    // WebServer::start() would pick a port of its own, so the page and the process are set up by
    // hand on the tunnel's destination.
    web.port = destination;
    QFile page(web.root.path() + QStringLiteral("/index.html"));
    page.open(QIODevice::WriteOnly);
    page.write("tunnel ok\n");
    page.close();
    web.process.start(QStringLiteral("/usr/bin/python3"),
                      {QStringLiteral("-m"), QStringLiteral("http.server"), QString::number(destination), QStringLiteral("--bind"),
                       QStringLiteral("127.0.0.1"), QStringLiteral("--directory"), web.root.path()});
    ASSERT_TRUE(test::waitForListener(destination, 10000));
    // The same ssh, after 5000 refusals, must still carry a page: a tunnel blocked on its error
    // output would give an empty string after curl's time limit.
    EXPECT_EQ(curl({QStringLiteral("http://127.0.0.1:%1/").arg(listen)}), "tunnel ok\n");
    EXPECT_EQ(f.state(t), S::running);
}

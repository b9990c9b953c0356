// The tunnel manager over tunnels.json and with a stand-in for ssh: a small script that prints
// what it is told to, asks its askpass helper like ssh does, waits and exits with a given code.
// Time-based rules run on a hand-moved clock.
#include "support/Wait.h"
#include "peers/CheckoutPaths.h"
#include "tunnels/TunnelManager.h"

#include "launch/SSHLegacyStore.h"
#include "model/QtPrinters.h"
#include "platform/Clock.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFile>
#include <QTemporaryDir>
#include <QCoreApplication>
#include <gtest/gtest.h>
#include <atomic>
#include <thread>
#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace kol;
using kol::test::waitUntil;
using S = TunnelStatus::State;

namespace {

// Each step depends on its own FAKE_ variable and is skipped when that is unset or empty. The
// order counts: the prompt comes first, then the output on stderr, then the sleep, so a test with
// a long FAKE_SLEEP still gets its arguments and answer early. Arguments are written one per line.
// When the helper fails, "no password" goes to FAKE_OUT, which tells a refusal from a helper that
// hasn't answered yet.
const char* kFakeSsh = R"(#!/bin/sh
# Stand-in for ssh: records its arguments, asks its askpass helper, talks on stderr, waits, exits.
[ -n "$FAKE_ARGS" ] && printf '%s\n' "$@" > "$FAKE_ARGS"
if [ -n "$FAKE_PROMPT" ] && [ -n "$SSH_ASKPASS" ]; then
  if "$SSH_ASKPASS" "$FAKE_PROMPT" > "$FAKE_OUT"; then :; else echo "no password" > "$FAKE_OUT"; fi
fi
[ -n "$FAKE_SPAM" ] && head -c "$FAKE_SPAM" /dev/zero | tr '\0' 'x' >&2 && echo >&2
[ -n "$FAKE_ERR" ] && printf '%s\n' "$FAKE_ERR" >&2
sleep "${FAKE_SLEEP:-0}"
exit "${FAKE_CODE:-0}"
)";


// The manager is given pointers to clock and legacy and a lambda that reads env. They are declared
// before it and so are destroyed after it; keep that order when adding members.
struct Fixture {
    QTemporaryDir dir;
    // Time stands still for the manager's delays until a test calls advance, and checkWatches then
    // applies the rules at that time. The script's own sleep runs in real time.
    ManualClock clock;
    SSHLegacyStore legacy;
    Environment env;
    std::unique_ptr<TunnelManager> manager;
    QString script;

    Fixture()
    {
        script = dir.path() + QStringLiteral("/fake-ssh");
        QFile f(script);
        f.open(QIODevice::WriteOnly);
        f.write(kFakeSsh);
        // Closing flushes the script to disk, and Linux refuses to execute a file that is still
        // open for writing.
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The script finds sleep, head and tr through this PATH.
        env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
        open();
    }
    ~Fixture()
    {
        // A test may already have destroyed the manager. Otherwise the fake ssh processes must be
        // stopped here, because destroying the manager doesn't end them and some would sleep on
        // for 30 seconds.
        if (manager)
            manager->stopAll();
    }
    // Also called in the middle of tests to play a restart: the new manager reads tunnels.json
    // from the same folder. It is built before the old one is destroyed, so for a moment both
    // exist.
    void open()
    {
        TunnelManager::Options options;
        options.program = script;
        options.home = QStringLiteral("/home/anne");
        options.legacy = &legacy;
        options.clock = &clock;
        options.askPassBase = dir.path();
        // Gives no host name and returns at once, so a start isn't held up here. The test about a
        // slow lookup brings its own version.
        options.resolveHost = [](const QString&, qint64) { return std::optional<QString>(); };
        // The lambda returns env as it is when called, not as it was at construction. That is why
        // tests can insert FAKE_ variables after the fixture is built and have them reach the next
        // start.
        manager = std::make_unique<TunnelManager>(dir.path(), [this] { return env; }, options);
    }
    QString file() const { return dir.path() + QStringLiteral("/tunnels.json"); }
    // Returns the test's own copy. Later changes to it reach the manager through another upsert,
    // which finds the entry by id.
    Tunnel added(const QString& name = QStringLiteral("t"))
    {
        Tunnel t;
        t.name = name;
        t.sshHost = QStringLiteral("bastion");
        manager->upsert(t);
        return t;
    }
    S state(const Tunnel& t) const { return manager->state(t).state; }
    // Waits for the end of a real process, so the limit is in real milliseconds and the hand-moved
    // clock needn't advance.
    bool waitFor(const Tunnel& t, S s, int ms = 10000)
    {
        return waitUntil([&] { return state(t) == s; }, ms);
    }
};

} // namespace

TEST(TunnelManagerStore, UpsertKeepsPlacesAndTheFileFollows)
{
    Fixture f;
    EXPECT_TRUE(f.manager->tunnels().isEmpty());
    EXPECT_TRUE(f.manager->lastError().isEmpty());
    Tunnel a = f.added(QStringLiteral("a"));
    Tunnel b = f.added(QStringLiteral("b"));
    a.name = QStringLiteral("a2");
    // The id is unchanged, so the entry is replaced where it stands: a2 is still at index 0,
    // before b.
    f.manager->upsert(a);
    ASSERT_EQ(f.manager->tunnels().size(), 2);
    EXPECT_EQ(f.manager->tunnels()[0].name, QStringLiteral("a2"));
    // The mask keeps the two read bits for group and others; an empty result means neither is set.
    EXPECT_EQ(QFile(f.file()).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    f.manager->remove(b);
    // Reading the file back with a new manager proves that both the renaming and the removal were
    // written, not just kept in memory.
    f.open();
    EXPECT_EQ(f.manager->tunnels(), QList<Tunnel>{a});
}

TEST(TunnelManagerStore, AnUnreadableFileIsReportedThenSetAsideNotLost)
{
    Fixture f;
    // Well-formed JSON, but the entry stops after kind. One missing key makes the whole file
    // unreadable to the manager, and the list stays empty.
    const QByteArray broken = R"([{"id":"6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7E8","name":"x","kind":"local"}])";
    {
        // The inner scope closes the file, so its bytes are on disk before the manager opens it.
        QFile out(f.file());
        out.open(QIODevice::WriteOnly);
        out.write(broken);
    }
    f.open();
    EXPECT_TRUE(f.manager->tunnels().isEmpty());
    EXPECT_EQ(f.manager->lastError(), QStringLiteral("Lecture de tunnels.json impossible : Donnée illisible : la clé « listenHost » manque."));
    QFile kept(f.file());
    kept.open(QIODevice::ReadOnly);
    EXPECT_EQ(kept.readAll(), broken);  // loading touches nothing

    // The first change after the failed load is what moves the old file aside. Without that step,
    // saving the list with its single new tunnel would overwrite everything the user had.
    const Tunnel t = f.added();
    const QStringList aside = QDir(f.dir.path()).entryList({QStringLiteral("tunnels.json.illisible-*")});
    ASSERT_EQ(aside.size(), 1);
    QFile old(f.dir.path() + QLatin1Char('/') + aside.first());
    old.open(QIODevice::ReadOnly);
    EXPECT_EQ(old.readAll(), broken);
    f.open();
    EXPECT_EQ(f.manager->tunnels(), QList<Tunnel>{t});
}

TEST(TunnelManagerStore, SaveFailureKeepsTheChangeInMemory)
{
    QTemporaryDir dir;
    // A plain file stands where a folder is needed, so file/sub can't be created. Unlike removed
    // permissions, this also stops a root user.
    QFile blocker(dir.path() + QStringLiteral("/file"));
    blocker.open(QIODevice::WriteOnly);
    blocker.close();
    TunnelManager manager(dir.path() + QStringLiteral("/file/sub"), [] { return Environment(); });
    Tunnel t;
    t.sshHost = QStringLiteral("h");
    manager.upsert(t);
    EXPECT_EQ(manager.tunnels().size(), 1);
    EXPECT_TRUE(manager.lastError().startsWith(QStringLiteral("Enregistrement des tunnels impossible : "))) << manager.lastError().toStdString();
}

TEST(TunnelManager, KeyTunnelRunsTwoSecondsAfterLaunch)
{
    Fixture f;
    // Long enough for the script to outlive the test, so the state can't change because the
    // process ended.
    f.env.insert(QStringLiteral("FAKE_SLEEP"), QStringLiteral("30"));
    f.env.insert(QStringLiteral("FAKE_ARGS"), f.dir.path() + QStringLiteral("/args"));
    f.manager->setExtraOptions([] { return QStringList{QStringLiteral("-o"), QStringLiteral("IdentityAgent=/a")}; });
    const Tunnel t = f.added();
    f.manager->start(t);
    EXPECT_EQ(f.state(t), S::starting);
    EXPECT_EQ(f.manager->runningCount(), 1);
    // A key tunnel is launched within start itself, so its process ID can be read straight away.
    const auto pid = f.manager->processID(t.id);
    f.manager->begin(t);  // already launched: nothing
    EXPECT_EQ(f.manager->processID(t.id), pid);
    // Both sides of the limit: at 1999 ms the tunnel is still starting, at 2000 ms it counts as
    // running. The delay stands in for a sign of success, as no message from ssh is awaited.
    f.clock.advance(1999);
    f.manager->checkWatches();
    EXPECT_EQ(f.state(t), S::starting);
    f.clock.advance(1);
    f.manager->checkWatches();
    EXPECT_EQ(f.state(t), S::running);
    // The script writes its arguments while the test reads: wait for the last one.
    QByteArray args;
    // The file may be absent or half written at first. The host comes last, after "--", so its
    // line shows that all arguments are there.
    ASSERT_TRUE(waitUntil([&] {
        QFile file(f.dir.path() + QStringLiteral("/args"));
        args = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        return args.endsWith("--\nbastion\n");
    }));
    // The extra options go ahead of the manager's own; ssh keeps the first value it gets for an
    // option, so they take precedence.
    EXPECT_TRUE(args.startsWith("-o\nIdentityAgent=/a\n-N\n-T\n")) << args.toStdString();
    // The state is stopped as soon as the call returns, without waiting for the process to end.
    f.manager->stop(t);
    EXPECT_EQ(f.state(t), S::stopped);
    EXPECT_EQ(f.manager->runningCount(), 0);
}

TEST(TunnelManager, StoppingWinsOverTheEndOfTheOldProcess)
{
    Fixture f;
    // Left to itself, this first process would end after one second with code 3 and "boom", which
    // would show as a failure if its end were taken for the tunnel's.
    f.env.insert(QStringLiteral("FAKE_SLEEP"), QStringLiteral("1"));
    f.env.insert(QStringLiteral("FAKE_CODE"), QStringLiteral("3"));
    f.env.insert(QStringLiteral("FAKE_ERR"), QStringLiteral("boom"));
    const Tunnel t = f.added();
    f.manager->start(t);
    f.manager->stop(t);
    EXPECT_EQ(f.state(t), S::stopped);
    // Started again at once: the first process's end must not touch the second.
    f.env.insert(QStringLiteral("FAKE_SLEEP"), QStringLiteral("30"));
    // Same tunnel, same id, second process. An end must therefore be matched to the process it
    // belongs to, not just to the tunnel.
    f.manager->start(t);
    QElapsedTimer pause;
    pause.start();
    // Waits 1.5 seconds of real time, past the one second after which the first process would have
    // ended by itself. The hand-moved clock stays put, so the second can't have become running
    // meanwhile.
    waitUntil([&] { return pause.elapsed() > 1500; });
    EXPECT_EQ(f.state(t), S::starting);
    f.manager->stopAll();
    EXPECT_EQ(f.state(t), S::stopped);
}

TEST(TunnelManager, HowAnEndIsShown)
{
    // The exit code decides first: 0 means stopped with no message, even with text on stderr.
    // Otherwise the text decides. Empty, it gives the sentence with the code; a known error is put
    // in French, with port 8080 taken from ssh's line and the original kept below; an unknown one
    // is shown as it is. For the host key, ssh's words come first and the advice follows.
    const struct {
        const char* what;
        const char* code;
        const char* err;
        S state;
        QString message;
    } cases[] = {
        {"code 0 whatever it printed", "0", "Warning: something", S::stopped, QString()},
        {"nothing printed", "255", "", S::failed, QStringLiteral("ssh s'est arrêté (code 255).")},
        {"ssh's words said in French, kept under Détails", "255",
         "bind [127.0.0.1]:8080: Address already in use\nCould not request local forwarding.", S::failed,
         QStringLiteral("Le port 8080 est déjà pris sur cet ordinateur (un autre programme l'écoute) : choisissez-en un "
                        "autre.\nDétails : bind [127.0.0.1]:8080: Address already in use\nCould not request local forwarding.")},
        {"ssh's own words when not known here", "255", "channel 0: open failed: administratively prohibited", S::failed,
         QStringLiteral("channel 0: open failed: administratively prohibited")},
        {"unknown host key", "255", "Host key verification failed.", S::failed,
         QStringLiteral("Host key verification failed.\nLa clé de ce serveur n'est pas encore connue de cet ordinateur : "
                        "ouvrez une fois la session SSH pour la vérifier, ou acceptez la clé proposée par votre autre "
                        "appareil dans Réglages › Synchronisation.")},
    };
    for (const auto& c : cases) {
        // A new fixture per case, so no variable, tunnel or state carries over from the one
        // before.
        Fixture f;
        f.env.insert(QStringLiteral("FAKE_CODE"), QString::fromLatin1(c.code));
        f.env.insert(QStringLiteral("FAKE_ERR"), QString::fromUtf8(c.err));
        const Tunnel t = f.added();
        f.manager->start(t);
        ASSERT_TRUE(f.waitFor(t, c.state)) << c.what;
        EXPECT_EQ(f.manager->state(t).message, c.message) << c.what;
        // Once the process has ended its ID is forgotten, for clean ends and failures alike.
        EXPECT_FALSE(f.manager->processID(t.id)) << c.what;
    }
}

TEST(TunnelManager, AChattyTunnelNeverFreezesAndItsLastWordsAreKept)
{
    Fixture f;
    // Three million bytes are far more than a pipe holds. If the manager didn't keep reading
    // stderr, the script would block while writing, never reach its exit, and the wait below would
    // run out.
    f.env.insert(QStringLiteral("FAKE_SPAM"), QStringLiteral("3000000"));
    f.env.insert(QStringLiteral("FAKE_ERR"), QStringLiteral("dernier mot"));
    f.env.insert(QStringLiteral("FAKE_CODE"), QStringLiteral("1"));
    const Tunnel t = f.added();
    f.manager->start(t);
    ASSERT_TRUE(f.waitFor(t, S::failed, 30000));
    // FAKE_ERR is printed after the flood, so what is kept of a long output has to include its
    // end.
    EXPECT_TRUE(f.manager->state(t).message.endsWith(QStringLiteral("dernier mot")));
}

TEST(TunnelManager, RefusedStarts)
{
    Fixture f;
    Tunnel bad = f.added();
    bad.listenPort = 0;
    // Storing an incomplete tunnel is allowed; it is start that refuses it, and the reason becomes
    // the tunnel's state.
    f.manager->upsert(bad);
    f.manager->start(bad);
    EXPECT_EQ(f.manager->state(bad), TunnelStatus::failed(QStringLiteral("Réglages incomplets.")));

    Tunnel password = f.added();
    // A credentialID is what makes this a password tunnel, and such a tunnel needs the askpass
    // helper.
    password.credentialID = QUuid::createUuid();
    f.manager->upsert(password);
    f.manager->start(password);  // no logins at all
    EXPECT_EQ(f.manager->state(password), TunnelStatus::failed(QStringLiteral("Réinstallez Kolvenmark.")));
    TunnelLogins logins;
    // A path to a missing helper gives the same message as no helper at all. It is checked before
    // launching, so no process ID appears.
    logins.helper = f.dir.path() + QStringLiteral("/absent-helper");
    f.manager->setLogins(logins);
    f.manager->start(password);
    EXPECT_EQ(f.manager->state(password), TunnelStatus::failed(QStringLiteral("Réinstallez Kolvenmark.")));
    EXPECT_FALSE(f.manager->processID(password.id));
    logins.helper = kol::test::builtProgram(KOL_ASKPASS_PROGRAM);
    // The helper is now a real program, so the start gets as far as the next check: no credential
    // is found and the tunnel has no sshUser, which leaves no user.
    logins.credential = [](const Tunnel&) { return std::optional<TunnelCredentialInfo>(); };
    f.manager->setLogins(logins);
    f.manager->start(password);
    EXPECT_EQ(f.manager->state(password),
              TunnelStatus::failed(QStringLiteral("Indiquez l'utilisateur du serveur SSH : ni le tunnel ni son identifiant n'en donnent un.")));
    // A key tunnel starts all the same.
    const Tunnel key = f.added();
    f.env.insert(QStringLiteral("FAKE_SLEEP"), QStringLiteral("30"));
    f.manager->start(key);
    EXPECT_EQ(f.state(key), S::starting);
}

namespace {

// Plays the application's side of the logins. With stored set, the credential carries a password;
// when it is empty, the manager has to ask, and the question stays open in pending until the test
// answers it or the manager cancels it.
struct PasswordFixture : Fixture {
    Tunnel tunnel;
    QString stored;
    int asked = 0;
    QList<QUuid> cancelled;
    std::function<void(std::optional<SecretText>)> pending;

    PasswordFixture()
    {
        env.insert(QStringLiteral("FAKE_OUT"), dir.path() + QStringLiteral("/answer"));
        // Makes the script call the helper as ssh does; tests for a server that doesn't ask remove
        // it.
        env.insert(QStringLiteral("FAKE_PROMPT"), QStringLiteral("koltest@bastion's password:"));
        env.insert(QStringLiteral("FAKE_SLEEP"), QStringLiteral("30"));
        TunnelLogins logins;
        // The helper is the real program, so an answer travels the whole way from the manager
        // through the helper to the script's file.
        logins.helper = kol::test::builtProgram(KOL_ASKPASS_PROGRAM);
        // Reads stored at each call, so a test may set it after the fixture is built. An empty
        // string leaves info.password unset, which is different from handing over an empty
        // password.
        logins.credential = [this](const Tunnel&) {
            TunnelCredentialInfo info;
            info.user = QStringLiteral("koltest");
            if (!stored.isEmpty())
                info.password = SecretText(stored);
            return std::optional<TunnelCredentialInfo>(std::move(info));
        };
        logins.ask = [this](const Tunnel&, const QString& user, std::function<void(std::optional<SecretText>)> answer) {
            EXPECT_EQ(user, QStringLiteral("koltest"));
            ++asked;
            // Keeps the callback instead of answering, which lets a test look at the tunnel while
            // the question is open.
            pending = std::move(answer);
        };
        logins.cancelAsk = [this](const QUuid& id) {
            cancelled.append(id);
            if (pending) {
                // Pending is emptied before the callback runs, so a call that comes back here
                // finds no open question and doesn't answer twice. The explicit nullptr is needed
                // because a moved-from std::function isn't guaranteed to be empty.
                auto answer = std::move(pending);
                pending = nullptr;
                answer(std::nullopt);
            }
        };
        manager->setLogins(logins);
        tunnel = added();
        tunnel.credentialID = QUuid::createUuid();
        // The second upsert turns the key tunnel just added into a password tunnel under the same
        // id.
        manager->upsert(tunnel);
    }
    QString answer() const
    {
        QFile f(dir.path() + QStringLiteral("/answer"));
        if (!f.open(QIODevice::ReadOnly))
            return QString();
        return QString::fromUtf8(f.readAll());
    }
    // The shell creates the file empty before the helper prints into it, so waiting for the file
    // to exist wouldn't do; it must have content.
    bool answered() { return waitUntil([&] { return !answer().isEmpty(); }); }
};

} // namespace

TEST(TunnelManagerPassword, TheStoredPasswordGoesToSshAndTheTunnelRunsTwoSecondsLater)
{
    PasswordFixture f;
    f.stored = QStringLiteral("s3cret");
    f.manager->start(f.tunnel);
    ASSERT_TRUE(f.answered());
    // The newline comes from the helper, which prints the password as one line.
    EXPECT_EQ(f.answer(), QStringLiteral("s3cret\n"));
    EXPECT_EQ(f.asked, 0);
    // The password has been given but the clock hasn't moved, so the tunnel is still starting.
    // Handing over the password isn't enough to count as running.
    f.manager->checkWatches();
    EXPECT_EQ(f.state(f.tunnel), S::starting);
    f.clock.advance(2000);
    f.manager->checkWatches();
    EXPECT_EQ(f.state(f.tunnel), S::running);
}

TEST(TunnelManagerPassword, WithoutAStoredPasswordTheUserIsAsked)
{
    PasswordFixture f;
    f.manager->start(f.tunnel);
    ASSERT_TRUE(waitUntil([&] { return f.pending != nullptr; }));
    EXPECT_EQ(f.asked, 1);
    // While the user is asked, the tunnel waits without limit.
    f.clock.advance(60000);
    f.manager->checkWatches();
    EXPECT_EQ(f.state(f.tunnel), S::starting);
    auto answer = std::move(f.pending);
    f.pending = nullptr;
    // The accent checks that the password keeps its UTF-8 form all the way to the script.
    answer(SecretText(QStringLiteral("tapé")));
    ASSERT_TRUE(f.answered());
    EXPECT_EQ(f.answer(), QStringLiteral("tapé\n"));
}

TEST(TunnelManagerPassword, CancellingThePromptFailsTheTunnelAsDeclined)
{
    PasswordFixture f;
    f.env.insert(QStringLiteral("FAKE_SLEEP"), QStringLiteral("0"));
    f.env.insert(QStringLiteral("FAKE_CODE"), QStringLiteral("255"));
    // These are the words ssh would leave after a refused login. They must not be shown: the user
    // declined the prompt, and that reason takes precedence over the text on stderr.
    f.env.insert(QStringLiteral("FAKE_ERR"), QStringLiteral("koltest@bastion: Permission denied (password)."));
    f.manager->start(f.tunnel);
    ASSERT_TRUE(waitUntil([&] { return f.pending != nullptr; }));
    auto answer = std::move(f.pending);
    f.pending = nullptr;
    answer(std::nullopt);
    ASSERT_TRUE(f.waitFor(f.tunnel, S::failed));
    EXPECT_EQ(f.manager->state(f.tunnel).message, QStringLiteral("Mot de passe non saisi : le tunnel n'a pas démarré."));
    // The helper returned an error instead of printing an empty password, so the script took its
    // else branch.
    EXPECT_EQ(f.answer(), QStringLiteral("no password\n"));
}

TEST(TunnelManagerPassword, ASilentServerCountsAsRunningAfterFifteenSeconds)
{
    PasswordFixture f;
    // The script now stays quiet and doesn't call the helper, like a server that gives no password
    // prompt.
    f.env.remove(QStringLiteral("FAKE_PROMPT"));
    f.manager->start(f.tunnel);
    // A password tunnel isn't launched within start, unlike a key tunnel. The clock may move only
    // once the process exists, as the delay would otherwise have no launch to count from.
    ASSERT_TRUE(waitUntil([&] { return f.manager->processID(f.tunnel.id).has_value(); }));
    // At 14999 ms still starting, at 15000 ms running. The wait is longer than the 2 seconds of a
    // key tunnel because the password request may still come.
    f.clock.advance(14999);
    f.manager->checkWatches();
    EXPECT_EQ(f.state(f.tunnel), S::starting);
    f.clock.advance(1);
    f.manager->checkWatches();
    EXPECT_EQ(f.state(f.tunnel), S::running);
}

// The askpass server of a running password tunnel ends with the manager: its folder and socket go,
// and nothing answers there any more.
TEST(TunnelManagerPassword, TheAskpassServersEndWithTheManager)
{
    PasswordFixture f;
    f.env.remove(QStringLiteral("FAKE_PROMPT"));
    f.manager->start(f.tunnel);
    ASSERT_TRUE(waitUntil([&] { return f.manager->processID(f.tunnel.id).has_value(); }));
    // Read now because the manager is gone by the end of the test, where the negative value
    // signals the whole process group: the shell and its sleep.
    const int pid = *f.manager->processID(f.tunnel.id);
    const QStringList folders = QDir(f.dir.path()).entryList({QStringLiteral("kol-ap-*")}, QDir::Dirs);
    // One folder for the one running password tunnel, created under askPassBase, which the fixture
    // sets to its own folder.
    ASSERT_EQ(folders.size(), 1);
    const QString socket = f.dir.path() + QLatin1Char('/') + folders.front() + QStringLiteral("/s");
    ASSERT_TRUE(QFileInfo::exists(socket));
    // Destroys the manager while the fake ssh is still running, so the clean-up can't be the
    // result of the process ending.
    f.manager.reset();
    EXPECT_TRUE(QDir(f.dir.path()).entryList({QStringLiteral("kol-ap-*")}, QDir::Dirs).isEmpty());
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Starts out all zero, and the copy below leaves at least the last byte alone, so the path
    // always ends with a zero.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socket);
    std::memcpy(address.sun_path, path.constData(), std::min<size_t>(size_t(path.size()), sizeof address.sun_path - 1));
    EXPECT_NE(::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(probe);
    ::kill(-pid, SIGTERM); // the fake ssh, which the manager leaves to the application's quit
}

TEST(TunnelManagerPassword, StoppingWithdrawsTheQuestion)
{
    PasswordFixture f;
    f.manager->start(f.tunnel);
    ASSERT_TRUE(waitUntil([&] { return f.pending != nullptr; }));
    // Stopping calls cancelAsk, and the fixture then answers with nothing, just as when a user
    // declines. The tunnel must still show stopped, not the failure of a declined prompt.
    f.manager->stop(f.tunnel);
    EXPECT_EQ(f.state(f.tunnel), S::stopped);
    EXPECT_TRUE(f.cancelled.contains(f.tunnel.id));
    EXPECT_EQ(f.pending, nullptr);
}

TEST(TunnelManagerPassword, WhileSshNamesTheHostTheTunnelIsStartingAndStopCancels)
{
    PasswordFixture f;
    f.stored = QStringLiteral("s3cret");
    // ssh -G is slow here: it answers only when the test lets it.
    auto gate = std::make_shared<std::atomic<bool>>(false);
    // Shared ownership, because the lookup runs on another thread and its lambda may outlast this
    // test's local variables. Atomic, because both threads use the values.
    auto calls = std::make_shared<std::atomic<int>>(0);
    TunnelManager::Options options;
    options.program = f.script;
    options.legacy = &f.legacy;
    options.clock = &f.clock;
    options.askPassBase = f.dir.path();
    // Spins until the gate opens. Since start returns while this is still waiting, the lookup
    // can't be running on the thread that called it.
    options.resolveHost = [gate, calls](const QString&, qint64) {
        ++*calls;
        while (!*gate)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return std::optional<QString>(QStringLiteral("10.0.0.5"));
    };
    // Its own folder gives this manager a tunnels.json apart from the fixture's, while askpass
    // folders still go under the fixture's folder, where the last check looks.
    TunnelManager manager(f.dir.path() + QStringLiteral("/other"), [&f] { return f.env; }, options);
    TunnelLogins logins;
    logins.helper = kol::test::builtProgram(KOL_ASKPASS_PROGRAM);
    logins.credential = [](const Tunnel&) {
        TunnelCredentialInfo info;
        info.user = QStringLiteral("koltest");
        return std::optional<TunnelCredentialInfo>(std::move(info));
    };
    manager.setLogins(logins);
    manager.upsert(f.tunnel);
    manager.start(f.tunnel);
    // Already starting although no process exists yet: the state covers the lookup as well.
    EXPECT_EQ(manager.state(f.tunnel).state, S::starting);
    manager.begin(f.tunnel);  // already on its way: nothing more
    // Stops the tunnel while the lookup is still blocked, so there is no process to end; what must
    // be cancelled is the launch that would follow.
    manager.stop(f.tunnel);
    EXPECT_EQ(manager.state(f.tunnel).state, S::stopped);
    *gate = true;
    QElapsedTimer pause;
    pause.start();
    // Leaves 300 ms of real time for the late answer to come in, so a launch it wrongly caused
    // would be seen below.
    waitUntil([&] { return pause.elapsed() > 300; });
    // One lookup in all, so begin didn't start a second one.
    EXPECT_EQ(*calls, 1);
    EXPECT_EQ(manager.state(f.tunnel).state, S::stopped);
    EXPECT_FALSE(manager.processID(f.tunnel.id).has_value());
    // The late host name was dropped: no process and no askpass folder came of it.
    EXPECT_TRUE(QDir(f.dir.path()).entryList({QStringLiteral("kol-ap-*")}, QDir::Dirs).isEmpty());
}

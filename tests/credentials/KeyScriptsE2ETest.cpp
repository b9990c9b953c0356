// The scripts the key manager hands to a terminal, run as the terminal tab runs them: zsh as a
// login shell in a pseudo-terminal, the test typing what the user would type.
#include "credentials/SSHKeyStore.h"
#include "launch/SessionLauncher.h"
#include "peers/SshdFixture.h"
#include "platform/Process.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kol;

namespace {

// One zsh running a script in a pseudo-terminal.
class Terminal {
public:
    explicit Terminal(const QString& script, const QMap<QString, QString>& extraEnv = {})
    {
        QByteArray command = script.toUtf8();
        std::vector<std::string> env;
        QMap<QString, QString> vars = currentEnvironmentMap();
        // insert replaces a value of the same name, so a PATH given by the test wins over the
        // inherited one.
        for (auto it = extraEnv.begin(); it != extraEnv.end(); ++it)
            vars.insert(it.key(), it.value());
        for (auto it = vars.begin(); it != vars.end(); ++it)
            env.push_back((it.key() + QLatin1Char('=') + it.value()).toStdString());
        // These pointers lead into the strings of env, so env must be complete before the first is
        // taken: a vector that grows moves its strings and would leave the pointers dangling.
        // execve needs the null pointer at the end.
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        struct winsize size = {24, 100, 0, 0};
        // Returns in both processes. Everything that allocates memory is done before it, so the
        // child has nothing left to do but execve.
        pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            // If execve returns, it failed, and _exit keeps the child from running on as a second
            // copy of the test program. wait() then reports 127.
            char* argv[] = {const_cast<char*>("/usr/bin/zsh"), const_cast<char*>("-l"), const_cast<char*>("-c"), command.data(), nullptr};
            ::execve("/usr/bin/zsh", argv, envp.data());
            ::_exit(127);
        }
    }
    ~Terminal()
    {
        // Both conditions matter. With pid_ at -1 after a failed fork, kill would signal every
        // process it may reach, and once wait() has collected the child its number may belong to
        // another process.
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0)
            ::close(master_);
    }

    // Reads until `text` has appeared (after what was already consumed); false on time-out or end.
    bool waitFor(const QString& text, int ms = 60000)
    {
        QElapsedTimer t;
        t.start();
        for (;;) {
            // The search starts after the last match, so a text seen earlier cannot satisfy a
            // later wait. Tests must therefore wait for texts in the order in which they appear.
            const qsizetype at = output_.indexOf(text, consumed_);
            if (at >= 0) {
                consumed_ = at + text.size();
                return true;
            }
            // readSome waits 100 ms at most, which is about how far a time-out can overshoot. It
            // returns true when nothing came, so a silent script keeps the loop going until the
            // time is up.
            if (t.elapsed() > ms || !readSome(100))
                return output_.indexOf(text, consumed_) >= 0;
        }
    }
    // Sends raw keystrokes. Enter is "\r", which the terminal turns into a newline for the program
    // reading the line.
    void type(const QByteArray& bytes) { [[maybe_unused]] auto n = ::write(master_, bytes.constData(), size_t(bytes.size())); }
    // Returns the exit status, 128 plus the signal number if a signal ended the shell (SIGKILL, 9,
    // gives 137), or -1 if it is still running when the time is up. In the last case the
    // destructor kills it.
    int wait(int ms = 60000)
    {
        QElapsedTimer t;
        t.start();
        int status = 0;
        while (t.elapsed() < ms) {
            // Output is drained while waiting, because a script blocked on a full terminal buffer
            // would never exit. The result is ignored: the terminal may close a little before the
            // child can be collected.
            readSome(50);
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                ended_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
        }
        return -1;
    }
    QString output() const { return output_; }

private:
    // False means that the terminal has ended; true means that it may still deliver, even if
    // nothing came this time.
    bool readSome(int ms)
    {
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0)
            return true;
        char buffer[4096];
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        // On Linux, reading the master side fails with EIO once the last program has closed the
        // other side, so -1 is the usual end here and not only 0.
        if (n <= 0)
            return false;
        output_ += QString::fromUtf8(buffer, qsizetype(n));
        return true;
    }

    int pid_ = -1;
    int master_ = -1;
    bool ended_ = false;
    QString output_;
    // Index in output_ just past the last text that waitFor matched.
    qsizetype consumed_ = 0;
};

int keygenStatus(const QStringList& arguments)
{
    return SSHKeyStore::run(QStringLiteral("/usr/bin/ssh-keygen"), arguments).status;
}

} // namespace

TEST(KeyScripts, PassphraseTypedTwiceInTheTerminal)
{
    QTemporaryDir root;
    const QString dir = root.filePath(QStringLiteral("ssh"));
    SSHKeyStore store(dir);
    // The directory does not exist yet, and the apostrophe in the comment would break the shell
    // command if it were not quoted properly.
    Terminal term(store.generationCommand(KeyGenerationType::ed25519, QStringLiteral("protected"), QStringLiteral("c'est moi")));
    // Typing has to wait for the prompt: ssh-keygen turns echo off to ask for a passphrase, and
    // input sent before that may be thrown away.
    ASSERT_TRUE(term.waitFor(QStringLiteral("passphrase"))) << term.output().toStdString();
    term.type("phrase très secrète\r");
    ASSERT_TRUE(term.waitFor(QStringLiteral("again"))) << term.output().toStdString();
    term.type("phrase très secrète\r");
    ASSERT_TRUE(term.waitFor(QStringLiteral("Terminé. Appuyez sur une touche."))) << term.output().toStdString();
    term.type("x");
    EXPECT_EQ(term.wait(), 0);
    const QString key = dir + QStringLiteral("/protected");
    // ssh-keygen -y derives the public key from the private one, which takes the right passphrase.
    // Success shows that the accented text arrived unchanged, and the failure with an empty one
    // shows that the key is really encrypted.
    EXPECT_EQ(keygenStatus({QStringLiteral("-y"), QStringLiteral("-P"), QStringLiteral("phrase très secrète"), QStringLiteral("-f"), key}), 0);
    EXPECT_NE(keygenStatus({QStringLiteral("-y"), QStringLiteral("-P"), QString(), QStringLiteral("-f"), key}), 0);
    const QList<SSHKeyInfo> keys = SSHKeyStore::scan(dir);
    ASSERT_EQ(keys.size(), 1);
    EXPECT_EQ(keys[0].comment, QStringLiteral("c'est moi"));
    EXPECT_EQ(keys[0].hasPassphrase, true);
    EXPECT_EQ(QFileInfo(dir).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
}

TEST(KeyScripts, SecurityKeyWithoutDeviceSaysSoAndNoLeavesNoFile)
{
    QTemporaryDir root;
    const QString dir = root.filePath(QStringLiteral("ssh"));
    SSHKeyStore store(dir);
    Terminal term(store.securityKeyCommand(QStringLiteral("fido"), QStringLiteral("c"), true, true, QStringLiteral("internal")));
    ASSERT_TRUE(term.waitFor(QStringLiteral("La clé n'a pas été créée."))) << term.output().toStdString();
    ASSERT_TRUE(term.waitFor(QStringLiteral("(o/N)"))) << term.output().toStdString();
    // The script asks this question only after the failure message, and the answer must leave
    // neither half of the key pair behind.
    term.type("n");
    ASSERT_TRUE(term.waitFor(QStringLiteral("Terminé. Appuyez sur une touche."))) << term.output().toStdString();
    term.type("x");
    EXPECT_EQ(term.wait(), 1) << "no key was made: the run failed";
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/fido")));
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/fido.pub")));
}

TEST(KeyScripts, DeployInstallsTheKeyAndAnUnsafeHostNeverReachesSsh)
{
    test::SshdFixture& sshd = test::SshdFixture::shared();
    ASSERT_TRUE(sshd.running() || sshd.start()) << sshd.error().toStdString();
    QTemporaryDir root;
    const QString dir = root.filePath(QStringLiteral("ssh"));
    SSHKeyStore store(dir);
    const std::optional<SSHKeyInfo> key = store.generateUnprotected(KeyGenerationType::ed25519, QStringLiteral("deploy"), QStringLiteral("deploy@test"));
    ASSERT_TRUE(key && key->publicPath);

    // An ssh first on PATH that reaches the fixture's server; the check ssh-copy-id makes with the
    // new key alone must not carry the fixture's own key, or the key would seem installed already.
    const QString bin = root.filePath(QStringLiteral("bin"));
    QDir().mkpath(bin);
    const QString marker = root.filePath(QStringLiteral("ssh-called"));
    QStringList all, withoutKey;
    const QStringList options = sshd.clientOptions();
    for (const QString& o : options)
        all.append(SessionLauncher::shellQuoted(o));
    // Copies the options except for -i and the path after it: the inner ++i steps over the path
    // and the loop's own ++i over -i. From "-i key -p 2222", "-p 2222" is left.
    for (qsizetype i = 0; i < options.size(); ++i) {
        if (options[i] == QLatin1String("-i"))
            ++i;
        else
            withoutKey.append(SessionLauncher::shellQuoted(options[i]));
    }
    QFile shim(bin + QStringLiteral("/ssh"));
    ASSERT_TRUE(shim.open(QIODevice::WriteOnly));
    // The marker line records each call. The case picks the options without the fixture's key when
    // the arguments ask for publickey only; other calls use all the options, so that the key can
    // be installed. The real ssh is named by its full path, as a plain "ssh" would find this
    // script again.
    shim.write(("#!/bin/sh\necho called >> " + SessionLauncher::shellQuoted(marker) + "\n"
                "case \"$*\" in *PreferredAuthentications=publickey*) exec /usr/bin/ssh " + withoutKey.join(QLatin1Char(' ')) + " \"$@\";; esac\n"
                "exec /usr/bin/ssh " + all.join(QLatin1Char(' ')) + " \"$@\"\n").toUtf8());
    // The file must be closed before it is run: the text may still be buffered, and Linux refuses
    // to execute a file that is open for writing.
    shim.close();
    shim.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QMap<QString, QString> env = {{QStringLiteral("PATH"), bin + QStringLiteral(":/usr/bin:/bin")}};
    QDir().mkpath(QDir::homePath() + QStringLiteral("/.ssh")); // ssh-copy-id works in there

    {
        // ssh would read a host that starts with a dash as an option. This run comes before the
        // real deployment, which creates the marker and would make the check for its absence
        // meaningless.
        Terminal unsafe(SSHKeyStore::deployCommand(*key->publicPath, QStringLiteral("-oProxyCommand=touch /tmp/x"), 22, {}, false), env);
        ASSERT_TRUE(unsafe.waitFor(QStringLiteral("Adresse ou utilisateur invalide : déploiement annulé.")));
        unsafe.type("x");
        EXPECT_EQ(unsafe.wait(), 1) << "nothing was deployed";
        EXPECT_FALSE(QFileInfo::exists(marker));
    }

    Terminal term(SSHKeyStore::deployCommand(*key->publicPath, sshd.host(), sshd.port(), sshd.user(), false), env);
    ASSERT_TRUE(term.waitFor(QStringLiteral("Terminé. Appuyez sur une touche."), 90000)) << term.output().toStdString();
    term.type("x");
    EXPECT_EQ(term.wait(), 0);
    EXPECT_TRUE(QFileInfo::exists(marker));

    // The new key alone now opens a session.
    QStringList login;
    for (qsizetype i = 0; i < options.size(); ++i) {
        // Here -i stays and only its path is swapped for the new key, with ++i passing over the
        // fixture's own path.
        if (options[i] == QLatin1String("-i")) {
            login << options[i] << key->path;
            ++i;
        } else {
            login << options[i];
        }
    }
    const SSHKeyStore::RunResult r = SSHKeyStore::run(QStringLiteral("/usr/bin/ssh"), login + QStringList{QStringLiteral("--"), sshd.destination(), QStringLiteral("echo connecté")});
    EXPECT_EQ(r.status, 0) << r.output.toStdString() << term.output().toStdString();
    EXPECT_TRUE(r.output.contains(QStringLiteral("connecté")));

    // The shared test account keeps only its own keys.
    QFile pub(*key->publicPath);
    ASSERT_TRUE(pub.open(QIODevice::ReadOnly));
    // A public key line is type, key data and comment, separated by spaces; field 1 is the data,
    // which identifies the line to take out.
    const QString blob = QString::fromUtf8(pub.readAll()).split(QLatin1Char(' ')).value(1);
    // Logs in with the fixture's own key. The commands are joined by ";" because grep -v ends with
    // 1 when no line is left, and the mv has to run even then.
    SSHKeyStore::run(QStringLiteral("/usr/bin/ssh"),
                     options + QStringList{QStringLiteral("--"), sshd.destination(),
                                           QStringLiteral("grep -vF ") + SessionLauncher::shellQuoted(blob)
                                               + QStringLiteral(" .ssh/authorized_keys > .ssh/ak.kol; mv .ssh/ak.kol .ssh/authorized_keys")});
}

// A tool that fails ends its script with its own status, past the wait for a key: the tab tells
// the failure from a run that did its work.
TEST(KeyScripts, AFailedToolEndsTheScriptWithItsStatus)
{
    QTemporaryDir root;
    // Neither the key file nor the agent socket exists, so ssh-add cannot succeed whichever it
    // looks for first.
    Terminal term(SSHKeyStore::addToAgentCommand(root.path() + QStringLiteral("/absente")),
                  {{QStringLiteral("SSH_AUTH_SOCK"), root.path() + QStringLiteral("/pas-d-agent")}});
    ASSERT_TRUE(term.waitFor(QStringLiteral("Terminé. Appuyez sur une touche."))) << term.output().toStdString();
    term.type("x");
    const int status = term.wait();
    EXPECT_NE(status, 0) << term.output().toStdString();
    // wait() gives -1 on a time-out, which also differs from 0, so without this check a script
    // that hangs would pass for one that failed.
    EXPECT_NE(status, -1) << "ended";
}

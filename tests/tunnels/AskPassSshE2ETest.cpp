// Real /usr/bin/ssh asking its questions through the real kolvenmark-askpass and the askpass
// server, against the sshd fixture's password account (needs root, as in CI).
#include "tunnels/TunnelAskPassServer.h"
#include "peers/CheckoutPaths.h"

#include "model/QtPrinters.h"
#include "peers/SshdFixture.h"
#include "platform/Process.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace kol;
using kol::test::SshdFixture;

namespace {

const QString kRejected = QStringLiteral("Mot de passe refusé par le serveur.");

// Status stays -1 when no exit status could be obtained. The errors text holds standard output as
// well, because the two streams are merged, and policy is a copy taken after ssh has ended.
struct Outcome {
    int status = -1;
    QString errors;
    std::optional<TunnelAskPassPolicy> policy;
};

// Runs "ssh … true" as a password tunnel does: askpass forced, password options, the server
// told ssh's process id once it runs.
Outcome runSsh(const SshdFixture& sshd, const QString& password, const QStringList& options,
               const QString& knownHosts)
{
    // Shared with the server, which records ssh's questions in it; this function reads the result
    // at the end through a snapshot.
    auto session = std::make_shared<TunnelAskPassSession>(
        TunnelAskPassPolicy(sshd.user(), sshd.host(), std::nullopt));
    // The password is captured by value, so it is still there whenever the server calls back.
    auto server = TunnelAskPassServer::start(session, [password]() -> std::optional<SecretText> {
        return SecretText(password);
    });
    SpawnOptions spawn;
    spawn.program = "/usr/bin/ssh";
    // The machine's own ssh configuration and known hosts are shut out. IdentityAgent=none keeps
    // an agent's key from logging in before a password is asked, and one password prompt per run
    // means a wrong password fails instead of being asked for again.
    QStringList args = {QStringLiteral("-F"), QStringLiteral("/dev/null"), QStringLiteral("-p"), QString::number(sshd.port()),
                        QStringLiteral("-o"), QStringLiteral("UserKnownHostsFile=") + knownHosts,
                        QStringLiteral("-o"), QStringLiteral("GlobalKnownHostsFile=/dev/null"),
                        QStringLiteral("-o"), QStringLiteral("IdentityAgent=none"),
                        QStringLiteral("-o"), QStringLiteral("NumberOfPasswordPrompts=1"),
                        QStringLiteral("-o"), QStringLiteral("ConnectTimeout=15")};
    args += options;
    // The -- ends the options, so the host cannot be read as one.
    args += {QStringLiteral("-l"), sshd.user(), QStringLiteral("--"), sshd.host(), QStringLiteral("true")};
    for (const QString& a : args)
        spawn.arguments.push_back(a.toStdString());
    std::vector<std::string> environment;
    // Inherited values go first, since a variable listed twice leaves open which one counts. rfind
    // from position 0 is a prefix test, and "SSH_ASKPASS" without an equals sign also removes
    // SSH_ASKPASS_REQUIRE.
    for (const std::string& entry : currentEnvironment()) {
        if (entry.rfind("SSH_ASKPASS", 0) != 0 && entry.rfind("DISPLAY=", 0) != 0 && entry.rfind("SSH_AUTH_SOCK=", 0) != 0)
            environment.push_back(entry);
    }
    environment.push_back("SSH_ASKPASS=" + kol::test::builtProgram(KOL_ASKPASS_PROGRAM).toStdString());
    // With force, ssh runs the askpass program even when it has a terminal or no DISPLAY, so the
    // result does not depend on where the tests run.
    environment.push_back("SSH_ASKPASS_REQUIRE=force");
    environment.push_back("KOL_ASKPASS_SOCKET=" + server->socketPath().toStdString());
    spawn.environment = environment;
    spawn.mergeStderr = true;
    const SpawnedProcess process = spawnProcess(spawn);
    server->setSSHPID(process.pid);
    ::close(process.stdinFd);
    std::string output;
    char buffer[4096];
    // Reading to the end of the output comes before waiting: if the pipe filled up, ssh would
    // block on writing and never exit.
    for (ssize_t n; (n = ::read(process.stdoutFd, buffer, sizeof buffer)) > 0;)
        output.append(buffer, n);
    ::close(process.stdoutFd);
    Outcome outcome;
    outcome.status = waitProcess(process.pid).value_or(-1);
    server->stop();
    outcome.errors = QString::fromStdString(output);
    // Taken after ssh has exited and the server has stopped, so that it covers the whole run.
    outcome.policy = session->snapshot().policy;
    return outcome;
}

// One sshd of each kind is started on first use and kept by the statics for later tests in the
// same process. A fixture that is not running is started again on the next call.
SshdFixture& server(bool keyboardInteractive)
{
    static SshdFixture plain, interactive;
    SshdFixture& s = keyboardInteractive ? interactive : plain;
    if (!s.running()) {
        SshdFixture::Options options;
        if (keyboardInteractive)
            options.extraConfig = {QStringLiteral("KbdInteractiveAuthentication yes")};
        EXPECT_TRUE(s.start(options)) << s.error().toStdString();
    }
    return s;
}

// StrictHostKeyChecking=yes turns an unknown host key into a failure instead of a question, which
// leaves the login prompt as what askpass is asked.
const QStringList kPasswordOptions = {QStringLiteral("-o"), QStringLiteral("StrictHostKeyChecking=yes"),
                                      QStringLiteral("-o"), QStringLiteral("PreferredAuthentications=password,keyboard-interactive")};

} // namespace

class AskPassSsh : public ::testing::Test {
protected:
    // Skipping in SetUp keeps the test body from running, so no sshd is started without root.
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "sshd checks passwords only when run as root";
    }
};

TEST_F(AskPassSsh, TheRightPasswordLogsIn)
{
    SshdFixture& sshd = server(false);
    const Outcome o = runSsh(sshd, sshd.password(), kPasswordOptions, sshd.knownHosts());
    EXPECT_EQ(o.status, 0) << o.errors.toStdString();
    EXPECT_TRUE(o.policy->passwordSent);
    EXPECT_EQ(o.policy->passwordPrompts, 1);
    EXPECT_EQ(o.policy->explain(o.errors), std::nullopt);
}

TEST_F(AskPassSsh, AWrongPasswordIsExplained)
{
    for (const bool keyboardInteractive : {false, true}) {
        SshdFixture& sshd = server(keyboardInteractive);
        const Outcome o = runSsh(sshd, QStringLiteral("pas-le-bon"), kPasswordOptions, sshd.knownHosts());
        // 255 is ssh's own exit status for a failed connection or login; otherwise it passes on
        // the status of the remote command, 0 for "true".
        EXPECT_EQ(o.status, 255) << o.errors.toStdString();
        EXPECT_TRUE(o.policy->passwordSent);
        // With keyboard-interactive on, ssh asks again in its "(user@host) Password:" form: that
        // second login prompt is refused and tells the first password was wrong.
        EXPECT_EQ(o.policy->passwordRejected, keyboardInteractive);
        // Both ways lead to the same sentence: with a single prompt it comes from ssh's
        // "Permission denied" output, with a second one from the rejection the policy has
        // recorded.
        EXPECT_EQ(o.policy->explain(o.errors), kRejected);
    }
}

TEST_F(AskPassSsh, TheKeyboardInteractiveFormIsAnswered)
{
    // The password method is left out of the list below, so a login can only come through the
    // "(user@host) Password:" form.
    SshdFixture& sshd = server(true);
    const Outcome o = runSsh(sshd, sshd.password(),
                             {QStringLiteral("-o"), QStringLiteral("StrictHostKeyChecking=yes"), QStringLiteral("-o"),
                              QStringLiteral("PreferredAuthentications=keyboard-interactive")},
                             sshd.knownHosts());
    EXPECT_EQ(o.status, 0) << o.errors.toStdString();
    EXPECT_TRUE(o.policy->passwordSent);
    EXPECT_FALSE(o.policy->refused.has_value());
}

TEST_F(AskPassSsh, AnUnknownHostKeyQuestionIsRefusedAndQuoted)
{
    SshdFixture& sshd = server(false);
    QTemporaryDir dir;
    // This file does not exist in the new folder, so the host key is unknown, and with
    // StrictHostKeyChecking=ask ssh puts its yes-or-no question to askpass.
    const QString empty = dir.path() + QStringLiteral("/known_hosts");
    const Outcome o = runSsh(sshd, sshd.password(),
                             {QStringLiteral("-o"), QStringLiteral("StrictHostKeyChecking=ask"), QStringLiteral("-o"),
                              QStringLiteral("PreferredAuthentications=password")},
                             empty);
    EXPECT_EQ(o.status, 255) << o.errors.toStdString();
    // The right password was available but must not go out as the reply to another question.
    EXPECT_FALSE(o.policy->passwordSent);
    ASSERT_TRUE(o.policy->refused.has_value());
    EXPECT_TRUE(o.policy->refused->contains(QStringLiteral("authenticity of host"))) << o.policy->refused->toStdString();
    const QString sentence = o.policy->explain(o.errors).value_or(QString());
    EXPECT_TRUE(sentence.startsWith(QStringLiteral("Le serveur demande autre chose qu'un mot de passe (« The authenticity of host")))
        << sentence.toStdString();
    // Start and end are compared apart because the quoted question between them is ssh's own
    // wording.
    EXPECT_TRUE(sentence.endsWith(QStringLiteral(" ») : un tunnel ne peut pas y répondre. Ouvrez une session SSH vers ce serveur pour le vérifier.")));
}

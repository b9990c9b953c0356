// Golden command lines and environments of every terminal-type session.
#include "launch/SSHLegacyStore.h"
#include "launch/SessionLauncher.h"
#include "model/AppSettings.h"
#include "model/SessionSafety.h"
#include "platform/Process.h"

#include <QCoreApplication>
#include <QDir>
#include <QThread>
#include <gtest/gtest.h>
#include <vector>

using namespace kol;

namespace {

// The three agent paths below all differ, so the value found in a result tells which source it
// came from: the ssh configuration, the inherited environment or the user's choice.
const QString home = QStringLiteral("/home/ops");
const QString configAgent = QStringLiteral("/home/ops/.ssh/agent.sock");
const QString inheritedAgent = QStringLiteral("/run/user/1000/keyring/ssh");
const QString chosenAgent = QStringLiteral("/home/ops/.bitwarden-ssh-agent.sock");

// The legacy store of the tests: build7:22 needs ssh-rsa, fe80::1:2222 needs aes128-cbc.
SSHLegacyStore& legacyStore()
{
    // Built once on first use and never deleted, so the pointer in every context stays valid. All
    // tests share it and none may teach it more, or the golden command lines would change.
    static SSHLegacyStore* store = [] {
        auto* s = new SSHLegacyStore(std::nullopt, std::nullopt, SSHLegacyAlgorithms::Supported{});
        s->remember(SSHLegacyRefusal{SSHLegacyKind::hostKeys, {}, {}, QStringList{"ssh-rsa"}}, "build7", 22);
        s->remember(SSHLegacyRefusal{SSHLegacyKind::ciphers, {}, {}, QStringList{"aes128-cbc"}}, "fe80::1", 2222);
        return s;
    }();
    return *store;
}

// A machine made of fixed answers, so that the command lines do not depend on what is installed
// here. It is returned by value: a test may change its copy without touching the others.
LaunchContext context()
{
    LaunchContext c;
    // Chosen to be altered: PATH has an empty entry and a folder the launcher adds anyway, TERM
    // and TERM_PROGRAM must be replaced, and OPENSSL_MODULES must vanish.
    c.environment = {{"HOME", home},
                     {"PATH", "/usr/bin::/opt/tools"},
                     {"OPENSSL_MODULES", "/opt/ossl/modules"},
                     {"TERM", "dumb"},
                     {"TERM_PROGRAM", "other"},
                     {"SSH_AUTH_SOCK", inheritedAgent},
                     {"DISPLAY", ":1"}};
    c.home = home;
    c.accountShell = QStringLiteral("/bin/zsh");
    c.frenchLocaleInstalled = true;
    // Every command is found under /usr/bin; the refusal test swaps this function for one that
    // finds nothing.
    c.findExecutable = [](const QString& name) -> std::optional<QString> { return "/usr/bin/" + name; };
    c.agentFromSSHConfig = [] { return std::optional<QString>(configAgent); };
    // The ".0" makes the result differ from the inherited DISPLAY, so a test can see whether this
    // function was used: ":1" becomes ":1.0".
    c.x11Display = [](const Environment& env) -> std::optional<QString> { return env.value("DISPLAY") + ".0"; };
    c.securityKeyModule = QStringLiteral("internal");
    c.legacy = &legacyStore();
    c.serialScreenConfig = [] { return std::optional<QString>(QStringLiteral("/run/user/1000/kolvenmark-serial.screenrc")); };
    // One line of this machine is held by another program.
    c.deviceHolder = [](const QString& device) -> std::optional<QString> {
        if (device == QStringLiteral("/dev/ttyUSB1"))
            return QStringLiteral("« minicom » (processus 812)");
        return std::nullopt;
    };
    return c;
}

// The environment every session gets from context() with no agent chosen.
Environment baseEnvironment()
{
    // The launcher's own folders come first in PATH. From "/usr/bin::/opt/tools" the repeated
    // folder and the empty entry are dropped, and /opt/tools goes to the end.
    return {{"HOME", home},
            {"PATH", "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin:/opt/tools"},
            {"TERM", "xterm-256color"},
            {"COLORTERM", "truecolor"},
            {"TERM_PROGRAM", "Kolvenmark"},
            {"LANG", "fr_FR.UTF-8"},
            {"SSH_AUTH_SOCK", inheritedAgent},
            {"DISPLAY", ":1"}};
}

// Switches off the options that would add arguments, so a case shows just what it sets itself.
Session make(SessionType type, const QString& host, qint64 port, const QString& user = {})
{
    Session s;
    s.type = type;
    s.host = host;
    s.port = port;
    s.username = user;
    s.ssh.agentForwarding = false;
    s.ssh.keepAliveSeconds = 0;
    return s;
}

// Expected for build7 on port 22. The store learned one host key name, and both options come from
// it.
const QStringList rsaLegacy{"-o", "HostKeyAlgorithms=+ssh-rsa", "-o", "PubkeyAcceptedAlgorithms=+ssh-rsa"};
const QStringList cbcLegacy{"-o", "Ciphers=+aes128-cbc"};

// One session with the exact result expected of it. The environment is given as differences, so a
// case shows only what its session type or settings change.
struct Golden {
    const char* name;
    Session session;
    LaunchSettings settings;
    // When set, the session shares one ssh connection through this socket, by way of ControlMaster
    // and ControlPath.
    std::optional<QString> controlSocket;
    QString executable;
    QStringList arguments;
    Environment environmentChanges; // over baseEnvironment(); an empty value removes the key
    // The name the program sees as its own. It is set for the login shell and stays empty for the
    // other cases.
    std::optional<QString> execName = std::nullopt;
};

std::vector<Golden> goldenCases()
{
    std::vector<Golden> cases;
    // Applies to ssh, sftp and mosh when no agent is chosen: the agent of the ssh configuration
    // replaces the inherited one. Telnet, serial lines and local shells keep the inherited socket.
    const Environment sshAgent{{"SSH_AUTH_SOCK", configAgent}};

    // The host is trimmed, 22 needs no "-p", and forwarding that is off becomes an explicit "-a".
    // The trimmed host also finds the remembered ssh-rsa options.
    cases.push_back({"ssh, the least", make(SessionType::ssh, " \tbuild7 ", 22), {}, std::nullopt, "/usr/bin/ssh",
                     QStringList{"-a"} + rsaLegacy + QStringList{"--", "build7"}, sshAgent});

    // Port 2222 is deliberate: the store knows build7 on port 22 only, so no legacy option appears
    // here.
    Session full = make(SessionType::ssh, "build7", 2222, "ops");
    full.ssh.agentForwarding = true;
    full.ssh.x11Forwarding = true;
    full.ssh.compression = true;
    full.ssh.keepAliveSeconds = 30;
    full.ssh.privateKeyPath = "~/.ssh/id_ed25519";
    full.ssh.jumpHost = "ops@bastion:2200,[fe80::2]:22";
    // Quotes and double blanks test the splitting: the result is three arguments, without the
    // quotes.
    full.ssh.extraArguments = "-o 'ServerAliveCountMax=3'  -v";
    full.ssh.remoteCommand = "  top  ";
    // "%" is doubled in ControlPath because ssh expands "%" sequences there, so "a%b" has to be
    // written "a%%b". The chosen agent appears twice, as an option for ssh and in SSH_AUTH_SOCK.
    // The remote command is trimmed, follows the host and brings "-t" with it.
    cases.push_back({"ssh, everything", full, LaunchSettings{chosenAgent}, QStringLiteral("/run/user/1000/ctl/a%b"),
                     "/usr/bin/ssh",
                     {"-o", "IdentityAgent=" + chosenAgent, "-o", "ControlMaster=auto", "-o",
                      "ControlPath=/run/user/1000/ctl/a%%b", "-o", "ServerAliveInterval=30", "-A", "-Y", "-C", "-p",
                      "2222", "-i", "/home/ops/.ssh/id_ed25519", "-J", "ops@bastion:2200,[fe80::2]:22", "-o",
                      "ServerAliveCountMax=3", "-v", "-l", "ops", "-t", "--", "build7", "top"},
                     {{"SSH_AUTH_SOCK", chosenAgent}, {"DISPLAY", ":1.0"}}});

    // Port 0 stands for 22: there is no "-p", and the entry remembered for build7:22 applies. A
    // command of blanks counts as none, so "-t" is absent too.
    Session portZero = make(SessionType::ssh, "build7", 0, "ops");
    portZero.ssh.remoteCommand = " \t ";
    cases.push_back({"ssh, port 0 and a blank command", portZero, {}, std::nullopt, "/usr/bin/ssh",
                     QStringList{"-a"} + rsaLegacy + QStringList{"-l", "ops", "--", "build7"}, sshAgent});

    // The same address on another port would get no cipher option, since entries are kept per host
    // and port.
    cases.push_back({"ssh, IPv6 host with a remembered cipher", make(SessionType::ssh, "fe80::1", 2222), {},
                     std::nullopt, "/usr/bin/ssh",
                     QStringList{"-a", "-p", "2222"} + cbcLegacy + QStringList{"--", "fe80::1"}, sshAgent});

    // sftp gets no "-a" either, and its list starts with the remembered options.
    cases.push_back({"sftp, port 0 gets no -P", make(SessionType::sftp, "build7", 0), {}, std::nullopt,
                     "/usr/bin/sftp", QStringList{} + rsaLegacy + QStringList{"--", "build7"}, sshAgent});

    // Unlike ssh, sftp takes the port with a capital "-P" and the user in front of the host
    // instead of "-l".
    Session sftp = make(SessionType::sftp, " build7", 2222, "ops");
    sftp.ssh.privateKeyPath = "~/k";
    sftp.ssh.jumpHost = "bastion";
    sftp.ssh.extraArguments = "-v"; // not for sftp
    cases.push_back({"sftp, everything", sftp, LaunchSettings{chosenAgent}, QStringLiteral("/run/s"), "/usr/bin/sftp",
                     {"-o", "IdentityAgent=" + chosenAgent, "-o", "ControlMaster=auto", "-o", "ControlPath=/run/s", "-P",
                      "2222", "-i", "/home/ops/k", "-J", "bastion", "--", "ops@build7"},
                     {{"SSH_AUTH_SOCK", chosenAgent}}});
    // sftp needs brackets around an IPv6 address because it reads a colon as the start of a path.
    // ssh above gets the bare address.
    cases.push_back({"sftp, IPv6", make(SessionType::sftp, "fe80::1", 2222, "ops"), {}, std::nullopt, "/usr/bin/sftp",
                     QStringList{"-P", "2222"} + cbcLegacy + QStringList{"--", "ops@[fe80::1]"}, sshAgent});

    // Telnet is given its port even when it is the usual 23.
    cases.push_back({"telnet without a user", make(SessionType::telnet, "build7", 23), {}, std::nullopt,
                     "/usr/bin/telnet", {"--", "build7", "23"}, {}});
    cases.push_back({"telnet with a user", make(SessionType::telnet, "build7", 2323, "ops"), LaunchSettings{chosenAgent},
                     std::nullopt, "/usr/bin/telnet", {"-l", "ops", "--", "build7", "2323"},
                     {{"SSH_AUTH_SOCK", chosenAgent}}});

    // For a serial line the host field holds the device and the port field the speed, here 115200.
    cases.push_back({"serial line", make(SessionType::serial, "/dev/ttyUSB0", 115200), {}, std::nullopt,
                     "/usr/bin/screen", {"-c", "/run/user/1000/kolvenmark-serial.screenrc", "/dev/ttyUSB0", "115200"}, {}});

    // A leading "-" in the program's name makes a shell a login shell, so no argument is needed.
    // It starts in the home folder, as PWD shows.
    cases.push_back({"local shell", make(SessionType::shell, "", 0), {}, std::nullopt, "/bin/zsh", {},
                     {{"PWD", home}}, QStringLiteral("-zsh")});
    // With a command the shell is made a login shell by "-l" instead, and it keeps its own name.
    // The command is trimmed but passed as one argument.
    Session command = make(SessionType::shell, "", 0);
    command.ssh.remoteCommand = "  htop -d 5 ";
    cases.push_back({"local shell with a command", command, {}, std::nullopt, "/bin/zsh", {"-l", "-c", "htop -d 5"},
                     {{"PWD", home}}});

    // mosh takes its ssh command as a single text that is split again later, so each word is put
    // in single quotes. A quote inside a word becomes '\'': "it's" turns into 'it'\''s'.
    Session mosh = make(SessionType::mosh, "build7", 2222, "ops");
    mosh.ssh.agentForwarding = true;
    mosh.ssh.privateKeyPath = "~/keys/it's";
    mosh.ssh.x11Forwarding = true;     // not carried by mosh
    mosh.ssh.keepAliveSeconds = 10;    // nor this
    mosh.ssh.remoteCommand = "top";    // nor this
    cases.push_back({"mosh, quoting", mosh, LaunchSettings{chosenAgent}, std::nullopt, "/usr/bin/mosh",
                     {"--ssh='ssh' '-o' 'IdentityAgent=" + chosenAgent +
                          "' '-A' '-p' '2222' '-i' '/home/ops/keys/it'\\''s'",
                      "--", "ops@build7"},
                     {{"SSH_AUTH_SOCK", chosenAgent}}});
    // Port 0 finds the entry of build7:22, as with ssh, and the options travel inside the quoted
    // command.
    cases.push_back({"mosh, port 0 and legacy", make(SessionType::mosh, "build7", 0), {}, std::nullopt,
                     "/usr/bin/mosh",
                     {"--ssh='ssh' '-o' 'HostKeyAlgorithms=+ssh-rsa' '-o' 'PubkeyAcceptedAlgorithms=+ssh-rsa'", "--",
                      "build7"},
                     sshAgent});
    // Even without any option the command is passed as "--ssh='ssh'". The IPv6 address stays
    // without brackets.
    cases.push_back({"mosh, IPv6 on 22", make(SessionType::mosh, "::1", 22), {}, std::nullopt, "/usr/bin/mosh",
                     {"--ssh='ssh'", "--", "::1"}, sshAgent});
    return cases;
}

// Gives the text of the refusal, or an empty text when the spec was built. In that case "kind"
// keeps the value the caller gave it.
QString errorOf(const Session& session, const LaunchContext& c, LaunchError::Case* kind = nullptr)
{
    try {
        SessionLauncher::spec(session, {}, std::nullopt, c);
    } catch (const LaunchError& error) {
        if (kind)
            *kind = error.kind();
        return error.message();
    }
    return {};
}

} // namespace

TEST(SessionLauncherTest, GoldenCommandLines)
{
    for (const Golden& g : goldenCases()) {
        // Names the case in a failure message, since all of them share the same lines.
        SCOPED_TRACE(g.name);
        LaunchSpec expected;
        expected.executable = g.executable;
        expected.arguments = g.arguments;
        expected.environment = baseEnvironment();
        // Lays the differences over the common environment, so an extra variable in the result
        // fails the test just as a missing one does.
        for (auto it = g.environmentChanges.cbegin(); it != g.environmentChanges.cend(); ++it) {
            if (it.value().isEmpty())
                expected.environment.remove(it.key());
            else
                expected.environment.insert(it.key(), it.value());
        }
        expected.execName = g.execName;
        const LaunchSpec actual = SessionLauncher::spec(g.session, g.settings, g.controlSocket, context());
        EXPECT_EQ(actual.executable, expected.executable);
        EXPECT_EQ(actual.arguments, expected.arguments);
        EXPECT_EQ(actual.environment, expected.environment);
        EXPECT_EQ(actual.execName, expected.execName);
    }
}

TEST(SessionLauncherTest, Refusals)
{
    struct Case {
        const char* name;
        Session session;
        LaunchError::Case kind;
        QString message; // empty: the validator's own text, not checked here
    };
    // The blanks around the jump host must not show up in the message, which quotes it between
    // guillemets.
    Session jump = make(SessionType::mosh, "build7", 22);
    jump.ssh.jumpHost = " bastion.example ";
    // Session types without a terminal are refused for their type even when the host is empty, as
    // the RDP case shows. Two hosts are given as unsafe: one that ssh would read as an option and
    // one with a shell character.
    const std::vector<Case> cases = {
        {"no host", make(SessionType::ssh, " \t", 22), LaunchError::Case::missingHost,
         "Aucun hôte n'est renseigné pour cette session."},
        {"no device", make(SessionType::serial, " ", 9600), LaunchError::Case::missingDevice,
         "Aucun port série n'est renseigné pour cette session : choisissez sa ligne (par exemple /dev/ttyUSB0) dans "
         "ses réglages."},
        {"line held by another program", make(SessionType::serial, "/dev/ttyUSB1", 9600), LaunchError::Case::deviceBusy,
         "La ligne série /dev/ttyUSB1 est déjà utilisée par « minicom » (processus 812) : la session n'a pas été "
         "ouverte. Fermez ce programme (ou l'onglet qui l'utilise), puis ouvrez la session à nouveau."},
        {"remote desktop", make(SessionType::rdp, "", 3389), LaunchError::Case::notTerminalSession,
         "Les sessions RDP ne s'ouvrent pas dans un terminal."},
        {"web", make(SessionType::browser, "https://x", 443), LaunchError::Case::notTerminalSession,
         "Les sessions Web ne s'ouvrent pas dans un terminal."},
        {"mosh through a jump host", jump, LaunchError::Case::jumpHostUnsupported,
         "Mosh ne sait pas passer par l'hôte de rebond « bastion.example » : la session n'a pas été ouverte. "
         "Ouvrez-la en SSH, ou retirez l'hôte de rebond."},
        {"host that is an option", make(SessionType::ssh, "-oProxyCommand=x", 22), LaunchError::Case::unsafeValue, {}},
        {"host with a shell character", make(SessionType::telnet, "build7;reboot", 23), LaunchError::Case::unsafeValue, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LaunchError::Case kind{};
        const QString message = errorOf(c.session, context(), &kind);
        EXPECT_EQ(kind, c.kind);
        if (!c.message.isEmpty()) {
            EXPECT_EQ(message, c.message);
            continue;
        }
        // The validator's own text, unchanged.
        try {
            // The same session goes to the validator directly, and its text must match the
            // launcher's. This keeps the test valid when the wording changes.
            SessionSafety::validate(c.session);
            ADD_FAILURE() << "the validator let it pass";
        } catch (const Error& refused) {
            EXPECT_EQ(message, refused.message());
        }
    }

    // The sessions themselves are valid here, so the refusal comes from the missing program and
    // names the package to install.
    LaunchContext nothingInstalled = context();
    nothingInstalled.findExecutable = [](const QString&) { return std::optional<QString>(); };
    EXPECT_EQ(errorOf(make(SessionType::telnet, "build7", 23), nothingInstalled),
              "La commande « telnet » est introuvable. Installez-la avec : sudo apt install telnet");
    EXPECT_EQ(errorOf(make(SessionType::mosh, "build7", 22), nothingInstalled),
              "La commande « mosh » est introuvable. Installez-la avec : sudo apt install mosh");
}

TEST(SessionLauncherTest, BaseEnvironment)
{
    LaunchContext c = context();
    EXPECT_EQ(SessionLauncher::baseEnvironment({}, c), baseEnvironment());

    // A chosen agent changes SSH_AUTH_SOCK and nothing else.
    Environment chosen = baseEnvironment();
    chosen.insert("SSH_AUTH_SOCK", chosenAgent);
    EXPECT_EQ(SessionLauncher::baseEnvironment(LaunchSettings{chosenAgent}, c), chosen);

    // With no LANG inherited, the language depends on what the machine has; C.UTF-8 still keeps
    // UTF-8 output.
    c.frenchLocaleInstalled = false;
    EXPECT_EQ(SessionLauncher::baseEnvironment({}, c).value("LANG"), "C.UTF-8");
    // Set but empty is not the same as absent. The default "absent" in the next line tells the two
    // apart.
    c.environment.insert("LANG", "");
    EXPECT_EQ(SessionLauncher::baseEnvironment({}, c).value("LANG", "absent"), ""); // an inherited LANG stays

    // Without a PATH the launcher's own folders remain, with no empty entry after them.
    c.environment.remove("PATH");
    EXPECT_EQ(SessionLauncher::baseEnvironment({}, c).value("PATH"),
              "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin");
    // /sbin and /usr/bin are already in the fixed part, and /home/ops/bin is listed twice but kept
    // once.
    c.environment.insert("PATH", "/sbin:/home/ops/bin:/usr/bin:/home/ops/bin");
    EXPECT_EQ(SessionLauncher::baseEnvironment({}, c).value("PATH"),
              "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin:/home/ops/bin");

    // The real one: this process's environment, without the OpenSSL modules folder.
    qputenv("OPENSSL_MODULES", "/nowhere");
    const Environment real = SessionLauncher::baseEnvironment({});
    EXPECT_FALSE(real.contains("OPENSSL_MODULES"));
    EXPECT_EQ(real.value("HOME"), qEnvironmentVariable("HOME"));
    // The variable belongs to the whole test process, so it is removed again for the tests that
    // follow.
    qunsetenv("OPENSSL_MODULES");
}

TEST(SessionLauncherTest, AgentSocket)
{
    LaunchContext c = context();
    // The sources are taken away one at a time to show their order: the user's choice, then the
    // ssh configuration, then the inherited socket, then none.
    EXPECT_EQ(SessionLauncher::effectiveAgentSocket(LaunchSettings{chosenAgent}, c), chosenAgent);
    EXPECT_EQ(SessionLauncher::effectiveAgentSocket({}, c), configAgent);
    c.agentFromSSHConfig = [] { return std::optional<QString>(); };
    EXPECT_EQ(SessionLauncher::effectiveAgentSocket({}, c), inheritedAgent);
    c.environment.remove("SSH_AUTH_SOCK");
    EXPECT_EQ(SessionLauncher::effectiveAgentSocket({}, c), std::nullopt);

    const Environment env{{"SSH_AUTH_SOCK", inheritedAgent}};
    struct Case {
        QString output;
        Environment environment;
        std::optional<QString> expected;
    };
    // These are outputs in the style of "ssh -G". The keyword and "none" match in any case, the
    // first line wins over a second, blanks at the end go and "~" becomes the home folder. The
    // value SSH_AUTH_SOCK stands for the variable of that name, so without the variable there is
    // no agent.
    const std::vector<Case> cases = {
        {"user ops\nidentityagent ~/agent.sock\n", env, home + "/agent.sock"},
        {"identityagent /run/A.sock  \nidentityagent /second\n", env, QStringLiteral("/run/A.sock")},
        {"IdentityAgent none\n", env, std::nullopt},
        {"identityagent NONE\n", env, std::nullopt},
        {"identityagent SSH_AUTH_SOCK\n", env, inheritedAgent},
        {"identityagent SSH_AUTH_SOCK\n", {}, std::nullopt},
        {"user ops\nhostname x\n", env, std::nullopt},
    };
    for (const Case& k : cases)
        EXPECT_EQ(SessionLauncher::parseIdentityAgent(k.output, k.environment, home), k.expected) << k.output.toStdString();
}

TEST(SessionLauncherTest, LocalShellSources)
{
    LaunchContext c = context();
    // The SHELL variable wins over the account's shell, which context() sets to /bin/zsh.
    c.environment.insert("SHELL", "/usr/bin/fish");
    LaunchSpec shell = SessionLauncher::localShell({}, c);
    EXPECT_EQ(shell.executable, "/usr/bin/fish");
    // The name is the last part of the path with "-" in front.
    EXPECT_EQ(shell.execName, "-fish");
    EXPECT_TRUE(shell.arguments.isEmpty());

    // With neither source left, the launcher falls back to /bin/bash and still starts it as a
    // login shell.
    c.environment.remove("SHELL");
    c.accountShell.clear();
    shell = SessionLauncher::localShell({}, c);
    EXPECT_EQ(shell.executable, "/bin/bash");
    EXPECT_EQ(shell.execName, "-bash");
    EXPECT_EQ(shell.environment.value("PWD"), home);
}

TEST(SessionLauncherTest, HostNames)
{
    // The first hostname line counts, and the name is put in lower case so that differently typed
    // names compare equal.
    EXPECT_EQ(SessionLauncher::parseHostname("user ops\nhostname Build7\nhostname other\n"), "build7");
    EXPECT_EQ(SessionLauncher::parseHostname("HostName  Build7.Example  \n"), "build7.example");
    EXPECT_EQ(SessionLauncher::parseHostname("user ops\nport 22\n"), std::nullopt);
    // A keyword without a value gives no name, rather than an empty one.
    EXPECT_EQ(SessionLauncher::parseHostname("hostname \n"), std::nullopt);
    // The real ssh -G of a name no configuration block matches.
    EXPECT_EQ(SessionLauncher::resolvedHostname("Build7.Example.invalid", 2222), "build7.example.invalid");
}

TEST(SessionLauncherTest, ExtraArgumentsAreSplitLikeAShell)
{
    // The quotes hold the blanks of the proxy command together and are then dropped; a run of
    // blanks separates only once.
    EXPECT_EQ(SessionLauncher::splitArguments("-o 'ProxyCommand=nc %h %p'  -v"),
              (QStringList{"-o", "ProxyCommand=nc %h %p", "-v"}));
    EXPECT_EQ(SessionLauncher::splitArguments("a\\ b ''"), (QStringList{"a\\", "b", ""}));
}

TEST(SessionLauncherTest, SpecInTheBackgroundForTheGUIThread)
{
    QObject receiver;
    std::vector<std::pair<std::optional<LaunchSpec>, QString>> results;
    // One request at a time, each awaited before the next, so that results[0] is surely the
    // shell's and results[1] the RDP refusal.
    for (SessionType type : {SessionType::shell, SessionType::rdp}) {
        SessionLauncher::specInBackground(make(type, "", 0), {}, std::nullopt, &receiver,
                                          [&](std::optional<LaunchSpec> spec, QString error) {
                                              results.emplace_back(std::move(spec), std::move(error));
                                          });
        // The callback needs this thread's event loop, hence processEvents() in the wait. The
        // limit is 6000 times 5 ms, about 30 seconds, and the loop ends as soon as the expected
        // number of results is in.
        for (int i = 0; i < 6000 && results.size() < (type == SessionType::shell ? 1u : 2u); ++i) {
            QCoreApplication::processEvents();
            QThread::msleep(5);
        }
    }
    ASSERT_EQ(results.size(), 2u);
    ASSERT_TRUE(results[0].first.has_value());
    // This spec is built without the fixed context, so the shell is whatever this machine has;
    // only the login mark can be checked.
    EXPECT_TRUE(results[0].first->execName.value_or("").startsWith('-'));
    // A refusal gives no spec and puts its message in the second argument; nothing is thrown at
    // the caller.
    EXPECT_FALSE(results[1].first.has_value());
    EXPECT_EQ(results[1].second, "Les sessions RDP ne s'ouvrent pas dans un terminal.");
}

TEST(SessionLauncherTest, FrenchLocaleOnlyWhenInstalled)
{
    ProcessRequest request;
    request.program = "/usr/bin/locale";
    request.arguments = {"-a"};
    const ProcessResult result = runProcess(request);
    ASSERT_TRUE(result.succeeded());
    // Systems spell the name differently, for example "fr_FR.utf8" or "fr_FR.UTF-8", so it is
    // compared in lower case and in both forms.
    const QStringList installed = QString::fromStdString(result.out).toLower().split('\n');
    const bool french = installed.contains("fr_fr.utf8") || installed.contains("fr_fr.utf-8");
    // The expected value is worked out from the machine itself, so the test holds with or without
    // the French locale.
    EXPECT_EQ(LaunchContext::system().frenchLocaleInstalled, french);
}

TEST(SessionLauncherTest, SettingsGiveTheChosenAgentSocket)
{
    AppSettings settings(QDir::temp().filePath("launch-settings.conf"));
    settings.setAgentSocket(AgentSocketChoice::custom);
    // The "~" is stored as typed and expanded only when the launch settings are made.
    settings.setCustomAgentSocketPath("~/agents/main.sock");
    const LaunchSettings chosen = LaunchSettings::from(settings);
    EXPECT_EQ(chosen.agentSocketPath, QDir::homePath() + "/agents/main.sock");
    EXPECT_EQ(SessionLauncher::agentOptions(chosen), (QStringList{"-o", "IdentityAgent=" + QDir::homePath() + "/agents/main.sock"}));
    // The custom path is still stored, yet it no longer counts: the choice decides, and without a
    // path no IdentityAgent option is added.
    settings.setAgentSocket(AgentSocketChoice::system);
    EXPECT_EQ(LaunchSettings::from(settings).agentSocketPath, std::nullopt);
    EXPECT_TRUE(SessionLauncher::agentOptions(LaunchSettings::from(settings)).isEmpty());
}

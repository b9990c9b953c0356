// The pure half of the known-hosts code: names, the check's arguments and verdict, the readers of
// ssh and ssh-keygen output, and the rewrite of a file's lines.
#include "credentials/HostKeyChange.h"
#include "credentials/KnownHosts.h"
#include "model/QtPrinters.h"
#include "model/Session.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kol;

namespace {

Session sshSession(const QString& host, qint64 port = 22)
{
    Session s;
    s.type = SessionType::ssh;
    s.host = host;
    s.port = port;
    return s;
}

} // namespace

TEST(KnownHostsTest, EntryNames)
{
    struct Case {
        QString host;
        qint64 port;
        QString expected;
    } const cases[] = {
        {QStringLiteral("Srv1"), 22, QStringLiteral("srv1")},
        {QStringLiteral("Srv1"), 0, QStringLiteral("srv1")},
        {QStringLiteral("Srv1"), -3, QStringLiteral("srv1")},
        {QStringLiteral("Srv1"), 2222, QStringLiteral("[srv1]:2222")},
        {QStringLiteral("::1"), 2200, QStringLiteral("[::1]:2200")},
        {QStringLiteral("127.0.0.1"), 1, QStringLiteral("[127.0.0.1]:1")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KnownHosts::entryName(c.host, c.port), c.expected) << c.host.toStdString() << ' ' << c.port;
}

TEST(KnownHostsTest, JumpHosts)
{
    using J = KnownHosts::JumpHost;
    struct Case {
        QString spec;
        QList<J> expected;
    } const cases[] = {
        {QStringLiteral("u@[fe80::1]:2200, v@gw"), {{QStringLiteral("fe80::1"), 2200}, {QStringLiteral("gw"), 22}}},
        {QStringLiteral("gw:"), {{QStringLiteral("gw"), 22}}},
        {QStringLiteral("fe80::1"), {{QStringLiteral("fe80::1"), 22}}},
        {QStringLiteral("gw:abc,,h2:2022"), {{QStringLiteral("gw"), 22}, {QStringLiteral("h2"), 2022}}},
        {QStringLiteral("a@b@Gw:7"), {{QStringLiteral("Gw"), 7}}},
        {QStringLiteral("[h]x"), {{QStringLiteral("h"), 22}}},
        {QStringLiteral("[h]:"), {{QStringLiteral("h"), 22}}},
        {QStringLiteral("[]:22, u@ ,:5"), {}},
        {QString(), {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KnownHosts::jumpHosts(c.spec), c.expected) << c.spec.toStdString();
}

TEST(KnownHostsTest, VerificationArgumentsOfferNothingAndCarryOnlyHostKeySettings)
{
    Session s = sshSession(QStringLiteral(" Srv1 "), 2222);
    s.ssh.jumpHost = QStringLiteral("u@gw:2200");
    s.ssh.extraArguments = QStringLiteral(
        "-o UserKnownHostsFile=/tmp/kh -o ServerAliveInterval=5 -i ~/.ssh/id -F /tmp/cfg "
        "-oHostKeyAlias=alias '-o' 'GlobalKnownHostsFile /tmp/g' -o =Port=2 -o -o ProxyCommand=nc -L 1:h:2");
    const QStringList args = KnownHosts::verificationArguments(s);

    ASSERT_GE(args.size(), 38);
    EXPECT_EQ(args.mid(0, 4), (QStringList{"-N", "-T", "-a", "-x"}));
    QStringList fixed;
    for (int i = 4; i < 38; i += 2) {
        EXPECT_EQ(args.at(i), QStringLiteral("-o"));
        fixed << args.at(i + 1);
    }
    for (const char* needed : {"BatchMode=yes", "StrictHostKeyChecking=yes", "PreferredAuthentications=none",
                               "PasswordAuthentication=no", "IdentityAgent=none", "ControlPath=none",
                               "RemoteCommand=none", "ClearAllForwardings=yes", "PermitLocalCommand=no"})
        EXPECT_TRUE(fixed.contains(QString::fromLatin1(needed))) << needed;
    EXPECT_EQ(args.mid(38), (QStringList{"-p", "2222", "-J", "u@gw:2200",
                                         "-o", "UserKnownHostsFile=/tmp/kh",
                                         "-F", "/tmp/cfg",
                                         "-o", "HostKeyAlias=alias",
                                         "-o", "GlobalKnownHostsFile /tmp/g",
                                         "-o", "=Port=2",
                                         "-o", "ProxyCommand=nc",
                                         "--", " Srv1 "}));

    // Port 22 and no jump host: nothing between the fixed options and the carried ones.
    const QStringList plain = KnownHosts::verificationArguments(sshSession(QStringLiteral("h")));
    EXPECT_EQ(plain.mid(38), (QStringList{"--", "h"}));
}

TEST(KnownHostsTest, InterpretingTheCheck)
{
    const QString changed = QStringLiteral(
        "@    WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!     @\r\n"
        "The fingerprint for the ED25519 key sent by the remote host is\r\n"
        "SHA256:u5zFJvQ3GhXQ0OQYdGsUe7R1fOV2Vz1l0m+9o3oR3Xk.\r\n"
        "Host key for [127.0.0.1]:2222 has changed and you have requested strict checking.\r\n"
        "Host key verification failed.\r\n");
    const QString unknown = QStringLiteral("No ED25519 host key is known for [127.0.0.1]:2222 and you have "
                                           "requested strict checking.\r\nHost key verification failed.\r\n");
    using V = KnownHosts::Verification;
    struct Case {
        const char* name;
        int status;
        QString output;
        V::Kind expected;
    } const cases[] = {
        {"changed", 255, changed, V::Kind::changed},
        {"changed text, other status", 1, changed, V::Kind::inconclusive},
        {"connected", 0, QString(), V::Kind::unchanged},
        {"authentication refused", 255, QStringLiteral("u@h: Permission denied (publickey).\r\n"), V::Kind::unchanged},
        {"refusal split by a colour", 255, QStringLiteral("Permission\x1b[0m denied (none)\n"), V::Kind::unchanged},
        {"refusal, other status", 1, QStringLiteral("Permission denied\n"), V::Kind::inconclusive},
        {"unknown host", 255, unknown, V::Kind::inconclusive},
        {"unreachable", 255, QStringLiteral("ssh: connect to host h port 22: Connection refused\n"),
         V::Kind::inconclusive},
        {"timed out", 143, QString(), V::Kind::inconclusive},
        {"not started", -1, QStringLiteral("introuvable"), V::Kind::inconclusive},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KnownHosts::interpret(c.status, c.output).kind, c.expected) << c.name;

    const V v = KnownHosts::interpret(255, changed);
    EXPECT_EQ(v.warning.newFingerprint, QStringLiteral("SHA256:u5zFJvQ3GhXQ0OQYdGsUe7R1fOV2Vz1l0m+9o3oR3Xk"));
    EXPECT_EQ(v.warning.hostKeyName, QStringLiteral("[127.0.0.1]:2222"));
}

TEST(KnownHostsTest, OverriddenFiles)
{
    const QString home = QDir::homePath();
    struct Case {
        const char* name;
        QString extra;
        std::optional<QStringList> expected;
    } const cases[] = {
        {"none", QStringLiteral("-v -p 2"), std::nullopt},
        {"the last option counts", QStringLiteral("-o UserKnownHostsFile=/a -oUserKnownHostsFile=/b"),
         QStringList{"/b"}},
        {"several files, tilde, relative dropped",
         QStringLiteral("-o 'userknownhostsfile=~/.ssh/kh  rel /c'"), QStringList{home + "/.ssh/kh", "/c"}},
        {"only /dev/null asks ssh", QStringLiteral("-o UserKnownHostsFile=/dev/null"), std::nullopt},
        {"space instead of =", QStringLiteral("-o 'UserKnownHostsFile /d'"), QStringList{"/d"}},
        {"leading = skipped", QStringLiteral("-o=UserKnownHostsFile=/e"), QStringList{"/e"}},
        {"other option", QStringLiteral("-o GlobalKnownHostsFile=/f"), std::nullopt},
        {"dangling -o", QStringLiteral("-o"), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KnownHosts::overriddenFiles(c.extra), c.expected) << c.name;
}

TEST(KnownHostsTest, FilesOfSshG)
{
    const QString home = QDir::homePath();
    EXPECT_EQ(KnownHosts::parseKnownHostsFiles(QStringLiteral(
                  "user root\nglobalknownhostsfile /etc/ssh/ssh_known_hosts\n"
                  "UserKnownHostsFile ~/.ssh/known_hosts /x/known_hosts2\nuserknownhostsfile /ignored\n")),
              (QStringList{home + "/.ssh/known_hosts", "/x/known_hosts2"}));
    EXPECT_TRUE(KnownHosts::parseKnownHostsFiles(QStringLiteral("userknownhostsfile\n")).isEmpty());
    EXPECT_TRUE(KnownHosts::parseKnownHostsFiles(QStringLiteral("hostname x\n")).isEmpty());
}

TEST(KnownHostsTest, FilesKeepsTheExistingOnesOnce)
{
    const QString ssh = QDir::homePath() + QStringLiteral("/.ssh");
    QDir().mkpath(ssh);
    QFile(ssh + QStringLiteral("/kh1")).open(QIODevice::WriteOnly);
    Session s = sshSession(QStringLiteral("h"));
    s.ssh.extraArguments = QStringLiteral("-o 'UserKnownHostsFile=~/.ssh/kh1 ~/.ssh/missing ~/.ssh/kh1'");
    EXPECT_EQ(KnownHosts::files(s), QStringList{ssh + QStringLiteral("/kh1")});
}

TEST(KnownHostsTest, FoundLines)
{
    EXPECT_EQ(KnownHosts::parseFoundLines(QStringLiteral(
                  "# Host srv1 found: line 1 \nsrv1,srv2 ssh-ed25519 AAAA\n# Host srv1 found: line 3 CA\n"
                  "# Host srv1 found: line +7\n# Host srv1 found: line x\n  # Host srv1 found: line 9\n"
                  "# Host srv1 found: line 12\n")),
              (QList<int>{1, 7, 12}));

    using K = KnownHosts::FoundKey;
    EXPECT_EQ(KnownHosts::parseFindWithLines(QStringLiteral(
                  "# Host srv1 found: line 1 \nsrv1 ED25519 SHA256:aaa\n"
                  "# Host srv1 found: line 3 CA\nsrv1 ECDSA SHA256:ccc\n"
                  "# Host srv1 found: line 4\nSHA256:first-field\nsrv1 RSA SHA256:ddd SHA256:eee\n")),
              (QList<K>{{1, "ED25519", "SHA256:aaa"}, {4, "RSA", "SHA256:ddd"}}));
}

TEST(KnownHostsTest, LinesThatNameTheEntry)
{
    struct Case {
        QByteArray line;
        bool exact;
    } const cases[] = {
        {"srv1 ssh-ed25519 AAAA", true},
        {"SRV1\tssh-ed25519 AAAA", true},
        {"srv2,srv1 ssh-ed25519 AAAA", true},
        {",,srv1, ssh-ed25519 AAAA", true},
        {"|1|abc=|def= ssh-ed25519 AAAA", true},
        {"*.exemple.fr ssh-ed25519 AAAA", false},
        {"srv1.exemple.fr ssh-ed25519 AAAA", false},
        {"!srv1,* ssh-ed25519 AAAA", false},
        {"@cert-authority srv1 ssh-ed25519 AAAA", false},
        {"@revoked srv1 ssh-ed25519 AAAA", false},
        {"# srv1 ssh-ed25519 AAAA", false},
        {"", false},
        {"srv1", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KnownHosts::namesEntry(c.line, QStringLiteral("srv1")), c.exact) << c.line.constData();
}

TEST(KnownHostsTest, RewriteKeepsEveryOtherByte)
{
    // Line 3 is a hashed line, line 5 a Latin-1 comment that must come back byte for byte.
    const QByteArray content = "srv1,srv2 ssh-ed25519 AAAA one\n"
                               "srv1 ssh-ed25519 BBBB\r\n"
                               "|1|x=|y= ssh-ed25519 CCCC\n"
                               "*.exemple.fr ssh-ed25519 DDDD\n"
                               "# caf\xe9 \xff\n"
                               "SRV2,Srv1\tssh-rsa EEEE";
    const KnownHosts::Rewritten r = KnownHosts::rewrite(content, QStringLiteral("srv1"), {1, 2, 3, 4, 5, 6, 40});
    EXPECT_EQ(r.content, QByteArray("srv2 ssh-ed25519 AAAA one\n"
                                    "*.exemple.fr ssh-ed25519 DDDD\n"
                                    "# caf\xe9 \xff\n"
                                    "SRV2\tssh-rsa EEEE"));
    EXPECT_EQ(r.removed, 2);
    EXPECT_EQ(r.trimmed, 2);

    // Only candidate lines are touched, and a final line feed stays where it was.
    const KnownHosts::Rewritten only2 = KnownHosts::rewrite("srv1 a\nsrv1 b\n", QStringLiteral("srv1"), {2});
    EXPECT_EQ(only2.content, QByteArray("srv1 a\n"));
    EXPECT_EQ(only2.removed, 1);
    const KnownHosts::Rewritten none = KnownHosts::rewrite("srv1 a\nsrv1 b", QStringLiteral("srv1"), {});
    EXPECT_EQ(none.content, QByteArray("srv1 a\nsrv1 b"));
    EXPECT_EQ(none.removed + none.trimmed, 0);
}

TEST(KnownHostsTest, FactsFromTheWarningAndTheSession)
{
    Session s = sshSession(QStringLiteral(" Srv1 "), 2222);
    s.name = QStringLiteral("Prod");
    s.username = QStringLiteral("alice");
    s.ssh.jumpHost = QStringLiteral("u@Gw:2200,bastion");

    HostKeyWarning w;
    w.keyType = QStringLiteral("ED25519");
    w.newFingerprint = QStringLiteral("SHA256:new");

    struct Case {
        std::optional<QString> hostKeyName;
        std::optional<QString> entry;
    } const cases[] = {
        {std::nullopt, QStringLiteral("[srv1]:2222")},
        {QStringLiteral("[SRV1]:2222"), QStringLiteral("[srv1]:2222")},
        {QStringLiteral("[gw]:2200"), QStringLiteral("[gw]:2200")},
        {QStringLiteral("bastion"), QStringLiteral("bastion")},
        {QStringLiteral("srv1"), std::nullopt},
        {QStringLiteral("other"), std::nullopt},
    };
    for (const Case& c : cases) {
        w.hostKeyName = c.hostKeyName;
        const HostKeyChange change = HostKeyChange::make(w, s);
        EXPECT_EQ(change.entryName, c.entry) << c.hostKeyName.value_or(QStringLiteral("-")).toStdString();
        EXPECT_EQ(change.sessionName, QStringLiteral("Prod"));
        EXPECT_EQ(change.address, QStringLiteral("alice@Srv1:2222"));
        EXPECT_EQ(change.keyType, w.keyType);
        EXPECT_EQ(change.newFingerprint, w.newFingerprint);
        EXPECT_FALSE(change.oldFingerprint);
        EXPECT_TRUE(change.files.isEmpty() && change.refusedFiles.isEmpty() && !change.hasWildcardLines);
    }
    EXPECT_EQ(HostKeyChange::make({}, sshSession(QStringLiteral("h"))).address, QStringLiteral("h"));
}

TEST(KnownHostsTest, OnlyRegularFilesInsideTheFolderAreEditable)
{
    QTemporaryDir root;
    const QString ssh = root.path() + QStringLiteral("/ssh");
    const QString outside = root.path() + QStringLiteral("/outside");
    QDir().mkpath(ssh + QStringLiteral("/sub"));
    QDir().mkpath(outside);
    auto touch = [](const QString& p) { QFile f(p); f.open(QIODevice::WriteOnly); };
    touch(ssh + QStringLiteral("/known_hosts"));
    touch(ssh + QStringLiteral("/sub/kh"));
    touch(outside + QStringLiteral("/kh"));
    QFile::link(ssh + QStringLiteral("/sub/kh"), ssh + QStringLiteral("/inside-link"));
    QFile::link(outside + QStringLiteral("/kh"), ssh + QStringLiteral("/outside-link"));
    QFile::link(ssh + QStringLiteral("/known_hosts"), outside + QStringLiteral("/back-in"));

    const QStringList files{ssh + "/known_hosts", ssh + "/sub/kh", ssh + "/inside-link", ssh + "/outside-link",
                            outside + "/kh", outside + "/back-in", ssh + "/sub", ssh + "/missing",
                            ssh + "/../outside/kh", "/etc/ssh/ssh_known_hosts", ssh};
    const KnownHosts::Split split = KnownHosts::classify(files, ssh);
    EXPECT_EQ(split.editable, (QStringList{ssh + "/known_hosts", ssh + "/sub/kh", ssh + "/inside-link",
                                           outside + "/back-in"}));
    EXPECT_EQ(split.refused, (QStringList{ssh + "/outside-link", outside + "/kh", ssh + "/sub", ssh + "/missing",
                                          ssh + "/../outside/kh", "/etc/ssh/ssh_known_hosts", ssh}));
    // Under /etc/ nothing is edited, whatever the folder given.
    EXPECT_FALSE(KnownHosts::isEditable(QStringLiteral("/etc/hostname"), QStringLiteral("/etc")));
}

TEST(KnownHostsTest, RunLimitedEndsAProgramPastItsLimit)
{
    const SSHKeyStore::RunResult slept = KnownHosts::runLimited(QStringLiteral("/bin/sleep"), {QStringLiteral("30")}, 0.3);
    EXPECT_NE(slept.status, 0);
    EXPECT_EQ(KnownHosts::interpret(slept.status, slept.output).kind, KnownHosts::Verification::Kind::inconclusive);

    const SSHKeyStore::RunResult missing = KnownHosts::runLimited(QStringLiteral("/nonexistent/ssh"), {}, 1);
    EXPECT_EQ(missing.status, -1);
    EXPECT_FALSE(missing.output.isEmpty());
}

// The check must not be able to ask the user anything: no controlling terminal (its own
// session) and no askpass program, also for the hop that -J starts without our options.
TEST(KnownHostsTest, RunLimitedGivesNoTerminalAndNoAskpass)
{
    qputenv("SSH_ASKPASS_REQUIRE", "force");
    const SSHKeyStore::RunResult run = KnownHosts::runLimited(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QStringLiteral("echo $$ $(cut -d' ' -f6,7 /proc/$$/stat) $SSH_ASKPASS_REQUIRE; "
                                              "echo err >&2; exit 3")},
        10);
    qunsetenv("SSH_ASKPASS_REQUIRE");
    EXPECT_EQ(run.status, 3);
    const QStringList words = run.output.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    ASSERT_EQ(words.size(), 5) << run.output.toStdString();
    EXPECT_EQ(words.at(1), words.at(0)) << "session leader";
    EXPECT_EQ(words.at(2), QStringLiteral("0")) << "controlling terminal";
    EXPECT_EQ(words.at(3), QStringLiteral("never"));
    EXPECT_EQ(words.at(4), QStringLiteral("err"));
}

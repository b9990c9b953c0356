/*
 * Checks how sessions are stripped of the settings that act by themselves, and how those settings
 * are named to the user. quiet() and loaded() build the two extremes, a session with nothing to
 * report and one with every such setting, and the tests vary them by a field or two. neutralized()
 * clears, riskyOptions() names in a fixed order, restricted() clears but keeps what a matching
 * local copy already has, and riskSummary() counts the names over several sessions. Where network
 * paths matter, a MountTable::Override must be in place before these calls, since it declares
 * which folder is a network share.
 */
#include "model/MountTable.h"
#include "model/SessionSafety.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <unistd.h>

using namespace kol;

namespace {

// These are the exact texts that riskyOptions() returns, so a change of wording there has to be
// made here too. The summary test at the end spells its texts out again.
const QString commandOnServer = QStringLiteral("commande lancée sur le serveur à la connexion");
// The same field, ssh.remoteCommand, gets this label in a shell session and the one above in ssh
// and mosh, because the command runs in a different place.
const QString commandHere = QStringLiteral("commande exécutée sur cet ordinateur");
const QString sshOptions = QStringLiteral("options ssh avancées");
const QString agent = QStringLiteral("transfert de l'agent SSH");
const QString x11 = QStringLiteral("X11");
// This one concerns the key path field, the next one files named inside the extra ssh arguments; a
// session can earn both.
const QString networkKey = QStringLiteral("clé privée lue sur un partage réseau");
const QString networkFile = QStringLiteral("fichier ssh lu sur un partage réseau");
const QString drives = QStringLiteral("partage des disques de cet ordinateur (RDP)");
const QString printers = QStringLiteral("partage des imprimantes de cet ordinateur (RDP)");
const QString smartCards = QStringLiteral("partage des cartes à puce (RDP)");
const QString gateway = QStringLiteral("passerelle RDP");
const QString startProgram = QStringLiteral("programme lancé à l'ouverture (RDP)");
const QString legacy = QStringLiteral("chiffrement RDP classique");
const QString macro = QStringLiteral("macro rejouée à l'ouverture de la session");

// A session without any risky setting (sessions forward the agent by default).
Session quiet(SessionType type, const QString& host = QStringLiteral("srv01"))
{
    Session s;
    s.type = type;
    s.port = defaultPort(type);
    s.host = host;
    // Written out so that the expected labels do not depend on whatever default Session has.
    s.ssh.agentForwarding = false;
    return s;
}

// Every risky setting at once.
Session loaded(SessionType type)
{
    // The type changes neither the values set nor their number; it only changes which of them are
    // named or cleared, and that is what the tests compare.
    Session s = quiet(type);
    s.ssh.remoteCommand = "uptime";
    // Earns two labels: one for having extra arguments at all, one for the identity file under
    // /net.
    s.ssh.extraArguments = "-i /net/srv/id -o ProxyJump=j1";
    s.ssh.agentForwarding = true;
    s.ssh.x11Forwarding = true;
    // Counts as a network path although the mount table of the tests lists only "/" and the share,
    // so the path itself is enough here.
    s.ssh.privateKeyPath = "/Network/Servers/k/id";
    s.startupMacroID = QUuid::createUuid();
    s.rdp.redirectDrives = true;
    s.rdp.sharedFolders = {"~/Public"};
    s.rdp.redirectPrinters = true;
    s.rdp.redirectSmartCards = true;
    s.rdp.gateway = "gw.example.com:443";
    s.rdp.gatewaySeparateCredentials = true;
    s.rdp.gatewayUser = "gwuser";
    s.rdp.gatewayDomain = "CORP";
    s.rdp.startProgram = "calc.exe";
    s.rdp.startDirectory = "C:\\";
    s.rdp.allowLegacySecurity = true;
    // Kept as received.
    s.ssh.jumpHost = "bastion";
    // Like the other values kept, this differs from its default, so code that reset the options in
    // place of clearing chosen fields would be caught by the comparison of whole sessions.
    s.ssh.compression = true;
    s.ssh.keepAliveSeconds = 15;
    s.rdp.redirectClipboard = false;
    s.rdp.gatewayMode = RDPGatewayMode::exceptLocal;
    s.notes = "notes";
    s.username = "ops";
    return s;
}

// Gives each test a fresh folder with "share" inside and "id-link" beside it, pointing into the
// share. The file share/id itself is never created, so the link has to be judged by where it
// leads, not by opening it.
class Neutralising : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Links in the temporary path are resolved first. Otherwise a temporary folder that is
        // itself behind a link would give mount points that do not match the resolved paths.
        root = SessionSafety::followingLinks(dir.path());
        ASSERT_TRUE(QDir(root).mkpath("share"));
        ASSERT_EQ(::symlink(QFile::encodeName(root + "/share/id").constData(),
                            QFile::encodeName(root + "/id-link").constData()),
                  0);
    }
    // Each test declares the folder's "share" a network mount; /Volumes/Share is no local
    // volume either, as on a Mac.
    QTemporaryDir dir;
    QString root;
};

TEST_F(Neutralising, ClearsEverySettingThatActsByItself)
{
    // "/" is declared a local disk and the share a network one. The longer mount point has to win
    // for paths below it.
    MountTable::Override mounts({{"/", "ext4"}, {root + "/share", "nfs4"}});
    for (SessionType type : {SessionType::ssh, SessionType::mosh, SessionType::shell, SessionType::sftp,
                             SessionType::telnet, SessionType::rdp}) {
        const Session in = loaded(type);
        const Session out = SessionSafety::neutralized(in);

        // The expected session starts as a copy of the input and loses the listed fields one by
        // one, so the comparison also fails if anything else changes. The remote command goes only
        // for ssh, mosh and shell; sftp, telnet and rdp keep "uptime".
        Session expected = in;
        if (type == SessionType::ssh || type == SessionType::mosh || type == SessionType::shell)
            expected.ssh.remoteCommand.clear();
        expected.ssh.extraArguments.clear();
        expected.ssh.agentForwarding = false;
        expected.ssh.x11Forwarding = false;
        expected.ssh.privateKeyPath.clear();
        expected.startupMacroID.reset();
        expected.rdp.redirectDrives = false;
        expected.rdp.sharedFolders.clear();
        expected.rdp.redirectPrinters = false;
        expected.rdp.redirectSmartCards = false;
        expected.rdp.gateway.clear();
        // The account details go together with the gateway they were meant for.
        expected.rdp.gatewaySeparateCredentials = false;
        expected.rdp.gatewayUser.clear();
        expected.rdp.gatewayDomain.clear();
        expected.rdp.startProgram.clear();
        expected.rdp.startDirectory.clear();
        expected.rdp.allowLegacySecurity = false;
        EXPECT_EQ(out, expected) << toString(type).toStdString();
        // Clearing and naming must agree: nothing that riskyOptions() would still name may be
        // left.
        EXPECT_EQ(SessionSafety::riskyOptions(out), QStringList{}) << toString(type).toStdString();
    }

    // A key on this machine stays; one reached through a link into the share goes.
    Session local = quiet(SessionType::ssh);
    local.ssh.privateKeyPath = "~/.ssh/id_ed25519";
    // The path comes back as written, with its "~", even though it has to be resolved for the
    // check.
    EXPECT_EQ(SessionSafety::neutralized(local).ssh.privateKeyPath, "~/.ssh/id_ed25519");
    local.ssh.privateKeyPath = root + "/id-link";
    EXPECT_EQ(SessionSafety::neutralized(local).ssh.privateKeyPath, "");
}

TEST_F(Neutralising, NamesTheRiskySettingsInOrder)
{
    MountTable::Override mounts({{"/", "ext4"}, {root + "/share", "nfs4"}});
    struct Case {
        const char* what;
        Session session;
        QStringList labels;
    };
    Session shellCommand = quiet(SessionType::shell);
    // Blanks around a command do not hide it, while the rows with only blanks below give no label.
    shellCommand.ssh.remoteCommand = " ls ";
    Session rdpWithCommand = quiet(SessionType::rdp);
    rdpWithCommand.ssh.remoteCommand = "uptime";
    Session telnetAgent = quiet(SessionType::telnet);
    // Agent and X11 forwarding are named for the ssh, mosh and sftp rows, not for telnet, rdp or
    // shell.
    telnetAgent.ssh.agentForwarding = true;
    telnetAgent.ssh.x11Forwarding = true;
    Session blankOptions = quiet(SessionType::ssh);
    blankOptions.ssh.extraArguments = " \t ";
    Session shareFiles = quiet(SessionType::ssh);
    // Three ways to name a file: -i, -F and a quoted -o option with a space in place of "=". All
    // three lie on shares, yet the label appears once.
    shareFiles.ssh.extraArguments = "-i /Volumes/Share/id -F /Volumes/Share/config -o 'UserKnownHostsFile " + root + "/share/kh'";
    Session linkedKey = quiet(SessionType::sftp);
    linkedKey.ssh.privateKeyPath = root + "/id-link";
    Session localFiles = quiet(SessionType::ssh);
    // Local files still earn the label for extra arguments, only not the one for network files.
    localFiles.ssh.extraArguments = "-i ~/.ssh/id -o ControlPath=/run/x";
    Session blankRdp = quiet(SessionType::rdp);
    blankRdp.rdp.gateway = "  ";
    blankRdp.rdp.startProgram = "\t";
    Session s3Macro = quiet(SessionType::s3);
    s3Macro.startupMacroID = QUuid::createUuid();

    // The labels follow one order whatever the type, and list equality checks it: ssh settings
    // first, then the rdp ones, the macro last. Comparing the loaded rows shows what the type
    // filters out.
    const Case cases[] = {
        {"ssh", loaded(SessionType::ssh), {commandOnServer, sshOptions, agent, x11, networkKey, networkFile, macro}},
        {"mosh", loaded(SessionType::mosh), {commandOnServer, sshOptions, agent, x11, networkKey, networkFile, macro}},
        {"sftp", loaded(SessionType::sftp), {sshOptions, agent, x11, networkKey, networkFile, macro}},
        {"shell", loaded(SessionType::shell), {commandHere, sshOptions, networkKey, networkFile, macro}},
        {"rdp", loaded(SessionType::rdp),
         {sshOptions, networkKey, networkFile, drives, printers, smartCards, gateway, startProgram, legacy, macro}},
        {"shell command", shellCommand, {commandHere}},
        {"rdp keeps its ssh command quiet", rdpWithCommand, {}},
        {"telnet forwarding", telnetAgent, {}},
        {"blank options", blankOptions, {}},
        {"files on shares, once", shareFiles, {sshOptions, networkFile}},
        {"key through a link", linkedKey, {networkKey}},
        {"local files", localFiles, {sshOptions}},
        {"blank rdp texts", blankRdp, {}},
        {"macro", s3Macro, {macro}},
        {"quiet", quiet(SessionType::ssh), {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SessionSafety::riskyOptions(c.session), c.labels) << c.what;

    // Blank options are cleared all the same.
    EXPECT_EQ(SessionSafety::neutralized(blankOptions).ssh.extraArguments, "");
    // Telnet gives no label for the agent, but the flag is cleared anyway; naming depends on the
    // type, this clearing does not.
    EXPECT_EQ(SessionSafety::neutralized(telnetAgent).ssh.agentForwarding, false);
}

TEST_F(Neutralising, KeyBehindAChainOfLinks)
{
    MountTable::Override mounts({{"/", "ext4"}, {root + "/share", "nfs4"}});
    // c1 -> c2 -> … -> c40 -> share/id: forty links are followed and the key is found on the share.
    // One more link (c0) and the walk stops at c40, as the kernel would refuse to open the path.
    const auto link = [this](const QString& name, const QString& target) {
        // A relative target is resolved from the folder that holds the link, so "c2" means the c2
        // next to c1.
        return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(root + "/" + name).constData());
    };
    // Makes 41 links, c0 to c40, the last one pointing into the share. Starting at c1 passes 40 of
    // them, starting at c0 all 41.
    for (int i = 0; i <= 40; ++i)
        ASSERT_EQ(link(QStringLiteral("c%1").arg(i), i == 40 ? QStringLiteral("share/id") : QStringLiteral("c%1").arg(i + 1)), 0);

    Session forty = quiet(SessionType::ssh);
    forty.ssh.privateKeyPath = root + "/c1";
    EXPECT_EQ(SessionSafety::riskyOptions(forty), QStringList{networkKey});
    EXPECT_EQ(SessionSafety::neutralized(forty).ssh.privateKeyPath, "");

    Session fortyOne = forty;
    fortyOne.ssh.privateKeyPath = root + "/c0";
    // The walk ends at c40, which lies in the local folder and not on the share, so there is no
    // label and the path is kept.
    EXPECT_EQ(SessionSafety::riskyOptions(fortyOne), QStringList{});
    EXPECT_EQ(SessionSafety::neutralized(fortyOne).ssh.privateKeyPath, root + "/c0");
}

TEST_F(Neutralising, RestrictedKeepsTheLocalCopysSettings)
{
    MountTable::Override mounts({{"/", "ext4"}, {root + "/share", "nfs4"}});
    Session local = loaded(SessionType::ssh);
    // Differs from the incoming host only in blanks and capitals and must still match; if it did
    // not, the result would be a plain neutralised session and the checks below would fail.
    local.host = "  SRV01\t";
    local.ssh.extraArguments = "-C";
    local.ssh.remoteCommand = "htop";
    local.ssh.privateKeyPath = root + "/share/id";
    local.rdp.gateway = "local-gw";

    Session incoming = loaded(SessionType::ssh);
    incoming.host = "srv01";
    incoming.ssh.extraArguments = "-o ProxyCommand=evil";
    // The incoming session asks for less than the local one here, which proves that the local
    // value is copied and not merely used as an upper limit.
    incoming.ssh.agentForwarding = false;
    incoming.ssh.privateKeyPath = root + "/share/id";
    incoming.startupMacroID = QUuid::createUuid();

    // Type, host and port agree, so the settings that would have been cleared are taken from the
    // local copy, while the rest stays incoming.
    const Session r = SessionSafety::restricted(incoming, local);
    EXPECT_EQ(r.ssh.remoteCommand, "htop");
    EXPECT_EQ(r.ssh.extraArguments, "-C");
    EXPECT_TRUE(r.ssh.agentForwarding); // the local value wins, in both directions
    EXPECT_TRUE(r.ssh.x11Forwarding);
    EXPECT_EQ(r.startupMacroID, local.startupMacroID);
    EXPECT_EQ(r.ssh.privateKeyPath, root + "/share/id"); // the same file on the share: kept
    EXPECT_EQ(r.rdp.gateway, "local-gw");
    EXPECT_EQ(r.rdp.sharedFolders, local.rdp.sharedFolders);
    EXPECT_EQ(r.rdp.startDirectory, local.rdp.startDirectory);
    EXPECT_EQ(r.host, "srv01"); // everything else comes from the incoming session
    EXPECT_EQ(r.id, incoming.id);

    // A different key on the share is dropped; a local key path comes from the incoming session.
    Session otherKey = incoming;
    // The key path is judged by itself: on a network share it survives only if the local copy has
    // the same one.
    otherKey.ssh.privateKeyPath = "/net/srv/other";
    EXPECT_EQ(SessionSafety::restricted(otherKey, local).ssh.privateKeyPath, "");
    Session localKey = incoming;
    localKey.ssh.privateKeyPath = "~/.ssh/mine";
    EXPECT_EQ(SessionSafety::restricted(localKey, local).ssh.privateKeyPath, "~/.ssh/mine");

    // Another port, another type, or no local copy: plainly neutralised.
    Session otherPort = local;
    otherPort.port = 2222;
    Session otherType = local;
    otherType.type = SessionType::sftp;
    // Each of the three differs from a usable local copy in one way, and the result must equal
    // neutralized() in every field.
    for (const std::optional<Session>& keeping : {std::optional<Session>(otherPort), std::optional<Session>(otherType),
                                                  std::optional<Session>()})
        EXPECT_EQ(SessionSafety::restricted(incoming, keeping), SessionSafety::neutralized(incoming));
}

TEST_F(Neutralising, ShellSessionsNeverKeepAMacro)
{
    // A shell has no server, so both hosts are empty; that still counts as a match, since the
    // local command is kept at the end.
    Session local = quiet(SessionType::shell, "");
    local.startupMacroID = QUuid::createUuid();
    local.ssh.remoteCommand = "make";
    // The macro is the same on both sides and is dropped all the same, whereas the command returns
    // to the local "make".
    Session incoming = local;
    incoming.ssh.remoteCommand = "rm -rf ~";
    const Session r = SessionSafety::restricted(incoming, local);
    EXPECT_EQ(r.startupMacroID, std::nullopt);
    EXPECT_EQ(r.ssh.remoteCommand, "make");
}

TEST(SessionSafety, RiskSummary)
{
    // No fixture is needed here, because none of these sessions names a file.
    Session a;
    a.type = SessionType::ssh;
    a.ssh.agentForwarding = true;
    a.ssh.x11Forwarding = true;
    Session b = a;
    b.ssh.x11Forwarding = false;
    Session plain = b;
    plain.ssh.agentForwarding = false;
    // The order follows the label's text, not the count: the capital X of X11 sorts before the
    // small t, although the agent label occurs twice. The session without any label adds nothing.
    EXPECT_EQ(SessionSafety::riskSummary({a, b, plain}), QStringLiteral("1 × X11, 2 × transfert de l'agent SSH"));
    EXPECT_EQ(SessionSafety::riskSummary({}), QString());
    // Sessions with nothing to name give the same empty text as an empty list.
    EXPECT_EQ(SessionSafety::riskSummary({plain, plain}), QString());

    Session rdp;
    rdp.type = SessionType::rdp;
    rdp.rdp.redirectPrinters = true;
    rdp.rdp.redirectSmartCards = true;
    rdp.startupMacroID = QUuid::createUuid();
    // The same session given twice counts twice, as counting goes by list entry. The agent appears
    // once, from a alone.
    EXPECT_EQ(SessionSafety::riskSummary({rdp, a, rdp}),
              QStringLiteral("1 × X11, 2 × macro rejouée à l'ouverture de la session, 2 × partage des cartes à puce (RDP), "
                             "2 × partage des imprimantes de cet ordinateur (RDP), 1 × transfert de l'agent SSH"));
}

} // namespace

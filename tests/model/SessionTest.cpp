// Coding rules of the session object and the texts derived from a session.
#include "model/Json.h"
#include "model/Session.h"

#include <gtest/gtest.h>

using kol::Session;
using kol::SessionType;
using nlohmann::json;

namespace {

Session decode(const char* text) { return Session::fromJson(json::parse(text)); }

std::set<std::string> keysOf(const json& object)
{
    std::set<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it)
        keys.insert(it.key());
    return keys;
}

// A session with every field away from its default.
Session fullSession()
{
    Session s;
    s.id = QUuid::fromString(QStringLiteral("1B4E28BA-2FA1-11D2-883F-0016D3CCA427"));
    s.name = QStringLiteral("Prod « web » 1");
    s.type = SessionType::rdp;
    s.folder = QStringLiteral("Clients/ACME");
    s.host = QStringLiteral("srv.example.org");
    s.port = 9'007'199'254'740'993;  // above 2^53: a double would round it
    s.username = QStringLiteral("administrateur");
    s.ssh.agentForwarding = false;
    s.ssh.x11Forwarding = true;
    s.ssh.compression = true;
    s.ssh.privateKeyPath = QStringLiteral("~/.ssh/id_ed25519");
    s.ssh.jumpHost = QStringLiteral("bastion,relais");
    s.ssh.remoteCommand = QStringLiteral("htop");
    s.ssh.keepAliveSeconds = 0;
    s.ssh.extraArguments = QStringLiteral("-o LogLevel=ERROR");
    s.rdp.commandAsControl = false;
    s.rdp.useNLA = false;
    s.rdp.keyboardLayout = 0x40C;
    s.rdp.domain = QStringLiteral("CORP");
    s.rdp.gateway = QStringLiteral("gw:8443");
    s.rdp.resolution.rawValue = QStringLiteral("1920x1080");
    s.rdp.fullScreen = true;
    s.rdp.multiMonitor = true;
    s.rdp.redirectClipboard = false;
    s.rdp.redirectDrives = true;
    s.rdp.redirectPrinters = true;
    s.rdp.audio = kol::RDPAudio::remote;
    s.rdp.adminConsole = true;
    s.rdp.autoReconnect = false;
    s.rdp.allowLegacySecurity = true;
    s.rdp.restrictedAdmin = true;
    s.rdp.entraID = true;
    s.rdp.redirectSmartCards = true;
    s.rdp.gatewayMode = kol::RDPGatewayMode::exceptLocal;
    s.rdp.gatewaySeparateCredentials = true;
    s.rdp.gatewayUser = QStringLiteral("gwuser");
    s.rdp.gatewayDomain = QStringLiteral("GW");
    s.rdp.startProgram = QStringLiteral("notepad.exe");
    s.rdp.startDirectory = QStringLiteral("C:\\");
    s.rdp.loadBalanceInfo = QStringLiteral("tsv://MS Terminal Services Plugin.1.Pool");
    s.rdp.hyperVMachineID = QStringLiteral("0F0E0D0C-0B0A-0908-0706-050403020100");
    s.rdp.sharedFolders = {QStringLiteral("~/Partage"), QStringLiteral("/srv/données")};
    s.rdp.retina = true;
    s.rdp.smoothGraphics = false;
    s.rdp.antiIdle = true;
    s.terminal.fontName = QStringLiteral("DejaVu Sans Mono");
    s.terminal.fontSize = 13.5;
    s.terminal.theme = kol::TerminalTheme::classic;
    s.notes = QStringLiteral("ligne 1\nligne 2 ✓");
    s.lastUsed = QDateTime(QDate(2024, 2, 29), QTime(23, 59, 58), Qt::UTC);
    s.credentialID = QUuid::fromString(QStringLiteral("00000000-0000-4000-8000-00000000ABCD"));
    s.ftpSecure = true;
    s.s3.region = QStringLiteral("eu-west-3");
    s.s3.secure = false;
    s.s3.addressing = kol::S3Addressing::virtualHosted;
    s.s3.bucket = QStringLiteral("photos/2024");
    s.startupMacroID = QUuid::fromString(QStringLiteral("FFFFFFFF-0000-4000-8000-000000000001"));
    s.startupMacroDelay = 7.25;
    s.icon = QStringLiteral("server.rack");
    s.iconTint = kol::SessionTint::purple;
    return s;
}

} // namespace

TEST(SessionJson, EmptyObjectGivesDefaultsAndFourteenKeys)
{
    const Session s = decode("{}");
    EXPECT_FALSE(s.id.isNull());
    EXPECT_EQ(s.type, SessionType::ssh);
    EXPECT_EQ(s.port, 22);
    EXPECT_TRUE(s.name.isEmpty() && s.folder.isEmpty() && s.host.isEmpty() && s.username.isEmpty()
                && s.notes.isEmpty());
    EXPECT_EQ(s.ssh, kol::SSHOptions{});
    EXPECT_EQ(s.rdp, kol::RDPOptions{});
    EXPECT_EQ(s.terminal, kol::TerminalOptions{});
    EXPECT_EQ(s.s3, kol::S3Options{});
    EXPECT_EQ(s.startupMacroDelay, 2.0);
    EXPECT_FALSE(s.ftpSecure);
    EXPECT_FALSE(s.icon || s.iconTint || s.lastUsed || s.credentialID || s.startupMacroID);

    const json out = s.toJson();
    EXPECT_EQ(keysOf(out), (std::set<std::string>{"id", "name", "type", "folder", "host", "port", "username",
                                                   "ssh", "rdp", "terminal", "notes", "ftpSecure", "s3",
                                                   "startupMacroDelay"}));
    EXPECT_TRUE(out["port"].is_number_integer());
    EXPECT_EQ(out["id"].get<std::string>(), kol::json::uuidText(s.id).toStdString());
}

TEST(SessionJson, FullRecordSurvivesARoundTripThroughText)
{
    const Session written = fullSession();
    const json out = written.toJson();
    EXPECT_EQ(out["id"], "1B4E28BA-2FA1-11D2-883F-0016D3CCA427");
    EXPECT_EQ(out["lastUsed"], "2024-02-29T23:59:58Z");
    EXPECT_EQ(out["port"].get<qint64>(), 9'007'199'254'740'993);
    EXPECT_EQ(out["terminal"]["theme"], "moba");
    EXPECT_EQ(out["iconTint"], "purple");

    const Session read = Session::fromJson(json::parse(out.dump(2)));
    EXPECT_EQ(read, written);
}

TEST(SessionJson, DifferencesInOneFieldAreNotEqual)
{
    Session a = fullSession();
    Session b = a;
    EXPECT_EQ(a, b);
    b.lastUsed = b.lastUsed->addSecs(1);
    EXPECT_NE(a, b);
    b = a;
    b.lastUsed.reset();
    EXPECT_NE(a, b);
}

#include "import/RDPFileImporter.h"

#include "model/QtPrinters.h"

#include <QStringEncoder>
#include <gtest/gtest.h>

using namespace kol;
using namespace kol::RDPFileImporter;

namespace {

struct Parsed {
    std::optional<Session> session;
    QStringList warnings;
};

Parsed parseText(const QString& text, const QString& name = QStringLiteral("srv"))
{
    Parsed out;
    out.session = parse(text.toUtf8(), name, QStringLiteral("Import RDP"), out.warnings);
    return out;
}

TEST(RDPFileParse, AddressSplitTable)
{
    struct Case {
        QString address;
        AddressSplit expected;
    };
    const Case cases[] = {
        {"srv:3390", {"srv", 3390, std::nullopt}},
        {"srv", {"srv", std::nullopt, std::nullopt}},
        {"  srv:3390\t", {"srv", 3390, std::nullopt}},
        {"[fe80::1]:3390", {"fe80::1", 3390, std::nullopt}},
        {"[fe80::1]", {"fe80::1", std::nullopt, std::nullopt}},
        {"[fe80::1]:x", {"fe80::1", std::nullopt, QStringLiteral("x")}},
        {"fe80::1", {"fe80::1", std::nullopt, std::nullopt}},
        {"srv:abc", {"srv", std::nullopt, QStringLiteral("abc")}},
        {"srv:", {"srv", std::nullopt, QString()}},
        {"srv:0", {"srv", std::nullopt, QStringLiteral("0")}},
        {"srv:65536", {"srv", std::nullopt, QStringLiteral("65536")}},
        {"srv:065535", {"srv", std::nullopt, QStringLiteral("065535")}},
        {"srv:+22", {"srv", std::nullopt, QStringLiteral("+22")}},
        {":3389", {"", 3389, std::nullopt}},
        {":abc", {":abc", std::nullopt, std::nullopt}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(splitAddressChecked(c.address), c.expected) << c.address.toStdString();
}

TEST(RDPFileParse, PortFromAddressThenServerPortThenDefault)
{
    struct Case {
        QString text;
        qint64 port;
    };
    const Case cases[] = {
        {"full address:s:srv:3390\nserver port:i:3391", 3390},
        {"full address:s:srv\nserver port:i:3391", 3391},
        {"full address:s:srv\nserver port:i:70000", 3389},
        {"full address:s:srv\nserver port:i:0", 3389},
        {"full address:s:srv", 3389},
    };
    for (const Case& c : cases) {
        const Parsed p = parseText(c.text);
        ASSERT_TRUE(p.session) << c.text.toStdString();
        EXPECT_EQ(p.session->host, "srv");
        EXPECT_EQ(p.session->port, c.port) << c.text.toStdString();
    }
}

TEST(RDPFileParse, NoHostGivesNoSession)
{
    for (const char* text : {"", "full address:s:", "full address:s::3389", "username:s:bob", "full address:S:srv"})
        EXPECT_FALSE(parseText(QString::fromLatin1(text)).session) << text;
}

TEST(RDPFileParse, InvalidPortWarningQuotesTheCleanedShortenedText)
{
    Parsed p = parseText(QStringLiteral("full address:s:srv:abc\nserver port:i:3392"), QStringLiteral("Bureau"));
    ASSERT_TRUE(p.session);
    EXPECT_EQ(p.session->port, 3392);
    EXPECT_EQ(p.warnings, QStringList{QStringLiteral("Bureau : port « abc » invalide dans l'adresse, le port 3392 est utilisé.")});

    p = parseText(QStringLiteral("full address:s:srv:"));
    EXPECT_EQ(p.warnings, QStringList{QStringLiteral("srv : port «  » invalide dans l'adresse, le port 3389 est utilisé.")});

    // Control characters vanish, then 40 characters are kept; "%1" in a name is not expanded twice.
    const QString longPort = QStringLiteral("\u200Be\u0301") + QString(50, QLatin1Char('9'));
    p = parseText(QStringLiteral("full address:s:srv:") + longPort, QStringLiteral("a%2b"));
    ASSERT_EQ(p.warnings.size(), 1);
    EXPECT_EQ(p.warnings[0], QStringLiteral("a%2b : port « e\u0301") + QString(39, QLatin1Char('9'))
                                 + QStringLiteral("… » invalide dans l'adresse, le port 3389 est utilisé."));
}

TEST(RDPFileParse, SettingsLinesNeedThreePartsAndALowerCaseType)
{
    const auto table = settings(QStringLiteral("Full Address:s:a:b\nX:S:upper\ntwo:parts\n k :i: 5 \nK:i:6\n:b:empty"));
    EXPECT_EQ(table.value("full address"), "a:b");
    EXPECT_FALSE(table.contains("x"));
    EXPECT_FALSE(table.contains("two"));
    EXPECT_EQ(table.value("k"), "6");  // the later line wins
    EXPECT_EQ(table.value(""), "empty");
}

TEST(RDPFileParse, UserAndDomain)
{
    struct Case {
        QString lines;
        QString user;
        QString domain;
    };
    const Case cases[] = {
        {"username:s:CORP\\alice", "alice", "CORP"},
        {"username:s:CORP\\alice\ndomain:s:OTHER", "alice", "OTHER"},
        {"username:s:alice\ndomain:s:D", "alice", "D"},
        {"username:s:A\\B\\c", "B\\c", "A"},
    };
    for (const Case& c : cases) {
        const Parsed p = parseText(QStringLiteral("full address:s:h\n") + c.lines);
        ASSERT_TRUE(p.session);
        EXPECT_EQ(p.session->username, c.user) << c.lines.toStdString();
        EXPECT_EQ(p.session->rdp.domain, c.domain) << c.lines.toStdString();
    }
}

TEST(RDPFileParse, ResolutionRule)
{
    struct Case {
        QString lines;
        QString resolution;
    };
    const Case cases[] = {
        {"desktopwidth:i:1920\ndesktopheight:i:1080", "1920x1080"},
        {"desktopwidth:i:1920\ndesktopheight:i:1080\ndynamic resolution:i:1", "fitWindow"},
        {"desktopwidth:i:1920\ndesktopheight:i:1080\nsmart sizing:i:1", "fitWindow"},
        {"desktopwidth:i:1920\ndesktopheight:i:1080\nsmart sizing:i:1\ndynamic resolution:i:0", "1920x1080"},
        {"desktopwidth:i:1000\ndesktopheight:i:700", "fitWindow"},
        {"desktopwidth:i:1920", "fitWindow"},
    };
    for (const Case& c : cases) {
        const Parsed p = parseText(QStringLiteral("full address:s:h\n") + c.lines);
        ASSERT_TRUE(p.session);
        EXPECT_EQ(p.session->rdp.resolution.rawValue, c.resolution) << c.lines.toStdString();
    }
}

TEST(RDPFileParse, FlagsAndSwitches)
{
    Parsed p = parseText(QStringLiteral(
        "full address:s:h\nredirectclipboard:i:0\nscreen mode id:i:2\nuse multimon:i:1\n"
        "drivestoredirect:s:*\nredirectprinters:i:1\nredirectsmartcards:i:1\naudiomode:i:1\n"
        "administrative session:i:1\nenablecredsspsupport:i:0\nautoreconnection enabled:i:0\n"
        "enablerdsaadauth:i:1\nalternate shell:s:calc.exe\nshell working directory:s:C:\\\\w\n"
        "loadbalanceinfo:s:tsv://x\npcb:s:VM-1"));
    ASSERT_TRUE(p.session);
    const RDPOptions& r = p.session->rdp;
    EXPECT_FALSE(r.redirectClipboard);
    EXPECT_TRUE(r.fullScreen);
    EXPECT_TRUE(r.multiMonitor);
    EXPECT_TRUE(r.redirectDrives);
    EXPECT_TRUE(r.redirectPrinters);
    EXPECT_TRUE(r.redirectSmartCards);
    EXPECT_EQ(r.audio, RDPAudio::remote);
    EXPECT_TRUE(r.adminConsole);
    EXPECT_FALSE(r.useNLA);
    EXPECT_FALSE(r.autoReconnect);
    EXPECT_TRUE(r.entraID);
    EXPECT_EQ(r.startProgram, "calc.exe");
    EXPECT_EQ(r.startDirectory, "C:\\\\w");
    EXPECT_EQ(r.loadBalanceInfo, "tsv://x");
    EXPECT_EQ(r.hyperVMachineID, "VM-1");
    EXPECT_TRUE(p.warnings.isEmpty());

    // Values that are not numbers leave the defaults.
    p = parseText(QStringLiteral("full address:s:h\nredirectclipboard:s:yes\nenablecredsspsupport:s:no\n"
                                 "audiomode:i:2\nshell working directory:s:C:\\w"));
    ASSERT_TRUE(p.session);
    EXPECT_TRUE(p.session->rdp.redirectClipboard);
    EXPECT_TRUE(p.session->rdp.useNLA);
    EXPECT_EQ(p.session->rdp.audio, RDPAudio::none);
    EXPECT_TRUE(p.session->rdp.startDirectory.isEmpty());  // no start program
    EXPECT_EQ(p.session->rdp, [] {
        RDPOptions o;
        o.audio = RDPAudio::none;
        return o;
    }());
}

TEST(RDPFileParse, GatewayRule)
{
    struct Case {
        QString lines;
        QString gateway;
        RDPGatewayMode mode;
        QString user;
        QString domain;
        bool separate;
    };
    const Case cases[] = {
        {"gatewayhostname:s:gw\ngatewayusagemethod:i:0\ngatewayusername:s:u", "", RDPGatewayMode::always, "", "", false},
        {"gatewayhostname:s:gw\ngatewayusagemethod:i:4", "gw", RDPGatewayMode::exceptLocal, "", "", false},
        {"gatewayhostname:s:gw", "gw", RDPGatewayMode::always, "", "", false},
        {"gatewayhostname:s:gw\ngatewayusagemethod:i:1\ngatewayusername:s:DOM\\bob", "gw", RDPGatewayMode::always, "bob", "DOM", true},
        {"gatewayhostname:s:gw\ngatewayusername:s:bob", "gw", RDPGatewayMode::always, "bob", "", true},
        {"gatewayusagemethod:i:1\ngatewayusername:s:bob", "", RDPGatewayMode::always, "", "", false},
    };
    for (const Case& c : cases) {
        const Parsed p = parseText(QStringLiteral("full address:s:h\n") + c.lines);
        ASSERT_TRUE(p.session);
        const RDPOptions& r = p.session->rdp;
        EXPECT_EQ(r.gateway, c.gateway) << c.lines.toStdString();
        EXPECT_EQ(r.gatewayMode, c.mode) << c.lines.toStdString();
        EXPECT_EQ(r.gatewayUser, c.user) << c.lines.toStdString();
        EXPECT_EQ(r.gatewayDomain, c.domain) << c.lines.toStdString();
        EXPECT_EQ(r.gatewaySeparateCredentials, c.separate) << c.lines.toStdString();
    }
}

TEST(RDPFileParse, RemoteAppAndSavedPasswordWarnButImport)
{
    const Parsed p = parseText(QStringLiteral("full address:s:h\nremoteapplicationmode:i:1\n"
                                              "password 51:b:01000000D08C9DDF0115D1118C7A00C04FC297EB"),
                               QStringLiteral("App"));
    ASSERT_TRUE(p.session);
    EXPECT_EQ(p.warnings, (QStringList{
                              QStringLiteral("App : application distante (RemoteApp) non prise en charge, le bureau complet s'ouvrira."),
                              QStringLiteral("App : le mot de passe enregistré n'est pas repris (il reste lié au compte Windows)."),
                          }));
    EXPECT_FALSE(p.session->toJson().dump().find("01000000D08C") != std::string::npos);
}

TEST(RDPFileParse, DecodesByteOrderMarksAndUtf16WithoutOne)
{
    const QString text = QStringLiteral("full address:s:sérveur\r\nusername:s:zoé\r\n");
    QStringEncoder le(QStringConverter::Utf16LE);
    QStringEncoder be(QStringConverter::Utf16BE);
    const QByteArray utf16le = le.encode(text);
    const QByteArray utf16be = be.encode(text);
    const QByteArray inputs[] = {
        QByteArray("\xFF\xFE") + utf16le,
        QByteArray("\xFE\xFF") + utf16be,
        utf16le,
        QByteArray("\xEF\xBB\xBF") + text.toUtf8(),
        text.toUtf8(),
        QByteArray("full address:s:s\xE9rveur\r\nusername:s:zo\xE9\r\n"),
    };
    for (const QByteArray& bytes : inputs) {
        QStringList warnings;
        const auto session = parse(bytes, QStringLiteral("x"), QString(), warnings);
        ASSERT_TRUE(session) << bytes.toHex().toStdString();
        EXPECT_EQ(session->host, QStringLiteral("sérveur"));
        EXPECT_EQ(session->username, QStringLiteral("zoé"));
    }
    // A UTF-16 file cut in the middle of a character cannot be decoded: no address, no session.
    QStringList warnings;
    EXPECT_FALSE(parse(QByteArray("\xFF\xFE") + utf16le + QByteArray("x"), QStringLiteral("x"), QString(), warnings));
}

} // namespace

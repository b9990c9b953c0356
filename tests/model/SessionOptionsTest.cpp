// SSH, terminal, RDP and S3 options of a session: their coding rules and derived values.
#include "QtPrinters.h"
#include "model/RDPOptions.h"
#include "model/S3Options.h"
#include "model/Session.h"
#include "model/SessionOptions.h"

#include <QDir>
#include <QStandardPaths>
#include <functional>
#include <gtest/gtest.h>

using namespace kol;
using nlohmann::json;

// Reading fills in whatever is absent, and writing then puts out each key, even those still at
// their default: three switches, the keepalive and four texts.
TEST(SSHOptionsJson, EmptyObjectGivesDefaultsAndAllEightKeysAreWritten)
{
    const SSHOptions o = SSHOptions::fromJson(json::object());
    EXPECT_FALSE(o.agentForwarding || o.x11Forwarding || o.compression);
    EXPECT_EQ(o.keepAliveSeconds, 60);
    EXPECT_TRUE(o.privateKeyPath.isEmpty() && o.jumpHost.isEmpty() && o.remoteCommand.isEmpty()
                && o.extraArguments.isEmpty());
    const json out = o.toJson();
    EXPECT_EQ(out.size(), 8u);
    EXPECT_EQ(out["privateKeyPath"], "");
    EXPECT_EQ(out["keepAliveSeconds"], 60);

    EXPECT_FALSE(SSHOptions::fromJson(json::parse(R"({"agentForwarding":false})")).agentForwarding);
    // 0 is a value of its own and must not be mistaken for a missing key, which would turn it back
    // into 60.
    EXPECT_EQ(SSHOptions::fromJson(json::parse(R"({"keepAliveSeconds":0})")).keepAliveSeconds, 0);
}

// Whatever way a session reaches the application without saying, the agent stays at home.
TEST(SSHOptionsJson, AgentForwardingIsOnOnlyWhereTheRecordSaysSo)
{
    // The cases go through Session::fromJson, so they also cover a missing or null "ssh" object,
    // not just a missing or null flag inside it. Other ssh settings in the record do not switch
    // the agent on.
    const struct {
        const char* session;
        bool forwards;
    } cases[] = {
        {R"({})", false},
        {R"({"ssh":null})", false},
        {R"({"ssh":{}})", false},
        {R"({"ssh":{"agentForwarding":null}})", false},
        {R"({"ssh":{"x11Forwarding":true,"jumpHost":"bastion"}})", false},
        {R"({"ssh":{"agentForwarding":false}})", false},
        {R"({"ssh":{"agentForwarding":true}})", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Session::fromJson(json::parse(c.session)).ssh.agentForwarding, c.forwards) << c.session;
    // Objects built in code, with no record to read, must start from the same value as those read
    // from JSON.
    EXPECT_FALSE(SSHOptions{}.agentForwarding);
    EXPECT_FALSE(Session{}.ssh.agentForwarding);
}

// An unset option means that the session follows the general setting, so it has to stay absent
// when written; {} in gives {} out.
TEST(TerminalOptionsJson, OnlyPresentOverridesAreWritten)
{
    const TerminalOptions none = TerminalOptions::fromJson(json::object());
    EXPECT_EQ(none, TerminalOptions{});
    EXPECT_EQ(none.toJson(), json::object());

    const TerminalOptions size = TerminalOptions::fromJson(json::parse(R"({"fontSize":15})"));
    EXPECT_EQ(size.fontSize, 15.0);
    // Both are optionals, so this checks that they hold nothing at all, not that they hold an
    // empty value.
    EXPECT_FALSE(size.fontName || size.theme);
    EXPECT_EQ(size.toJson(), json::parse(R"({"fontSize":15.0})"));

    // Earlier raw values read as today's theme and are written with today's raw value.
    const struct {
        const char* raw;
        TerminalTheme theme;
        const char* written;
    } legacy[] = {
        {"classique", TerminalTheme::classic, "moba"},
        {"moba", TerminalTheme::classic, "moba"},
        {"ostrandine", TerminalTheme::kolvenmark, "kolvenmark"},
        {"tokyoNight", TerminalTheme::tokyoNight, "tokyoNight"},
    };
    for (const auto& c : legacy) {
        const TerminalOptions t = TerminalOptions::fromJson(json{{"theme", c.raw}});
        EXPECT_EQ(t.theme, c.theme) << c.raw;
        // The whole object is compared, which also shows that reading a theme adds no font keys.
        EXPECT_EQ(t.toJson(), (json{{"theme", c.written}})) << c.raw;
    }
}

// The keyboard layout and the anti-idle flag are the two optional values. They are left out while
// unset, so they are not part of the 28 keys counted here.
TEST(RDPOptionsJson, EmptyObjectGivesDefaultsAndTwentyEightKeys)
{
    const RDPOptions o = RDPOptions::fromJson(json::object());
    // Ties the two sources of defaults together: an empty record and a freshly built object must
    // be equal in each compared field.
    EXPECT_EQ(o, RDPOptions{});
    EXPECT_TRUE(o.commandAsControl && o.useNLA && o.redirectClipboard && o.autoReconnect && o.smoothGraphics);
    EXPECT_EQ(o.resolution.rawValue, QStringLiteral("fitWindow"));
    EXPECT_EQ(o.audio, RDPAudio::local);
    EXPECT_EQ(o.gatewayMode, RDPGatewayMode::always);
    EXPECT_FALSE(o.keyboardLayout || o.antiIdle);
    const json out = o.toJson();
    EXPECT_EQ(out.size(), 28u);
    EXPECT_FALSE(out.contains("keyboardLayout") || out.contains("antiIdle"));
    // An empty list is written as an empty array, not dropped.
    EXPECT_EQ(out["sharedFolders"], json::array());
    EXPECT_EQ(out["resolution"], "fitWindow");
}

// Three values with reading rules of their own: a resolution may carry a leading "r" that is
// removed, a stored false for anti-idle is forgotten, and the layout number is kept as it is.
TEST(RDPOptionsJson, ResolutionAntiIdleAndLayout)
{
    // Only a small plain "r" at the start goes: "r1920x1080" becomes "1920x1080" and "rfitWindow"
    // becomes "fitWindow". A capital R stays, and so does a word such as "grand" that is no known
    // resolution, so reading and writing it loses nothing.
    const struct {
        const char* stored;
        const char* read;
    } resolutions[] = {
        {"r1920x1080", "1920x1080"}, {"fitWindow", "fitWindow"}, {"1280x720", "1280x720"},
        {"1234x567", "1234x567"},    {"rfitWindow", "fitWindow"}, {"grand", "grand"},
        {"R800x600", "R800x600"},    {"r\u0301x", "r\u0301x"},    // "r" with an accent is another character
        {"", ""},
    };
    for (const auto& c : resolutions) {
        const RDPOptions o = RDPOptions::fromJson(json{{"resolution", c.stored}});
        EXPECT_EQ(o.resolution.rawValue, QString::fromUtf8(c.read)) << c.stored;
    }

    // On an optional this asks whether a value is present. A stored false must therefore read as
    // absent; an optional holding false would fail the check.
    EXPECT_FALSE(RDPOptions::fromJson(json::parse(R"({"antiIdle":false})")).antiIdle);
    EXPECT_FALSE(RDPOptions::fromJson(json::parse(R"({"antiIdle":false})")).toJson().contains("antiIdle"));
    const RDPOptions on = RDPOptions::fromJson(json::parse(R"({"antiIdle":true,"keyboardLayout":1033})"));
    // keepsActive() turns the optional into a plain answer, with absent counting as no, as the
    // check on a fresh object below shows.
    EXPECT_TRUE(on.keepsActive());
    EXPECT_EQ(on.toJson()["antiIdle"], true);
    EXPECT_EQ(on.toJson()["keyboardLayout"], 1033);
    EXPECT_FALSE(RDPOptions{}.keepsActive());

    EXPECT_EQ(label(RDPAudio::local), QStringLiteral("Jouer sur cet ordinateur"));
    EXPECT_EQ(label(RDPGatewayMode::exceptLocal), QStringLiteral("Sauf pour les adresses du réseau local"));
}

// The text is cut at each small "x" and empty pieces are ignored, so "x800xx600x" still gives 800
// and 600. Anything other than exactly two numbers has no size, as with "800x600x400" or
// "800xabc", and the label then falls back to the one for fitting the window.
TEST(RDPResolution, SizeAndLabel)
{
    const struct {
        const char* raw;
        std::optional<std::pair<qint64, qint64>> size;
        const char* label;
    } cases[] = {
        {"fitWindow", std::nullopt, "Adapter à la fenêtre"},
        {"1920x1080", std::pair<qint64, qint64>{1920, 1080}, "1920 × 1080"},
        {"1234x567", std::pair<qint64, qint64>{1234, 567}, "1234 × 567"},
        {"x800xx600x", std::pair<qint64, qint64>{800, 600}, "800 × 600"},
        {"800x600x400", std::nullopt, "Adapter à la fenêtre"},
        {"800xabc", std::nullopt, "Adapter à la fenêtre"},
        {"800X600", std::nullopt, "Adapter à la fenêtre"},
        {"", std::nullopt, "Adapter à la fenêtre"},
    };
    for (const auto& c : cases) {
        const RDPResolution r{QString::fromUtf8(c.raw)};
        EXPECT_EQ(r.size(), c.size) << c.raw;
        EXPECT_EQ(r.label(), QString::fromUtf8(c.label)) << c.raw;
    }
    // The list offered to the user is pinned by its length and its last entry, so adding a
    // resolution means changing this count.
    EXPECT_EQ(RDPResolution::allCases().size(), 17);
    EXPECT_EQ(RDPResolution::allCases().last().rawValue, QStringLiteral("3840x2160"));
}

// A port is split off only when the text after the colon is a number from 1 to 65535. Otherwise
// the whole text stays the host and the port is 443: "passerelle:70000" keeps its colon and
// digits. Blanks around the text are removed first, and nothing but blanks means no gateway.
TEST(RDPOptions, GatewayEndpoint)
{
    using Endpoint = std::optional<std::pair<QString, int>>;
    const struct {
        const char* gateway;
        Endpoint endpoint;
    } cases[] = {
        {"passerelle", Endpoint{{"passerelle", 443}}},
        {" \tpasserelle:8443  ", Endpoint{{"passerelle", 8443}}},
        {"passerelle:0", Endpoint{{"passerelle:0", 443}}},
        {"passerelle:70000", Endpoint{{"passerelle:70000", 443}}},
        {"passerelle:", Endpoint{{"passerelle:", 443}}},
        {"passerelle:http", Endpoint{{"passerelle:http", 443}}},
        {"passerelle:65535", Endpoint{{"passerelle", 65535}}},
        {"[2001:db8::1]:8443", Endpoint{{"[2001:db8::1]:8443", 443}}},
        {"", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const auto& c : cases) {
        // A fresh object for each row, so only the gateway text can influence the result.
        RDPOptions o;
        o.gateway = QString::fromUtf8(c.gateway);
        EXPECT_EQ(o.gatewayEndpoint(), c.endpoint) << c.gateway;
    }
}

TEST(RDPOptions, EnterpriseOptions)
{
    EXPECT_FALSE(RDPOptions{}.usesEnterpriseOptions());
    // Each entry changes a single field of a fresh object, which shows that any one of the seven
    // is enough by itself.
    const std::function<void(RDPOptions&)> counted[] = {
        [](RDPOptions& o) { o.gateway = QStringLiteral("gw"); },
        [](RDPOptions& o) { o.entraID = true; },
        [](RDPOptions& o) { o.restrictedAdmin = true; },
        [](RDPOptions& o) { o.allowLegacySecurity = true; },
        [](RDPOptions& o) { o.startProgram = QStringLiteral("calc"); },
        [](RDPOptions& o) { o.loadBalanceInfo = QStringLiteral("x"); },
        [](RDPOptions& o) { o.hyperVMachineID = QStringLiteral("x"); },
    };
    for (const auto& change : counted) {
        RDPOptions o;
        change(o);
        EXPECT_TRUE(o.usesEnterpriseOptions());
    }
    // These do not count: a gateway made of blanks is no gateway, and a start directory or a
    // gateway user without the setting it goes with has no weight. Redirected smart cards are not
    // counted either.
    const std::function<void(RDPOptions&)> ignored[] = {
        [](RDPOptions& o) { o.gateway = QStringLiteral(" \t "); },
        [](RDPOptions& o) { o.startDirectory = QStringLiteral("C:\\"); },
        [](RDPOptions& o) { o.gatewayUser = QStringLiteral("u"); },
        [](RDPOptions& o) { o.redirectSmartCards = true; },
    };
    for (const auto& change : ignored) {
        RDPOptions o;
        change(o);
        EXPECT_FALSE(o.usesEnterpriseOptions());
    }
}

TEST(RDPOptions, EffectiveSharedFolders)
{
    // The test home is a fresh temporary folder.
    const QString home = QDir::homePath();
    // This folder is deleted further down, with all it contains, so the location must lie inside
    // the temporary home before this test may run.
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // Only "Partage" is created. "~/Absent" in the list below stays missing on purpose.
    ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/Partage")));

    RDPOptions o;
    o.sharedFolders = {QStringLiteral("~/Partage")};
    EXPECT_TRUE(o.effectiveSharedFolders().isEmpty());  // drives not redirected

    o.redirectDrives = true;
    // Of the four entries, the root is dropped and the missing folder is dropped, while
    // "~/Partage" comes out twice: repeated entries are not merged at this stage.
    o.sharedFolders = {QStringLiteral("/"), QStringLiteral("~/Partage"), QStringLiteral("~/Absent"),
                       QStringLiteral("~/Partage")};
    // The expected address uses the full path, because "~" must have been replaced by the home
    // folder in the result.
    const QUrl partage = QUrl::fromLocalFile(home + QStringLiteral("/Partage"));
    EXPECT_EQ(o.effectiveSharedFolders(), (QList<QUrl>{partage, partage}));

    // With drives still redirected and no folder named, the Downloads folder is shared in their
    // place, provided that it exists.
    o.sharedFolders.clear();
    QDir(downloads).removeRecursively();
    EXPECT_TRUE(o.effectiveSharedFolders().isEmpty());  // no Downloads folder yet
    ASSERT_TRUE(QDir().mkpath(downloads));
    // The same object now gives another answer: the folder is looked up at each call, not
    // remembered from the one before.
    EXPECT_EQ(o.effectiveSharedFolders(), (QList<QUrl>{QUrl::fromLocalFile(downloads)}));
}

// Faulty input is treated in two ways. An addressing that cannot be understood falls back to
// automatic, while a wrong type for secure or bucket makes the whole read fail.
TEST(S3OptionsJson, DefaultsAddressingFallbackAndFailures)
{
    const S3Options empty = S3Options::fromJson(json::object());
    EXPECT_EQ(empty.region, QStringLiteral("us-east-1"));
    EXPECT_TRUE(empty.secure);
    EXPECT_EQ(empty.addressing, S3Addressing::automatic);
    EXPECT_TRUE(empty.bucket.isEmpty());
    // All four keys are written even at their defaults, and automatic is stored under the shorter
    // word "auto".
    EXPECT_EQ(empty.toJson(), json::parse(R"({"region":"us-east-1","secure":true,"addressing":"auto","bucket":""})"));

    // An unknown word, a number, an array and a known word in the wrong case all end in the same
    // fallback.
    for (const char* addressing : {R"("sideways")", "3", "[]", R"("Path")"})
        EXPECT_EQ(S3Options::fromJson(json::parse(std::string(R"({"addressing":)") + addressing + "}")).addressing,
                  S3Addressing::automatic)
            << addressing;
    EXPECT_EQ(S3Options::fromJson(json::parse(R"({"addressing":"virtualHosted"})")).addressing,
              S3Addressing::virtualHosted);
    // A text where a switch is expected is not converted; the caller must be ready for
    // DecodeError.
    EXPECT_THROW(S3Options::fromJson(json::parse(R"({"secure":"yes"})")), DecodeError);
    EXPECT_THROW(S3Options::fromJson(json::parse(R"({"bucket":["b"]})")), DecodeError);
}

// Each text goes through three checks with different rules, so a row often passes one and fails
// another: "ab" is a region but too short for a bucket, and an empty text is valid only as a path.
TEST(S3Options, ValidityRules)
{
    // One character over the region limit; the row with 40 of the same letter is the longest
    // accepted. The same text still fits a bucket name, which may have up to 255.
    const QString longRegion(41, QLatin1Char('a'));
    // Exactly at the limit for bucket names. The row that adds one more letter makes 256, which
    // fails both as a name and as the first part of a path.
    const QString longBucket(255, QLatin1Char('b'));
    const struct {
        QString text;
        bool region;
        bool bucketName;
        bool bucketPath;
    } cases[] = {
        {QStringLiteral("eu-west-3"), true, true, true},
        {QStringLiteral("us-east-1"), true, true, true},
        {QString(), false, false, true},
        {longRegion, false, true, true},
        {QString(40, QLatin1Char('a')), true, true, true},
        {QStringLiteral("EU-WEST-3"), false, true, true},
        {QStringLiteral("eu_west"), false, true, true},
        {QStringLiteral("My_Bucket.1"), false, true, true},
        {longBucket, false, true, true},
        {longBucket + QLatin1Char('b'), false, false, false},
        {QStringLiteral("ab"), true, false, false},
        {QStringLiteral("-abc"), true, false, false},
        {QStringLiteral("_abc"), false, false, false},
        {QStringLiteral("café"), false, false, false},
        {QStringLiteral("/"), false, false, true},
        {QStringLiteral("///"), false, false, true},
        {QStringLiteral("photos"), true, true, true},
        {QStringLiteral("/photos/2024/"), false, false, true},
        {QStringLiteral("photos//2024"), false, false, false},
        {QStringLiteral("photos/../x"), false, false, false},
        {QStringLiteral("photos/./x"), false, false, false},
        {QStringLiteral("photos/..x/y.."), false, false, true},
        {QStringLiteral("ab/x"), false, false, false},
        {QStringLiteral("photos/a\t"), false, false, false},
        {QStringLiteral("photos/a\u200Eb"), false, false, false},   // a format character
        {QStringLiteral("photos/été 2024"), false, false, true},
        {QStringLiteral("photos/") + QString(1018, QLatin1Char('k')), false, false, false},
        {QStringLiteral("//photos/") + QString(1017, QLatin1Char('k')) + QStringLiteral("//"), false, false, true},
    };
    for (const auto& c : cases) {
        // Regions take small letters, digits and hyphens, so capitals and underscores are refused.
        EXPECT_EQ(S3Options::isValidRegion(c.text), c.region) << c.text.toStdString();
        // Bucket names also take capitals, dots and underscores, but must begin with a letter or a
        // digit: "My_Bucket.1" passes, "_abc" and "-abc" do not.
        EXPECT_EQ(S3Options::isValidBucketName(c.text), c.bucketName) << c.text.toStdString();
        // Slashes at both ends are ignored, then the first part must be a bucket name and no part
        // may be empty, "." or "..". Dots inside a longer part are fine, as in "..x". "photos/"
        // has 7 characters, so 1017 more make 1024 and pass even with extra outer slashes, while
        // 1018 make 1025 and fail.
        EXPECT_EQ(S3Options::isValidBucketPath(c.text), c.bucketPath) << c.text.toStdString();
    }
}

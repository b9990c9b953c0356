// Coding rules of the session object and the texts derived from a session.
#include "QtPrinters.h"
#include "model/Json.h"
#include "model/Session.h"

#include <QFile>
#include <QSet>
#include <functional>
#include <gtest/gtest.h>
#include <set>

#include "support/Screenshot.h"

using kol::Session;
using kol::SessionType;
using nlohmann::json;

namespace {

// Checks how a session is read from and written to JSON, and the display texts, symbols and hashes
// computed from one. Small literals go through decode(), which parses and converts in one step,
// while fullSession() supplies a complete record to the round trip, equality, hash and fixture
// tests. Those tests repeat some of its values as literals and compare it with a JSON document on
// disk, so a value changed there has to change in both places as well. The tests share no mutable
// state and can run in any order.
Session decode(const char* text) { return Session::fromJson(json::parse(text)); }

// Gathers the top level names only, without descending into nested objects. Comparing whole sets
// makes a surplus key fail as surely as a missing one, whatever order the keys were written in.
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
    // A value equal to its default would hide an encoder or decoder that drops the field, because
    // the reader would fill in the same value again. A field added to the session therefore needs
    // a distinct value here too.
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
    // The line break must be escaped by the JSON writer and the check mark takes three bytes in
    // UTF-8, so this field also tests the text conversion in both directions.
    s.notes = QStringLiteral("ligne 1\nligne 2 ✓");
    // A leap day in UTC with whole seconds; the round trip test expects exactly
    // 2024-02-29T23:59:58Z for it.
    s.lastUsed = QDateTime(QDate(2024, 2, 29), QTime(23, 59, 58), Qt::UTC);
    s.credentialID = QUuid::fromString(QStringLiteral("00000000-0000-4000-8000-00000000ABCD"));
    s.ftpSecure = true;
    s.s3.region = QStringLiteral("eu-west-3");
    s.s3.secure = false;
    s.s3.addressing = kol::S3Addressing::virtualHosted;
    s.s3.bucket = QStringLiteral("photos/2024");
    s.startupMacroID = QUuid::fromString(QStringLiteral("FFFFFFFF-0000-4000-8000-000000000001"));
    // Inside the 0 to 120 range that decoding enforces, so it comes back unclamped, and exact in
    // binary, so it can be compared without a tolerance.
    s.startupMacroDelay = 7.25;
    s.icon = QStringLiteral("server.rack");
    s.iconTint = kol::SessionTint::purple;
    return s;
}

} // namespace

TEST(SessionJson, EmptyObjectGivesDefaultsAndFourteenKeys)
{
    const Session s = decode("{}");
    // The record carries no id, yet the session gets one. No literal can be expected for it, so
    // the written id is compared with s.id further down.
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
    // The optionals found empty above (icon, tint, last use, credential, macro) must leave no key
    // at all, not a key holding null. Nested options are written even when they hold nothing but
    // defaults.
    EXPECT_EQ(keysOf(out), (std::set<std::string>{"id", "name", "type", "folder", "host", "port", "username",
                                                   "ssh", "rdp", "terminal", "notes", "ftpSecure", "s3",
                                                   "startupMacroDelay"}));
    // Comparing with 22 would not be enough: nlohmann compares numbers by value, so 22.0 would
    // pass although it is stored as a float.
    EXPECT_TRUE(out["port"].is_number_integer());
    EXPECT_EQ(out["id"].get<std::string>(), kol::json::uuidText(s.id).toStdString());
}

TEST(SessionJson, FullRecordSurvivesARoundTripThroughText)
{
    const Session written = fullSession();
    const json out = written.toJson();
    EXPECT_EQ(out["id"], "1B4E28BA-2FA1-11D2-883F-0016D3CCA427");
    EXPECT_EQ(out["lastUsed"], "2024-02-29T23:59:58Z");
    // Passing through a double would give 9007199254740992 here, one less than the port that was
    // set.
    EXPECT_EQ(out["port"].get<qint64>(), 9'007'199'254'740'993);
    // The stored word differs from the enumerator, which is called classic. The raw text belongs
    // to the saved format, so renaming the enumerator must not change it.
    EXPECT_EQ(out["terminal"]["theme"], "moba");
    EXPECT_EQ(out["iconTint"], "purple");

    // Going through dump() and parse() tests escaping and number formatting as well; handing over
    // the json value directly would skip both.
    const Session read = Session::fromJson(json::parse(out.dump(2)));
    EXPECT_EQ(read, written);
}

TEST(SessionJson, DifferencesInOneFieldAreNotEqual)
{
    Session a = fullSession();
    Session b = a;
    EXPECT_EQ(a, b);
    // One second is the last digit the written date shows, so equality has to notice a step that
    // small.
    b.lastUsed = b.lastUsed->addSecs(1);
    EXPECT_NE(a, b);
    b = a;
    // An empty optional must differ from a filled one. b was copied from a again just before, so
    // this is the single difference.
    b.lastUsed.reset();
    EXPECT_NE(a, b);
}

// Sessions are kept in hashed sets by the views and sync: equal records must hash alike, whatever
// field they are built through, and a change anywhere should move the hash.
TEST(SessionJson, HashFollowsEquality)
{
    const Session a = fullSession();
    // Rebuilding b from text gives its strings and lists storage of their own, so a hash that
    // depended on addresses or shared data would differ from that of a.
    Session b = Session::fromJson(nlohmann::json::parse(a.toJson().dump()));
    ASSERT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    // Hashed containers pass a seed of their own, so equal records have to agree for a seed other
    // than the default as well.
    EXPECT_EQ(qHash(a, 7), qHash(b, 7));

    // The same moment written with another offset is the same date.
    b.lastUsed = a.lastUsed->toOffsetFromUtc(3600);
    // 23:59:58 UTC on 29 February has become 00:59:58+01:00 on 1 March. QDateTime compares the
    // moment, so a hash built from the local date, the time or the offset would break the rule
    // that equal records hash alike.
    ASSERT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    // Zero and minus zero compare equal.
    Session zero = a, minusZero = a;
    // The two zeros differ in their sign bit, so hashing the raw bytes of the double would
    // separate records that compare equal.
    zero.startupMacroDelay = 0.0;
    minusZero.startupMacroDelay = -0.0;
    ASSERT_EQ(zero, minusZero);
    EXPECT_EQ(qHash(zero), qHash(minusZero));

    // Each entry alters one field, at the top level or inside a nested option group, and starts
    // from a fresh copy of the full record.
    const std::function<void(Session&)> changes[] = {
        [](Session& s) { s.name += "x"; },
        [](Session& s) { s.folder = "Autre"; },
        [](Session& s) { s.ssh.jumpHost = "gw"; },
        [](Session& s) { s.ssh.keepAliveSeconds += 1; },
        [](Session& s) { s.terminal.fontSize = 99; },
        [](Session& s) { s.rdp.antiIdle.reset(); },
        [](Session& s) { s.rdp.sharedFolders << "/srv"; },
        [](Session& s) { s.rdp.resolution.rawValue = "800x600"; },
        [](Session& s) { s.s3.bucket = "autre"; },
        [](Session& s) { s.iconTint.reset(); },
        [](Session& s) { s.credentialID.reset(); },
    };
    // The original's hash goes in first, so a change that leaves the hash as it was shows up as a
    // missing element.
    QSet<size_t> hashes{qHash(a)};
    for (const auto& change : changes) {
        Session c = a;
        change(c);
        // Guards the table itself: a change that alters nothing would prove nothing. The reset()
        // entries, for instance, count only because fullSession() fills those optionals.
        ASSERT_NE(c, a);
        hashes.insert(qHash(c));
    }
    // Eleven changes plus the original make twelve distinct values; two changes with the same hash
    // would also lower the count.
    EXPECT_EQ(hashes.size(), qsizetype(std::size(changes)) + 1) << "each change gives its own hash";

    // b still holds its date with the one hour offset, so the set merges the two only if hash and
    // equality both ignore the offset.
    QSet<Session> set{a, b};
    EXPECT_EQ(set.size(), 1);
}

TEST(SessionJson, PortFollowsTheDecodedType)
{
    // A missing or null port takes the default of the decoded type, whereas a given one is kept
    // wherever it stands in the object. No network range is applied: serial uses 115200, beyond 16
    // bits, and both -1 and the largest qint64 pass unchanged.
    const struct {
        const char* json;
        qint64 port;
    } cases[] = {
        {R"({"type":"rdp"})", 3389},
        {R"({"type":"serial"})", 115200},
        {R"({"type":"browser"})", 0},
        {R"({"type":"shell"})", 0},
        {R"({"type":"vnc","port":null})", 5900},
        {R"({"port":3390,"type":"rdp"})", 3390},
        {R"({"type":"ssh","port":2222.0})", 2222},  // an integral number is an integer
        {R"({"port":-1})", -1},
        {R"({"port":9223372036854775807})", std::numeric_limits<qint64>::max()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode(c.json).port, c.port) << c.json;
}

TEST(SessionJson, WrongTypesAndUnknownRawValuesFailTheRecord)
{
    // Nothing is converted or repaired: "22" is no number, 1 is no boolean, and raw values match
    // by exact case. Several entries sit just past a limit: 9223372036854775808 is one above the
    // qint64 maximum and 4294967296 one above 32 unsigned bits. Two dates are well formed but
    // leave the years 1 to 9999 once moved to UTC: 9999-12-31T23:59:59-01:00 becomes 00:59:59 on
    // the first day of year 10000. Identifiers need their dashes and no braces, although QUuid
    // itself accepts braces.
    const char* cases[] = {
        R"([])",
        R"("session")",
        R"({"type":"SSH"})",
        R"({"type":"rlogin"})",
        R"({"type":3})",
        R"({"port":"22"})",
        R"({"port":22.5})",
        R"({"port":9223372036854775808})",
        R"({"port":1e19})",
        R"({"id":"not-a-uuid"})",
        R"({"id":"{1B4E28BA-2FA1-11D2-883F-0016D3CCA427}"})",
        R"({"id":42})",
        R"({"name":7})",
        R"({"notes":["a"]})",
        R"({"ftpSecure":"true"})",
        R"({"ftpSecure":1})",
        R"({"startupMacroDelay":"2"})",
        R"({"lastUsed":"2024-01-02 03:04:05"})",
        R"({"lastUsed":"2024-02-30T00:00:00Z"})",
        R"({"lastUsed":1700000000})",
        R"({"lastUsed":"9999-12-31T23:59:59-01:00"})",
        R"({"lastUsed":"0001-01-01T00:00:00+01:00"})",
        R"({"credentialID":"1B4E28BA2FA111D2883F0016D3CCA427"})",
        R"({"startupMacroID":true})",
        R"({"icon":5})",
        R"({"ssh":[]})",
        R"({"ssh":{"keepAliveSeconds":"60"}})",
        R"({"ssh":{"agentForwarding":"yes"}})",
        R"({"terminal":{"theme":"Dracula"}})",
        R"({"terminal":{"theme":"solarized"}})",
        R"({"terminal":{"fontSize":"12"}})",
        R"({"rdp":{"audio":"speakers"}})",
        R"({"rdp":{"gatewayMode":"never"}})",
        R"({"rdp":{"keyboardLayout":-1}})",
        R"({"rdp":{"keyboardLayout":4294967296}})",
        R"({"rdp":{"sharedFolders":["/srv",1]}})",
        R"({"rdp":{"sharedFolders":"/srv"}})",
        R"({"rdp":{"resolution":1920}})",
        R"({"s3":{"secure":"yes"}})",
        R"({"s3":{"region":1}})",
        R"({"s3":"bucket"})",
    };
    // decode() parses as well, so each literal must be valid JSON; a syntax error would raise the
    // parser's own exception and fail the expectation.
    for (const char* c : cases)
        EXPECT_THROW(decode(c), kol::DecodeError) << c;
}

TEST(SessionJson, NullCountsAsMissingEverywhere)
{
    const Session s = decode(R"({"id":null,"name":null,"type":null,"port":null,"ssh":null,"rdp":{"audio":null,
        "useNLA":null},"terminal":{"theme":null},"lastUsed":null,"credentialID":null,"startupMacroDelay":null,
        "ftpSecure":null,"s3":{"addressing":null,"region":null},"icon":null,"iconTint":null})");
    EXPECT_FALSE(s.id.isNull());
    // The null type falls back to ssh first, and the null port then takes 22 from that type.
    EXPECT_EQ(s.type, SessionType::ssh);
    EXPECT_EQ(s.port, 22);
    EXPECT_EQ(s.rdp, kol::RDPOptions{});
    EXPECT_EQ(s.terminal, kol::TerminalOptions{});
    EXPECT_EQ(s.s3, kol::S3Options{});
    EXPECT_EQ(s.startupMacroDelay, 2.0);
    EXPECT_FALSE(s.lastUsed || s.credentialID || s.icon || s.iconTint);
}

TEST(SessionJson, StartupMacroDelayIsKeptWithinRange)
{
    // Numbers out of range are clamped to 0 or 120 instead of failing the record, unlike a delay
    // of the wrong type. An explicit 0 stays 0 and is not replaced by the default of 2.
    const struct {
        const char* json;
        double delay;
    } cases[] = {
        {R"({"startupMacroDelay":-5})", 0},
        {R"({"startupMacroDelay":500})", 120},
        {R"({"startupMacroDelay":7.5})", 7.5},
        {R"({"startupMacroDelay":120})", 120},
        {R"({"startupMacroDelay":0})", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode(c.json).startupMacroDelay, c.delay) << c.json;
}

TEST(SessionJson, AnUnreadableTintReadsAsNoneAndTheRestDecodes)
{
    // The tint is the lenient exception: an unknown word, a wrong type or an object reads as no
    // tint, where the same mistake in the type, theme or audio fails the record. The name in each
    // literal shows that decoding went on.
    const char* unreadable[] = {
        R"({"iconTint":"grey","name":"n"})",
        R"({"iconTint":"Blue","name":"n"})",
        R"({"iconTint":3,"name":"n"})",
        R"({"iconTint":null,"name":"n"})",
        R"({"iconTint":{"raw":"blue"},"name":"n"})",
    };
    for (const char* c : unreadable) {
        const Session s = decode(c);
        EXPECT_FALSE(s.iconTint) << c;
        EXPECT_EQ(s.name, QStringLiteral("n")) << c;
        // The unreadable value is not carried along, so saving such a record again loses "grey"
        // for good.
        EXPECT_FALSE(s.toJson().contains("iconTint")) << c;
    }
    EXPECT_EQ(decode(R"({"iconTint":"teal"})").iconTint, kol::SessionTint::teal);
}

TEST(SessionJson, IconOutsideTheCatalogueIsKeptButNotShown)
{
    Session s = decode(R"({"type":"rdp","icon":"tortue.rapide"})");
    // The unknown name stays in the field and is written back unchanged; only symbol() passes over
    // it and uses the picture of the session type, "display" for rdp.
    EXPECT_EQ(s.icon, QStringLiteral("tortue.rapide"));
    EXPECT_EQ(s.toJson()["icon"], "tortue.rapide");
    EXPECT_EQ(s.symbol(), QStringLiteral("display"));

    s.icon = QStringLiteral("terminal");
    // A known icon takes precedence over the type, whichever type the session has.
    for (SessionType type : kol::allCases<SessionType>()) {
        s.type = type;
        EXPECT_EQ(s.symbol(), QStringLiteral("terminal"));
    }
    s.icon.reset();
    s.type = SessionType::s3;
    EXPECT_EQ(s.symbol(), QStringLiteral("externaldrive.connected.to.line.below"));
}

TEST(SessionJson, UnknownKeysAreIgnoredAndIdentifiersReadInEitherCase)
{
    const Session s = decode(R"({"id":"1b4e28ba-2fa1-11d2-883f-0016d3cca427","futureOption":{"x":1},
        "lastUsed":"2024-06-01T10:00:00+02:00","ssh":{"unknown":true}})");
    // The identifier was read in lower case and is written in upper case, so text comparisons
    // should go through uuidText().
    EXPECT_EQ(kol::json::uuidText(s.id), QStringLiteral("1B4E28BA-2FA1-11D2-883F-0016D3CCA427"));
    // Dates are written in UTC: 10:00 at +02:00 becomes 08:00 with a Z, and the original offset is
    // not kept.
    EXPECT_EQ(s.toJson()["lastUsed"], "2024-06-01T08:00:00Z");
}

TEST(SessionTexts, DisplayNameAndTabTitle)
{
    const auto make = [](SessionType type, const char* name, const char* host, const char* user) {
        Session s;
        s.type = type;
        s.name = QString::fromUtf8(name);
        s.host = QString::fromUtf8(host);
        s.username = QString::fromUtf8(user);
        return s;
    };
    // A name that is not empty is displayed untouched, but trimmed for the tab; one made of blanks
    // alone is kept in the tab, so "   " stays "   ". Without a name comes user@host, or the host
    // alone for s3 or when no user is set. Without a host the display name is the type's label,
    // even if a user is known. The tab differs for two types: an unnamed shell is always "Terminal
    // local", and an s3 session without a host has an empty title.
    const struct {
        Session session;
        const char* displayName;
        const char* tabTitle;
    } cases[] = {
        {make(SessionType::ssh, "", "srv", "root"), "root@srv", "root@srv"},
        {make(SessionType::s3, "", "srv", "root"), "srv", "srv"},
        {make(SessionType::ssh, "", "", "root"), "SSH", "SSH"},
        {make(SessionType::ssh, "", "srv", ""), "srv", "srv"},
        {make(SessionType::ssh, "  prod \n", "srv", "root"), "  prod \n", "prod"},
        {make(SessionType::ssh, "\u2003prod\u2028", "", ""), "\u2003prod\u2028", "prod"},
        {make(SessionType::shell, "", "", ""), "Shell", "Terminal local"},
        {make(SessionType::shell, "", "ignored", "u"), "u@ignored", "Terminal local"},
        {make(SessionType::s3, "", "", "AKIA"), "S3", ""},
        {make(SessionType::ssh, "   ", "", ""), "   ", "   "},
        {make(SessionType::telnet, "", "", ""), "Telnet", "Telnet"},
    };
    for (const auto& c : cases) {
        // Converting the expected text from UTF-8 matters for the row with an em space and a line
        // separator, which the tab title strips just like ASCII blanks.
        EXPECT_EQ(c.session.displayName(), QString::fromUtf8(c.displayName)) << c.displayName;
        EXPECT_EQ(c.session.tabTitle(), QString::fromUtf8(c.tabTitle)) << c.tabTitle;
    }
}

TEST(SessionType, RawValuesAndDefaults)
{
    QStringList raws;
    for (SessionType t : kol::allCases<SessionType>()) {
        raws << kol::toString(t);
        EXPECT_EQ(kol::fromString<SessionType>(kol::toString(t)), t);
    }
    // The joined text fixes the order of allCases() as well as the words, so a type inserted or
    // moved fails here even if its own raw value is right.
    EXPECT_EQ(raws.join(QLatin1Char(',')),
              QStringLiteral("ssh,telnet,rdp,vnc,sftp,ftp,s3,serial,shell,mosh,browser"));
    // The optional comes back empty for a wrong case or a stray space; the lookup neither folds
    // nor trims.
    EXPECT_FALSE(kol::fromString<SessionType>(QStringLiteral("Ssh")));
    EXPECT_FALSE(kol::fromString<SessionType>(QStringLiteral(" ssh")));
    EXPECT_EQ(kol::defaultPort(SessionType::ftp), 21);
    EXPECT_EQ(kol::defaultPort(SessionType::s3), 443);
    EXPECT_EQ(kol::label(SessionType::mosh), QStringLiteral("Mosh"));
}

// The fixture was written by the encoder; reading it must give back every field, and writing the
// record again must give the same document.
TEST(SessionJson, WrittenFixtureReadsBackFieldByField)
{
    QFile file(kol::test::sourceDir() + QStringLiteral("/tests/model/fixtures/session-full.json"));
    // Stops here if the fixture cannot be opened; parsing the empty text would otherwise throw and
    // hide the cause.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const json document = json::parse(file.readAll().toStdString());
    const Session read = Session::fromJson(document);
    const Session expected = fullSession();

    // Fields are compared one at a time so that a failure names the culprit; the comparison of
    // whole records at the end covers anything not listed.
    EXPECT_EQ(read.id, expected.id);
    EXPECT_EQ(read.name, expected.name);
    EXPECT_EQ(read.type, expected.type);
    EXPECT_EQ(read.folder, expected.folder);
    EXPECT_EQ(read.host, expected.host);
    EXPECT_EQ(read.port, expected.port);
    EXPECT_EQ(read.username, expected.username);
    EXPECT_EQ(read.ssh, expected.ssh);
    EXPECT_EQ(read.rdp, expected.rdp);
    EXPECT_EQ(read.terminal, expected.terminal);
    EXPECT_EQ(read.notes, expected.notes);
    EXPECT_EQ(read.lastUsed, expected.lastUsed);
    EXPECT_EQ(read.credentialID, expected.credentialID);
    EXPECT_EQ(read.ftpSecure, expected.ftpSecure);
    EXPECT_EQ(read.s3, expected.s3);
    EXPECT_EQ(read.startupMacroID, expected.startupMacroID);
    EXPECT_EQ(read.startupMacroDelay, expected.startupMacroDelay);
    EXPECT_EQ(read.icon, expected.icon);
    EXPECT_EQ(read.iconTint, expected.iconTint);
    EXPECT_EQ(read, expected);
    // Compares parsed documents, so indentation and key order do not count, but a key added to the
    // encoder fails until the fixture holds it too.
    EXPECT_EQ(expected.toJson(), document);
}

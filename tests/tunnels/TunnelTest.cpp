// The tunnel record: derived texts, validity, the ssh command line and tunnels.json.
#include "tunnels/Tunnel.h"

#include "launch/SSHLegacyStore.h"
#include "launch/SessionLauncher.h"
#include "platform/Process.h"
#include "model/Errors.h"
#include "model/QtPrinters.h"

#include <gtest/gtest.h>

using namespace kol;

namespace {

// The ids are fixed rather than random, so the JSON test can compare the exact text written for
// them. Each tunnel from make() carries this same id.
const QUuid kID = QUuid::fromString(QStringLiteral("6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7E8"));
const QUuid kCredential = QUuid::fromString(QStringLiteral("0B0C0D0E-1111-4222-8333-444455556666"));

Tunnel make(TunnelKind kind = TunnelKind::local)
{
    Tunnel t;
    t.id = kID;
    t.kind = kind;
    t.sshHost = QStringLiteral("bastion");
    return t;
}

// Cuts at spaces, so an expected argument can't itself hold a space or be empty. An option and its
// value, such as "-o" and "BatchMode=yes", become two separate arguments, as ssh receives them.
QStringList words(const char* text) { return QString::fromUtf8(text).split(QLatin1Char(' '), Qt::SkipEmptyParts); }

} // namespace

TEST(Tunnel, SummaryAndTarget)
{
    Tunnel local = make();
    local.destinationHost = QStringLiteral("db");
    local.destinationPort = 5432;
    EXPECT_EQ(local.summary(), QStringLiteral("127.0.0.1:8080 \u2192 db:5432"));
    Tunnel remote = make(TunnelKind::remote);
    EXPECT_EQ(remote.summary(), QStringLiteral("bastion:8080 \u2192 localhost:80"));
    Tunnel socks = make(TunnelKind::dynamic);
    // A dynamic tunnel has no fixed destination: the default localhost:80 is still in the record
    // but stays out of the text.
    socks.listenPort = 1080;
    EXPECT_EQ(socks.summary(), QStringLiteral("SOCKS 127.0.0.1:1080"));

    // One tunnel gains a field at a time: the user is put in front once set, and the port is added
    // once it is no longer the default 22.
    Tunnel t = make();
    EXPECT_EQ(t.sshTarget(), QStringLiteral("bastion"));
    t.sshUser = QStringLiteral("admin");
    EXPECT_EQ(t.sshTarget(), QStringLiteral("admin@bastion"));
    t.sshPort = 2222;
    EXPECT_EQ(t.sshTarget(), QStringLiteral("admin@bastion:2222"));

    EXPECT_EQ(label(TunnelKind::dynamic), QStringLiteral("Redirection dynamique (proxy SOCKS)"));
    EXPECT_EQ(shortLabel(TunnelKind::remote), QStringLiteral("Distant"));
    EXPECT_FALSE(make().usesPassword());
    // With both a key path and a credential set, the credential decides: the tunnel counts as a
    // password tunnel.
    t.privateKeyPath = QStringLiteral("~/.ssh/id");
    t.credentialID = kCredential;
    EXPECT_TRUE(t.usesPassword());
}

TEST(Tunnel, Validity)
{
    // Each case names its change and the expected verdict. The listen port is tried at its edges:
    // 0 and 65536 fail, 65535 passes. A leading dash is refused in the listen host and in the
    // user, because ssh reads words starting with a dash as options, while a space inside the user
    // name passes.
    const struct {
        const char* what;
        std::function<void(Tunnel&)> change;
        bool valid;
    } cases[] = {
        {"defaults", [](Tunnel&) {}, true},
        {"empty ssh host", [](Tunnel& t) { t.sshHost.clear(); }, false},
        {"ssh host with blanks around", [](Tunnel& t) { t.sshHost = QStringLiteral(" bastion\t"); }, true},
        {"listen port 0", [](Tunnel& t) { t.listenPort = 0; }, false},
        {"listen port 65536", [](Tunnel& t) { t.listenPort = 65536; }, false},
        {"listen port 65535", [](Tunnel& t) { t.listenPort = 65535; }, true},
        {"destination of spaces", [](Tunnel& t) { t.destinationHost = QStringLiteral("   "); }, false},
        {"listen host -x", [](Tunnel& t) { t.listenHost = QStringLiteral("-oProxyCommand=x"); }, false},
        {"destination port 0", [](Tunnel& t) { t.destinationPort = 0; }, false},
        {"user with a space", [](Tunnel& t) { t.sshUser = QStringLiteral("jean dupont"); }, true},
        {"user -x", [](Tunnel& t) { t.sshUser = QStringLiteral("-x"); }, false},
        {"host with ;", [](Tunnel& t) { t.sshHost = QStringLiteral("a;b"); }, false},
        {"ssh port is not checked", [](Tunnel& t) { t.sshPort = 0; }, true},
        {"dynamic ignores the destination",
         [](Tunnel& t) {
             // In a local tunnel an empty destination or port 0 is enough to fail. Both are set
             // here and the tunnel is still valid, so the kind must be looked at before the
             // destination.
             t.kind = TunnelKind::dynamic;
             t.destinationHost.clear();
             t.destinationPort = 0;
         },
         true},
        {"remote checks the listen host too",
         [](Tunnel& t) {
             // The listen host must be filled in even for a remote tunnel, although sshArguments()
             // leaves it out of the -R forward.
             t.kind = TunnelKind::remote;
             t.listenHost.clear();
         },
         false},
    };
    for (const auto& c : cases) {
        // A new tunnel for each case keeps one change from leaking into the next.
        Tunnel t = make();
        c.change(t);
        EXPECT_EQ(t.isValid(), c.valid) << c.what;
    }
}

// Compares the whole argument list, so order counts too: the fixed options, the forward, then -p,
// -i and -l when needed, and the host last. The "--" ends the options, so what follows can only be
// read as the host.
TEST(Tunnel, SshArgumentsGoldenTable)
{
    SSHLegacyStore legacy;  // in memory, nothing remembered
    // The home folder is passed in, so "~/.ssh/id_ed25519" becomes "/home/anne/.ssh/id_ed25519"
    // whatever account runs the test.
    const QString home = QStringLiteral("/home/anne");
    const struct {
        const char* what;
        std::function<void(Tunnel&)> change;
        std::optional<QString> credentialUser;
        const char* expected;
    } cases[] = {
        {"key tunnel, port 22, no user, no key", [](Tunnel&) {}, std::nullopt,
         "-N -T -o ExitOnForwardFailure=yes -o ServerAliveInterval=30 -o BatchMode=yes -L 127.0.0.1:8080:localhost:80 -- bastion"},
        {"port 2222 and a key in the home folder",
         [](Tunnel& t) {
             // -p appears because 2222 is not the default; the first row, on port 22, has none.
             t.sshPort = 2222;
             t.privateKeyPath = QStringLiteral("~/.ssh/id_ed25519");
             t.sshUser = QStringLiteral("admin");
         },
         std::nullopt,
         "-N -T -o ExitOnForwardFailure=yes -o ServerAliveInterval=30 -o BatchMode=yes -L 127.0.0.1:8080:localhost:80 "
         "-p 2222 -i /home/anne/.ssh/id_ed25519 -l admin -- bastion"},
        {"remote forward has no listen address",
         [](Tunnel& t) {
             // The forward is "9000:intranet:443", with three parts where a local one has four:
             // the listen host kept in the record is not sent.
             t.kind = TunnelKind::remote;
             t.listenPort = 9000;
             t.destinationHost = QStringLiteral("intranet");
             t.destinationPort = 443;
         },
         std::nullopt,
         "-N -T -o ExitOnForwardFailure=yes -o ServerAliveInterval=30 -o BatchMode=yes -R 9000:intranet:443 -- bastion"},
        {"dynamic", [](Tunnel& t) { t.kind = TunnelKind::dynamic; t.listenPort = 1080; }, std::nullopt,
         "-N -T -o ExitOnForwardFailure=yes -o ServerAliveInterval=30 -o BatchMode=yes -D 127.0.0.1:1080 -- bastion"},
        {"password tunnel: no key, no batch mode, the credential's user",
         [](Tunnel& t) {
             // The key path is set on purpose, to show that a credential drops -i. BatchMode=yes
             // has to go as well, since it forbids ssh to ask for a password.
             // StrictHostKeyChecking=yes makes ssh refuse an unknown host key instead of asking
             // about it, and a single prompt means a wrong password is not asked for again.
             t.credentialID = kCredential;
             t.privateKeyPath = QStringLiteral("~/.ssh/id_ed25519");
         },
         QStringLiteral("koltest"),
         "-N -T -o ExitOnForwardFailure=yes -o ServerAliveInterval=30 -o StrictHostKeyChecking=yes "
         "-o PreferredAuthentications=password,keyboard-interactive -o NumberOfPasswordPrompts=1 "
         "-L 127.0.0.1:8080:localhost:80 -l koltest -- bastion"},
        {"password tunnel: its own user wins",
         [](Tunnel& t) {
             // Both users are known here: "admin" from the tunnel is used and "koltest" from the
             // credential is not.
             t.credentialID = kCredential;
             t.sshUser = QStringLiteral("admin");
         },
         QStringLiteral("koltest"),
         "-N -T -o ExitOnForwardFailure=yes -o ServerAliveInterval=30 -o StrictHostKeyChecking=yes "
         "-o PreferredAuthentications=password,keyboard-interactive -o NumberOfPasswordPrompts=1 "
         "-L 127.0.0.1:8080:localhost:80 -l admin -- bastion"},
        {"key tunnel never takes the credential's user", [](Tunnel&) {}, QStringLiteral("koltest"),
         "-N -T -o ExitOnForwardFailure=yes -o ServerAliveInterval=30 -o BatchMode=yes -L 127.0.0.1:8080:localhost:80 -- bastion"},
        {"IPv6 addresses are bracketed in the forward",
         [](Tunnel& t) {
             // Colons separate the parts of a forward, so a bare IPv6 address could not be told
             // from them. With brackets it reads [::1]:8080:[fe80::2]:80. The next row checks that
             // an address already in brackets does not get a second pair.
             t.listenHost = QStringLiteral("::1");
             t.destinationHost = QStringLiteral("fe80::2");
         },
         std::nullopt,
         "-N -T -o ExitOnForwardFailure=yes -o ServerAliveInterval=30 -o BatchMode=yes -L [::1]:8080:[fe80::2]:80 -- bastion"},
        {"already bracketed stays", [](Tunnel& t) { t.kind = TunnelKind::dynamic; t.listenHost = QStringLiteral("[::1]"); },
         std::nullopt,
         "-N -T -o ExitOnForwardFailure=yes -o ServerAliveInterval=30 -o BatchMode=yes -D [::1]:8080 -- bastion"},
    };
    for (const auto& c : cases) {
        Tunnel t = make();
        c.change(t);
        EXPECT_EQ(t.sshArguments(std::nullopt, &legacy, c.credentialUser, home), words(c.expected)) << c.what;
    }
    Tunnel v6 = make();
    v6.listenHost = QStringLiteral("::1");
    EXPECT_EQ(v6.listenHost, QStringLiteral("::1"));  // the stored value is not changed
}

TEST(Tunnel, JsonWritesSortedKeysAndOptionalCredential)
{
    Tunnel t = make();
    t.name = QStringLiteral("Base");
    // Without a credential the key is left out altogether, not written as null.
    const QByteArray without = Tunnel::encodeList({t});
    EXPECT_FALSE(without.contains("credentialID"));
    // The id is written in capitals and without braces, unlike QUuid's own toString(), which gives
    // small letters in braces.
    EXPECT_TRUE(without.contains("\"id\": \"6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7E8\""));
    // The list holds one tunnel, so the first position of each key belongs to it and comparing
    // positions shows the order of the keys.
    EXPECT_LT(without.indexOf("\"destinationHost\""), without.indexOf("\"destinationPort\""));
    EXPECT_LT(without.indexOf("\"kind\""), without.indexOf("\"listenHost\""));
    t.credentialID = kCredential;
    const QByteArray with = Tunnel::encodeList({t});
    EXPECT_TRUE(with.contains("\"credentialID\": \"0B0C0D0E-1111-4222-8333-444455556666\""));
    // The round trip compares whole records, so it relies on the tunnel's own equality.
    EXPECT_EQ(Tunnel::decodeList(with), QList<Tunnel>{t});
    EXPECT_EQ(Tunnel::decodeList(without).first().credentialID, std::nullopt);
    EXPECT_TRUE(Tunnel::decodeList("[]").isEmpty());
}

TEST(Tunnel, JsonReadingIsStrict)
{
    // Valid text for one tunnel. The bad inputs for single keys are this text with one thing
    // altered, so a refusal can only come from that change.
    const std::string good = Tunnel::encodeList({make()}).toStdString();
    const auto without = [&](const char* key) {
        nlohmann::json j = nlohmann::json::parse(good);
        j[0].erase(key);
        return QByteArray::fromStdString(j.dump());
    };
    // Replaces a key or adds it: "credentialID" is absent from the good text, so setting it to 12
    // adds it. Parsing anew on each call keeps the cases apart.
    const auto with = [&](const char* key, nlohmann::json value) {
        nlohmann::json j = nlohmann::json::parse(good);
        j[0][key] = value;
        return QByteArray::fromStdString(j.dump());
    };
    // Each of these must throw, the last one included: one bad entry fails the whole list and is
    // not skipped in favour of the good one.
    const struct {
        const char* what;
        QByteArray bytes;
    } bad[] = {
        {"no listenHost", without("listenHost")},
        {"no id", without("id")},
        {"no name", without("name")},
        {"no sshPort", without("sshPort")},
        {"unknown kind", with("kind", "socks")},
        {"port as text", with("listenPort", "8080")},
        {"port with a fraction", with("listenPort", 80.5)},
        {"id not a UUID", with("id", "x")},
        {"credential not a UUID", with("credentialID", 12)},
        {"not an array", QByteArray("{}")},
        {"not JSON", QByteArray("[{")},
        {"one good, one bad", QByteArray("[") + QByteArray::fromStdString(nlohmann::json::parse(good)[0].dump()) + ",{}]"},
    };
    for (const auto& c : bad)
        EXPECT_THROW(Tunnel::decodeList(c.bytes), DecodeError) << c.what;
    // A null credential is accepted, while a number in the same place is refused above.
    EXPECT_NO_THROW(Tunnel::decodeList(with("credentialID", nullptr)));
}

TEST(Tunnel, AgentSocketWithABlankIsQuotedSoSshTakesIt)
{
    LaunchSettings settings;
    settings.agentSocketPath = QStringLiteral("/tmp/mes agents/s.sock");
    const QStringList options = SessionLauncher::agentOptions(settings);
    // The quotes are part of the argument itself. No shell is involved: ssh parses an -o value
    // like a line of its configuration file, where an unquoted blank would end the path after
    // "/tmp/mes".
    EXPECT_EQ(options, (QStringList{QStringLiteral("-o"), QStringLiteral("IdentityAgent=\"/tmp/mes agents/s.sock\"")}));
    settings.agentSocketPath = QStringLiteral("/tmp/agent.sock");
    EXPECT_EQ(SessionLauncher::agentOptions(settings).last(), QStringLiteral("IdentityAgent=/tmp/agent.sock"));

    // The real ssh reads the quoted value back whole.
    ProcessRequest request;
    // With -G ssh prints the settings it ends up with and exits without connecting, so the host
    // name need not exist. "-F /dev/null" keeps the machine's own ssh configuration out of the
    // result.
    request.program = "/usr/bin/ssh";
    request.arguments = {"-G", "-F", "/dev/null", options[0].toStdString(), options[1].toStdString(), "exemple"};
    const ProcessResult result = runProcess(request);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // The line break in the searched text proves that the path ends there, with no quote left
    // behind it.
    EXPECT_NE(result.out.find("identityagent /tmp/mes agents/s.sock\n"), std::string::npos) << result.out;
}

// Collecting local data as sync items (categories, home-folder key paths, passwords only when
// allowed, pins without loopback hosts, known_hosts) and the synced preferences' bounds.
#include "KnownHostsToolHelpers.h"
#include "app/AppState.h"
#include "credentials/CredentialStore.h"
#include "model/AppSettings.h"
#include "model/RDPTrustStore.h"
#include "model/SessionStore.h"
#include "support/StateSetup.h"
#include "sync/SyncLocalData.h"
#include "sync/SyncMerge.h"
#include "terminal/macros/MacroStore.h"
#include "tunnels/TunnelManager.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kol;
using namespace kol::test;

namespace {

// Fills the stores of an application state set up in a temporary folder and checks what
// SyncLocalData::collect makes of them: a map from item id to an entry with its type, data and
// hash. The fixture owns the state and the two pin stores, and data() only points at them, so a
// test fills the stores first and collects afterwards. The category test needs no state and stands
// outside the fixture, while the last test works on the settings through their table of specs
// instead of collecting.
class SyncLocalDataTest : public ::testing::Test {
protected:
    // Declared first because the members below are built from its path. Members are destroyed in
    // reverse order, so the folder goes only after the stores that keep files in it.
    QTemporaryDir dir;
    AppState state{setupIn(dir)};
    RDPTrustStore rdp{QStringLiteral("rdp-known-hosts.json"), dir.path()};
    RDPTrustStore s3{QStringLiteral("s3-known-hosts.json"), dir.path()};
    // The tests hash expected data with this same object, so both sides of a comparison use the
    // same 32 bytes.
    const SyncHasher hasher{QByteArray(32, '\x05')};

    // The result holds plain pointers into the fixture and must not outlive it. The known_hosts
    // file is left unset here; a test that wants ssh keys sets it on its own copy.
    SyncLocalData data()
    {
        SyncLocalData d;
        d.sessions = &state.store();
        d.credentials = &state.credentials();
        d.macros = &state.macros();
        d.tunnels = &state.tunnels();
        d.settings = &state.settings();
        d.rdpTrust = &rdp;
        d.s3Trust = &s3;
        return d;
    }

    // A type without entries is absent from the result, so comparing the whole map also proves
    // that no unexpected type was collected.
    static std::map<QString, int> typeCounts(const std::map<QString, SyncLocalEntry>& entries)
    {
        std::map<QString, int> out;
        for (const auto& [id, entry] : entries)
            ++out[entry.type];
        return out;
    }
};

// Entries are keyed by the id in lower case without the braces QUuid adds by default; at() throws
// for any other form.
QString lowerID(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toLower(); }

} // namespace

TEST(SyncCategories, IncludesAndJSON)
{
    SyncCategories c;
    c.sessions = false;
    c.settings = false;
    // A folder has no switch of its own and follows sessions, hence false here. "passwords" names
    // a switch, not an item type, so it is false although that switch is on by default.
    const std::vector<std::pair<const char*, bool>> cases = {
        {"session", false}, {"folder", false}, {"credential", true}, {"macro", true}, {"tunnel", true},
        {"hostkey", true},  {"setting", false}, {"Session", false},  {"passwords", false}, {"", false},
    };
    for (const auto& [type, included] : cases)
        EXPECT_EQ(c.includes(QString::fromLatin1(type)), included) << type;

    EXPECT_EQ(SyncCategories::fromJSON(c.toJSON()), c);
    // One absent member refuses the whole object rather than falling back to a default.
    JSONValue missing = c.toJSON();
    missing.object()->erase("hostKeys");
    EXPECT_FALSE(SyncCategories::fromJSON(missing));
    // The number 1 is not taken for true.
    JSONValue wrongKind = c.toJSON();
    (*wrongKind.object())["macros"] = 1;
    EXPECT_FALSE(SyncCategories::fromJSON(wrongKind));
}

TEST_F(SyncLocalDataTest, CategoriesGateWhatIsCollected)
{
    Session session;
    session.name = QStringLiteral("Web");
    session.host = QStringLiteral("web.example.org");
    state.store().add({session}, {QStringLiteral("Prod")});
    Credential credential = Credential::make();
    credential.name = QStringLiteral("Admin");
    ASSERT_TRUE(state.credentials().upsert(credential, SecretText(QStringLiteral("s3cret"))));
    Macro macro;
    macro.name = QStringLiteral("m");
    state.macros().upsert(macro);
    Tunnel tunnel;
    tunnel.sshHost = QStringLiteral("bastion");
    state.tunnels().upsert(tunnel);

    SyncCategories all;
    auto entries = data().collect(all, hasher);
    // The 13 settings are there although the test changed none: each spec gives an entry, whatever
    // its value. Host keys are missing from the map because no pin or known_hosts file exists yet.
    EXPECT_EQ(typeCounts(entries), (std::map<QString, int>{{QStringLiteral("session"), 1}, {QStringLiteral("folder"), 1},
                                                           {QStringLiteral("credential"), 1}, {QStringLiteral("macro"), 1},
                                                           {QStringLiteral("tunnel"), 1}, {QStringLiteral("setting"), 13}}));
    const SyncLocalEntry& cred = entries.at(lowerID(credential.id));
    EXPECT_EQ(*cred.data.member("password"), JSONValue("s3cret"));
    for (const auto& [id, entry] : entries)
        EXPECT_EQ(entry.hash, hasher.hash(entry.data)) << id.toStdString();
    // The id of a folder is derived from its path, so the path is all its data has to carry.
    EXPECT_EQ(entries.at(SyncMerge::derivedID(QStringLiteral("folder"), QStringLiteral("Prod"))).data,
              JSONValue(JSONValue::Object{{"path", "Prod"}}));

    // Turning passwords off drops the member, not the item: at() still has to find the credential.
    SyncCategories noPasswords;
    noPasswords.passwords = false;
    EXPECT_FALSE(data().collect(noPasswords, hasher).at(lowerID(credential.id)).data.member("password"));

    // Passwords travel inside credentials, so with that category off the password switch alone
    // collects nothing.
    SyncCategories passwordsOnly{false, false, true, false, false, false, false};
    EXPECT_TRUE(data().collect(passwordsOnly, hasher).empty());
}

TEST_F(SyncLocalDataTest, SessionsTravelWithoutLastUseAndWithHomeRelativeKeys)
{
    const QString home = QDir::homePath();
    Session used;
    used.name = QStringLiteral("A");
    used.host = QStringLiteral("a");
    used.ssh.privateKeyPath = home + QStringLiteral("/.ssh/id_ed25519");
    // Copied before either is stored, so the two sessions differ in their id alone until one is
    // marked used.
    Session neverUsed = used;
    neverUsed.id = QUuid::createUuid();
    state.store().add({used, neverUsed});
    state.store().markUsed(used.id);

    const auto entries = data().collect(SyncCategories(), hasher);
    const auto& a = entries.at(lowerID(used.id));
    const auto& b = entries.at(lowerID(neverUsed.id));
    // The ids differ by design and are taken out of copies; equal hashes of the rest then show
    // that marking a session used would not count as an edit to send.
    JSONValue aWithoutID = a.data, bWithoutID = b.data;
    aWithoutID.object()->erase("id");
    bWithoutID.object()->erase("id");
    EXPECT_EQ(hasher.hash(aWithoutID), hasher.hash(bWithoutID));
    EXPECT_FALSE(a.data.member("lastUsed"));
    EXPECT_EQ(*a.data.member("ssh")->member("privateKeyPath"), JSONValue("~/.ssh/id_ed25519"));
    EXPECT_EQ(state.store().session(used.id)->ssh.privateKeyPath, home + QStringLiteral("/.ssh/id_ed25519")); // stored as it was

    // Only a path below the home folder is shortened, and the match must end at a slash: with
    // /home/ann as home, /home/ann/.ssh/k becomes ~/.ssh/k while /home/annx/k stays. The home
    // folder itself, a path already starting with ~ and an empty one stay too.
    const std::vector<std::pair<QString, QString>> paths = {
        {home + QStringLiteral("/.ssh/k"), QStringLiteral("~/.ssh/k")},
        {home, home},
        {home + QStringLiteral("x/k"), home + QStringLiteral("x/k")},
        {QStringLiteral("/etc/ssh/k"), QStringLiteral("/etc/ssh/k")},
        {QStringLiteral("~/k"), QStringLiteral("~/k")},
        {QString(), QString()},
    };
    for (const auto& [stored, sent] : paths)
        EXPECT_EQ(SyncLocalData::homeForm(stored), sent) << stored.toStdString();
}

TEST_F(SyncLocalDataTest, FoldersSkipTheEmptyPathButTheMapKeepsIt)
{
    const QSet<QString> folders = {QString(), QStringLiteral("Prod/Web")};
    const auto byID = SyncLocalData::foldersByID(folders);
    EXPECT_EQ(byID.size(), 2u);
    EXPECT_EQ(byID.at(SyncMerge::derivedID(QStringLiteral("folder"), QString())), QString());
    state.store().add({}, {QStringLiteral("Prod/Web")});
    SyncCategories c;
    const auto entries = data().collect(c, hasher);
    // contains() counts as 1 or 0, so the empty path is subtracted only if the store lists it:
    // with the empty path and one other, 2 - 1 = 1 folder is expected.
    EXPECT_EQ(typeCounts(entries)[QStringLiteral("folder")], int(state.store().folders().size() - state.store().folders().contains(QString())));
}

TEST_F(SyncLocalDataTest, PinsAndKnownHosts)
{
    // The stores already exist when their files are written, so the test relies on the pins being
    // read after this point. Both loopback pins must drop out, leaving one.
    writeFileBytes(rdp.filePath(), R"({"127.0.0.1:3389":"aa","[::1]:3389":"bb","Srv.Example.org:3389":"cc"})");
    writeFileBytes(s3.filePath(), R"({"s3.example.org:443":"dd","bad":1})"); // not all strings: nothing
    const QString kh = dir.path() + QStringLiteral("/known_hosts");
    const QStringList key = toolKey(QStringLiteral("ed25519"));
    // The same host twice, in different case and with one key type. Both lines lead to the same
    // derived id, and the key of the first is expected.
    writeFileBytes(kh, QStringLiteral("Host.Example.org %1\nhost.example.org %2 %3\n")
                           .arg(key.join(u' '), key.value(0), QStringLiteral("AAAAC3NzaC1lZDI1NTE5AAAAIOther0000000000000000000000000000000"))
                           .toUtf8());
    SyncLocalData d = data();
    EXPECT_FALSE(d.sshProposals());
    d.knownHostsFile = kh;
    const auto entries = d.collect(SyncCategories(), hasher);

    // The name behind the id has the host in lower case, while the pin's data keeps the case it
    // was stored with. An ssh name also ends in the key type, so one host can have an item per
    // type.
    const QString rdpID = SyncMerge::derivedID(QStringLiteral("hostkey"), QStringLiteral("rdp|srv.example.org:3389"));
    const QString sshID = SyncMerge::derivedID(QStringLiteral("hostkey"), QStringLiteral("ssh|host.example.org|ssh-ed25519"));
    EXPECT_EQ(typeCounts(entries)[QStringLiteral("hostkey")], 2);
    EXPECT_EQ(entries.at(rdpID).data,
              JSONValue(JSONValue::Object{{"scope", "rdp"}, {"host", "Srv.Example.org:3389"}, {"fingerprint", "cc"}}));
    EXPECT_EQ(entries.at(sshID).data, JSONValue(JSONValue::Object{{"scope", "ssh"}, {"host", "host.example.org"},
                                                                  {"keyType", key.value(0)}, {"key", key.value(1)}}));

    // Proposals sit beside a known_hosts file of its own, in the application folder for the user's.
    EXPECT_EQ(d.sshProposals()->path(), kh + QStringLiteral("-proposed.json"));
    d.knownHostsFile = QDir::homePath() + QStringLiteral("/.ssh/known_hosts");
    EXPECT_TRUE(d.sshProposals()->path().endsWith(QLatin1String("/Kolvenmark/ssh-known-hosts-proposed.json")));
}

TEST_F(SyncLocalDataTest, SettingBounds)
{
    const auto& specs = SyncLocalData::settingSpecs();
    ASSERT_EQ(specs.size(), 13u);
    // An unknown key throws, so a misspelt case fails the test instead of being skipped.
    auto spec = [&](const char* key) -> const SyncLocalData::SettingSpec& {
        for (const auto& s : specs)
            if (s.key == QLatin1String(key))
                return s;
        throw std::runtime_error(key);
    };
    AppSettings& settings = state.settings();
    struct Case {
        const char* key;
        JSONValue value;
        bool accepted;
    };
    // The cases run in order on the same settings, and the last accepted font size, the integer
    // 20, is what the checks after the loop read. Both ends of a range are accepted: 8 and 32 for
    // the font size, 1 and 20 for the attempts. The font size takes integers and doubles, the
    // attempts integers only, so 5.0 is refused.
    const std::vector<Case> cases = {
        {"fontSize", 8, true},          {"fontSize", 32.0, true},       {"fontSize", 7.9, false},
        {"fontSize", 32.5, false},      {"fontSize", "12", false},      {"fontSize", 20, true},
        {"autoReconnectAttempts", 1, true}, {"autoReconnectAttempts", 20, true}, {"autoReconnectAttempts", 0, false},
        {"autoReconnectAttempts", 21, false}, {"autoReconnectAttempts", 5.0, false},
        {"pinnedTools", JSONValue(JSONValue::Array{1}), false}, {"pinnedTools", JSONValue(JSONValue::Array{}), true},
        {"pinnedTools", JSONValue(JSONValue::Array{"ping", "dig"}), true},
        {"defaultUsername", "", true},  {"defaultUsername", "alice", true}, {"defaultUsername", "-oProxyCommand=x", false},
        {"defaultUsername", 3, false},
        {"theme", "nord", true},        {"theme", "nope", false},       {"theme", true, false},
        {"autoReconnect", false, true}, {"autoReconnect", 0, false},    {"confirmOnCloseTab", "true", false},
    };
    for (const Case& c : cases) {
        // Read before the call, to show that a refused value leaves the setting as it was.
        const JSONValue before = spec(c.key).get(settings);
        EXPECT_EQ(spec(c.key).set(settings, c.value), c.accepted) << c.key << ' ' << c.value.text();
        if (c.accepted)
            EXPECT_EQ(spec(c.key).get(settings), c.value) << c.key;
        else
            EXPECT_EQ(spec(c.key).get(settings), before) << c.key;
    }
    EXPECT_EQ(settings.fontSize(), 20.0); // the int taken as a double
    EXPECT_EQ(*spec("fontSize").get(settings).floating(), 20.0);

    // The current value is accepted and writes nothing.
    QSignalSpy changed(&settings, &AppSettings::changed);
    // What get returns must pass the checks of set, such as the font size, which comes back as the
    // double 20.0.
    for (const auto& s : specs)
        EXPECT_TRUE(s.set(settings, s.get(settings))) << s.key.toStdString();
    EXPECT_EQ(changed.count(), 0);
}

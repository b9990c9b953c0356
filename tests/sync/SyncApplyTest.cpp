// Applying received items to a second data folder: the round trip through collect, the outcome of
// each kind of item, holds and their previews, removals, host keys, and one vault write per call.
#include "KnownHostsToolHelpers.h"
#include "app/AppState.h"
#include "credentials/CredentialStore.h"
#include "credentials/SecretVault.h"
#include "model/AppSettings.h"
#include "model/RDPTrustStore.h"
#include "model/SessionStore.h"
#include "platform/SettingsStore.h"
#include "support/StateSetup.h"
#include "sync/SyncLocalData.h"
#include "sync/SyncMerge.h"
#include "terminal/macros/MacroStore.h"
#include "tunnels/TunnelManager.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace kol;
using namespace kol::test;
using Kind = SyncApplyResult::Kind;

namespace {

const QString device = QStringLiteral("0123456789abcdef0123456789abcdef");

// Results are looked up by the exact string the item was sent under, so every id made from a UUID
// goes through this one form: lower case, no braces.
QString lowerID(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toLower(); }

// Everything but id, type and data is fixed, so a test varies only what it is about, and an item
// handed back inside a pending approval can be compared whole with the one sent.
SyncItem item(const QString& id, const char* type, std::optional<JSONValue> data)
{
    return SyncItem{id, QString::fromLatin1(type), 1700000000000, 1, device, false, std::move(data)};
}
// A deletion carries the deleted flag and no data. The receiver has nothing but the type and the
// id to find what to remove, which is why the folder ids in the removal test must be derivable
// from the path.
SyncItem tombstone(const QString& id, const char* type)
{
    return SyncItem{id, QString::fromLatin1(type), 1700000000000, 1, device, true, std::nullopt};
}

template <typename Record>
JSONValue json(const Record& record)
{
    // Uses the record's own toJson, so a received item has the shape the program itself writes;
    // tests that need malformed data build the JSON object by hand instead.
    return JSONValue::fromJson(record.toJson());
}

// One computer: its state in its own folder, its vault in memory with a store counter.
struct Computer {
    // The order of these members matters: they are initialised from top to bottom, and the vault,
    // the state and both trust stores take their paths from dir, while the state also needs the
    // vault. Destruction runs the other way, so the folder outlives everything that has files in
    // it.
    QTemporaryDir dir;
    std::shared_ptr<MemoryVaultBackend> backend = std::make_shared<MemoryVaultBackend>();
    SecretVault vault{backend, nullptr, std::make_shared<SettingsStore>(dir.filePath(QStringLiteral("vault.conf")))};
    // The lambda runs at once, during member initialisation. It puts the credentials on this
    // computer's own vault, so that their writes show in backend->storeCount, which the tests use
    // to count vault writes.
    AppState state{[this] {
        AppStateSetup s = setupIn(dir);
        s.credentialSecrets = std::make_shared<KeychainSecrets>(VaultServices::credentials(), QStringList{}, vault);
        return s;
    }()};
    RDPTrustStore rdp{QStringLiteral("rdp-known-hosts.json"), dir.path()};
    RDPTrustStore s3{QStringLiteral("s3-known-hosts.json"), dir.path()};

    // Each call builds a new set of pointers to this computer's parts, so the Computer must
    // outlive it. Tests apply through one such object and read the SSH proposals through another,
    // so proposals have to be kept somewhere that outlasts a single SyncLocalData.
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
        d.knownHostsFile = dir.filePath(QStringLiteral("known_hosts"));
        return d;
    }
};

// Sends one change and no removals. Approval goes by item id: with an id in `approved`, an item
// that would be held is written as received.
std::map<QString, SyncApplyResult> applyOne(Computer& c, const SyncItem& change, const QSet<QString>& approved = {},
                                            SyncCategories categories = {})
{
    return c.data().apply({change}, {}, categories, approved, true);
}

Session sshSession(const char* name)
{
    Session s;
    s.name = QString::fromLatin1(name);
    s.host = QStringLiteral("srv.example.org");
    // Agent forwarding would make a received session wait for approval. Switched off, the plain
    // session is simply applied, and a test that expects a hold adds the one risky field itself.
    s.ssh.agentForwarding = false;
    return s;
}

} // namespace

namespace kol {
// It has to be in namespace kol, where GoogleTest finds it by argument-dependent lookup; in the
// unnamed namespace above it would not be found, and a failed comparison would not show the kind
// and text.
void PrintTo(const SyncApplyResult& r, std::ostream* os)
{
    // Indexed by the numeric value of the kind, so the names must stay in the order of the Kind
    // enumerators; a new kind needs its name at the same position.
    static const char* names[] = {"rejected", "hostKeyMismatch", "held", "applied", "skipped", "proposed"};
    *os << names[int(r.kind)] << '(' << r.text.toStdString() << ')';
}
} // namespace kol

// Fills A with items of many types, sends everything A collects to an empty B, accepts the host
// keys there, and collects from B. Comparing the two collections by id and hash shows a field lost
// or altered on the way in either direction.
TEST(SyncApply, CollectApplyCollectGivesTheSameItems)
{
    Computer a, b;
    // One hasher serves both sides, because the hashes of A and B are compared with each other at
    // the end.
    const SyncHasher hasher(QByteArray(32, '\x09'));
    Session session = sshSession("Web");
    // An absolute path under this home folder would be wrong on a computer with another user name;
    // the last check of the test expects B to store it with "~" instead.
    session.ssh.privateKeyPath = QDir::homePath() + QStringLiteral("/.ssh/id_ed25519");
    session.folder = QStringLiteral("Prod/Web");
    // "Prod/Web" is also the folder of a session, but no session is in "Vide", so that one reaches
    // B only if folders travel as items of their own.
    a.state.store().add({session, sshSession("Autre")}, {QStringLiteral("Prod/Web"), QStringLiteral("Vide")});
    Credential first = Credential::make();
    first.name = QStringLiteral("Admin");
    Credential second = Credential::make();
    second.name = QStringLiteral("Backup");
    ASSERT_TRUE(a.state.credentials().upsert(first, SecretText(QStringLiteral("pw1"))));
    ASSERT_TRUE(a.state.credentials().upsert(second, SecretText(QStringLiteral("pw2"))));
    Macro macro;
    macro.name = QStringLiteral("ls");
    macro.steps = {MacroStep::makeText(QStringLiteral("ls\r"))};
    a.state.macros().upsert(macro);
    Tunnel tunnel;
    tunnel.name = QStringLiteral("DB");
    tunnel.sshHost = QStringLiteral("bastion");
    a.state.tunnels().upsert(tunnel);
    a.state.settings().setFontSize(17);
    a.state.settings().setPinnedTools({QStringLiteral("ping")});
    // The pin goes straight into the file after the trust store was constructed, and collecting
    // must still find it. Were it missed, A would have one item fewer than B, which gets the same
    // pin through trust() below, and the size check would fail.
    writeFileBytes(a.rdp.filePath(), R"({"rdp.example.org:3389":"ab:cd"})");
    const QStringList key = toolKey(QStringLiteral("ed25519"));
    writeFileBytes(a.data().knownHostsFile.value(), QStringLiteral("ssh.example.org %1\n").arg(key.join(u' ')).toUtf8());

    const auto fromA = a.data().collect(SyncCategories(), hasher);
    std::vector<SyncItem> changes;
    // Each collected entry is turned into an item as if it had come from another device, under the
    // id it was collected with, so the results can be matched with A's entries.
    for (const auto& [id, entry] : fromA)
        changes.push_back(item(id, entry.type.toLatin1().constData(), entry.data));

    // The count is taken as a difference, since setting up B may already have written to the
    // vault. Two credentials with passwords written one by one would give 2 and fail the check.
    const int storesBefore = b.backend->storeCount;
    const auto results = b.data().apply(changes, {}, SyncCategories(), {}, true);
    EXPECT_LE(b.backend->storeCount - storesBefore, 1); // both passwords in one vault write
    // Fatal on purpose: the loop below looks up every result id in fromA. Equal sizes also show
    // that each item got an answer, none being dropped silently.
    ASSERT_EQ(results.size(), fromA.size());
    for (const auto& [id, result] : results) {
        const QString type = fromA.at(id).type;
        // Host keys arrive as proposals, never straight into the trust files.
        const Kind expected = type == QLatin1String("hostkey") ? Kind::proposed : Kind::applied;
        EXPECT_EQ(result.kind, expected) << type.toStdString() << ' ' << result.text.toStdString();
    }
    // Accepting the proposals makes B hold what A holds.
    for (const auto& entry : b.data().sshProposals()->all())
        SyncKnownHosts::apply({entry}, b.data().knownHostsFile.value(), true);
    // RDP pins are not among the SSH proposals accepted above, so this one is accepted by trusting
    // it directly in B's store.
    b.rdp.trust(QStringLiteral("rdp.example.org:3389"), QStringLiteral("ab:cd"));

    const auto fromB = b.data().collect(SyncCategories(), hasher);
    ASSERT_EQ(fromB.size(), fromA.size());
    for (const auto& [id, entry] : fromA) {
        ASSERT_TRUE(fromB.count(id)) << entry.type.toStdString();
        // Equal hashes mean equal synced content; the data text is printed on failure because a
        // hash alone would not tell which field differs.
        EXPECT_EQ(fromB.at(id).hash, entry.hash) << entry.type.toStdString() << ' ' << entry.data.text();
    }
    EXPECT_EQ(b.state.store().session(session.id)->ssh.privateKeyPath, QStringLiteral("~/.ssh/id_ed25519"));
}

// Separates two refusals: "skipped" for what this computer does not take, such as an unknown type
// or a category switched off, and "rejected", with a message, for a known type whose data cannot
// be read or fails a check. No case is meant to write anything, so one computer and mostly one id
// serve them all.
TEST(SyncApply, GateAndRejections)
{
    Computer c;
    const QString id = lowerID(QUuid::createUuid());
    Session unsafe = sshSession("X");
    // ssh would read a host that starts with a dash as an option, and ProxyCommand runs a command,
    // so such a session must be refused outright and not merely held for approval.
    unsafe.host = QStringLiteral("-oProxyCommand=evil");
    Tunnel badTunnel;
    // The tunnel has readable JSON but an empty SSH host, so it gets past decoding and fails the
    // validity check; the empty object in the case before it fails already at decoding.
    badTunnel.sshHost = QString();
    SyncCategories noSessions;
    noSessions.sessions = false;
    struct Case {
        const char* what;
        SyncItem change;
        SyncCategories categories;
        // Compared whole, kind and text, so changing the wording of a rejection in the program
        // also means changing it here.
        SyncApplyResult expected;
    };
    // The two settings show the boundary: "fontName" is not a synced setting and is skipped, while
    // "fontSize" is one, so its value is checked and 40 is rejected, whereas the round trip above
    // passes 17.
    const std::vector<Case> cases = {
        {"id not a uuid", item(QStringLiteral("not-a-uuid"), "session", json(sshSession("A"))), {}, SyncApplyResult::skipped()},
        {"category off", item(id, "session", json(sshSession("A"))), noSessions, SyncApplyResult::skipped()},
        {"no data", item(id, "session", std::nullopt), {}, SyncApplyResult::skipped()},
        {"unknown type", item(id, "gadget", JSONValue(JSONValue::Object{})), {}, SyncApplyResult::skipped()},
        {"unreadable session", item(id, "session", JSONValue(JSONValue::Object{{"port", "x"}})), {},
         SyncApplyResult::rejected(QStringLiteral("session illisible"))},
        {"unsafe session", item(id, "session", json(unsafe)), {},
         SyncApplyResult::rejected(QStringLiteral("session refusée par les contrôles de sécurité"))},
        {"unreadable credential", item(id, "credential", JSONValue("x")), {}, SyncApplyResult::rejected(QStringLiteral("identifiant illisible"))},
        {"unreadable macro", item(id, "macro", JSONValue(JSONValue::Object{{"steps", 3}})), {},
         SyncApplyResult::rejected(QStringLiteral("macro illisible"))},
        {"unreadable tunnel", item(id, "tunnel", JSONValue(JSONValue::Object{})), {}, SyncApplyResult::rejected(QStringLiteral("tunnel illisible"))},
        {"invalid tunnel", item(id, "tunnel", json(badTunnel)), {},
         SyncApplyResult::rejected(QStringLiteral("tunnel refusé par les contrôles de sécurité"))},
        {"unreadable ssh key", item(id, "hostkey", JSONValue(JSONValue::Object{{"scope", "ssh"}, {"host", "h"}})), {},
         SyncApplyResult::rejected(QStringLiteral("empreinte illisible"))},
        {"unknown setting", item(id, "setting", JSONValue(JSONValue::Object{{"key", "fontName"}, {"value", "Mono"}})), {},
         SyncApplyResult::skipped()},
        {"refused setting", item(id, "setting", JSONValue(JSONValue::Object{{"key", "fontSize"}, {"value", 40}})), {},
         SyncApplyResult::rejected(QStringLiteral("réglage « fontSize » invalide"))},
    };
    for (const Case& k : cases) {
        const auto results = applyOne(c, k.change, {}, k.categories);
        ASSERT_EQ(results.size(), 1u) << k.what;
        EXPECT_EQ(results.begin()->second, k.expected) << k.what << " → " << results.begin()->second.text.toStdString();
    }
    // A refusal must also leave the stores alone, not just report the right kind.
    EXPECT_TRUE(c.state.store().sessions().isEmpty());
    EXPECT_TRUE(c.state.tunnels().tunnels().isEmpty());
}

// Paths with an empty component, a slash at either end, a leading blank or no text at all are
// refused rather than tidied up. A folder's id is derived from its path, so a path changed on
// arrival would no longer match its id.
TEST(SyncApply, FoldersMustBeInNormalForm)
{
    Computer c;
    const std::vector<std::pair<const char*, bool>> cases = {
        {"Prod/Web", true}, {"Prod//Web", false}, {"/Prod", false}, {"Prod/", false}, {" Prod", false}, {"", false},
    };
    for (const auto& [path, ok] : cases) {
        // The id is derived from the very path sent, malformed or not, so that the form of the
        // path is the only thing left to decide the outcome.
        const QString id = SyncMerge::derivedID(QStringLiteral("folder"), QString::fromUtf8(path));
        const auto results = applyOne(c, item(id, "folder", JSONValue(JSONValue::Object{{"path", path}})));
        EXPECT_EQ(results.at(id), ok ? SyncApplyResult::applied() : SyncApplyResult::rejected(QStringLiteral("dossier illisible"))) << path;
    }
    EXPECT_EQ(c.state.store().folders().contains(QStringLiteral("Prod/Web")), true);
}

// One item is sent twice, first without and then with approval. In between the session exists in a
// restricted form, so the user gets the harmless changes at once and the risky field waits.
TEST(SyncApply, SessionsHeldRestrictedOrApplied)
{
    Computer c;
    Session local = sshSession("Srv");
    c.state.store().add({local});
    // Gives the local session a last use, which belongs to this computer and must survive both the
    // restricted and the approved write.
    c.state.store().markUsed(local.id);
    const auto usedAt = c.state.store().session(local.id)->lastUsed;
    ASSERT_TRUE(usedAt);
    const QString id = lowerID(local.id);

    Session withArgs = local;
    // The received session carries no last use, so a value found afterwards can come only from the
    // local one; a plain overwrite would clear it.
    withArgs.lastUsed.reset();
    withArgs.ssh.extraArguments = QStringLiteral("-v");
    const SyncItem received = item(id, "session", json(withArgs));
    const auto held = applyOne(c, received).at(id);
    // Fatal, because the next lines dereference `pending`, which only a held result is sure to
    // carry.
    ASSERT_EQ(held.kind, Kind::held);
    EXPECT_EQ(held.pending->reasons, QStringList{QStringLiteral("options ssh avancées")});
    EXPECT_EQ(held.pending->title, QStringLiteral("Srv"));
    // The approval keeps the item as received, extra arguments included. Had it kept the
    // restricted form, approving later could not bring "-v" back.
    EXPECT_EQ(held.pending->item, received);
    EXPECT_TRUE(c.state.store().session(local.id)->ssh.extraArguments.isEmpty()); // restricted form written
    EXPECT_EQ(c.state.store().session(local.id)->lastUsed, usedAt);

    // The same item approved is written as received.
    EXPECT_EQ(applyOne(c, received, {id}).at(id), SyncApplyResult::applied());
    EXPECT_EQ(c.state.store().session(local.id)->ssh.extraArguments, QStringLiteral("-v"));
    EXPECT_EQ(c.state.store().session(local.id)->lastUsed, usedAt);

    // A new shell session never keeps a start-up macro, and has no last use.
    Session shell;
    // Sent with its id approved, so the checks below show that approval does not let everything
    // through: the start-up macro and the foreign last use are dropped even then, though the
    // result is plain "applied".
    shell.type = SessionType::shell;
    shell.name = QStringLiteral("Shell");
    shell.host = QStringLiteral("localhost");
    shell.port = 0;
    shell.startupMacroID = QUuid::createUuid();
    shell.lastUsed = QDateTime::currentDateTimeUtc();
    const QString shellID = lowerID(shell.id);
    const auto result = applyOne(c, item(shellID, "session", json(shell)), {shellID}).at(shellID);
    EXPECT_EQ(result.kind, Kind::applied) << result.text.toStdString();
    ASSERT_TRUE(c.state.store().session(shell.id));
    EXPECT_FALSE(c.state.store().session(shell.id)->startupMacroID);
    EXPECT_FALSE(c.state.store().session(shell.id)->lastUsed);
}

// The same credential comes twice, first with passwords switched off and then on. The second time
// the credential already exists unchanged, and its password must still be stored.
TEST(SyncApply, PasswordsOnlyWhenAllowed)
{
    Computer c;
    Credential credential = Credential::make();
    credential.name = QStringLiteral("Admin");
    // The credential's own JSON is the base; the password is an extra field of the synced item,
    // put in by hand here.
    JSONValue data = json(credential);
    (*data.object())["password"] = "pw";
    SyncCategories noPasswords;
    noPasswords.passwords = false;
    const QString id = lowerID(credential.id);
    const int before = c.backend->storeCount;
    // Applied rather than skipped: switching passwords off leaves out just the password, not the
    // credential it belongs to.
    EXPECT_EQ(applyOne(c, item(id, "credential", data), {}, noPasswords).at(id), SyncApplyResult::applied());
    EXPECT_FALSE(c.state.credentials().password(credential.id).found());
    EXPECT_EQ(c.backend->storeCount, before); // the vault was not touched
    EXPECT_EQ(applyOne(c, item(id, "credential", data)).at(id), SyncApplyResult::applied());
    EXPECT_TRUE(c.state.credentials().password(credential.id).found());

    // A keyring that refuses the password: the credential list stays as it was.
    auto refusing = std::make_shared<MemorySecrets>();
    refusing->failSave = true;
    // A second store on its own file, backed by secrets that refuse to save, leaves the
    // credentials of `c` untouched.
    CredentialStore store(refusing, c.dir.filePath(QStringLiteral("other-credentials.json")));
    SyncLocalData refusingData = c.data();
    // Only the credentials pointer is swapped; the other stores are still those of `c`.
    refusingData.credentials = &store;
    Credential other = Credential::make();
    JSONValue otherData = json(other);
    (*otherData.object())["password"] = "x";
    const QString otherID = lowerID(other.id);
    EXPECT_EQ(refusingData.apply({item(otherID, "credential", otherData)}, {}, SyncCategories(), {}, true).at(otherID),
              SyncApplyResult::rejected(QStringLiteral("Trousseau indisponible")));
    // Password and record go together: when the secret cannot be saved, the record must not appear
    // either, or the list would show a credential without its password.
    EXPECT_TRUE(store.credentials().isEmpty());
}

// Changed steps are held both while sessions run the macro at opening and when none does; what
// differs is the reason shown. A change of name alone is applied.
TEST(SyncApply, MacrosHeldWhenTheyWouldBeTyped)
{
    Computer c;
    Macro local;
    local.name = QStringLiteral("Déploiement");
    local.steps = {MacroStep::makeText(QStringLiteral("deploy\r"))};
    c.state.macros().upsert(local);
    QList<Session> runners;
    // Four sessions run the macro, one more than the reason names: the expected text lists R1, R2
    // and R3 and leaves R4 out.
    for (const char* name : {"R1", "R2", "R3", "R4"}) {
        Session s = sshSession(name);
        s.startupMacroID = local.id;
        runners.append(s);
    }
    c.state.store().add(runners);
    const QString id = lowerID(local.id);

    Macro changed = local;
    // Longer than the preview: of the 400 characters the reason shows the first 300, and the pause
    // that follows is cut off with the rest.
    changed.steps = {MacroStep::makeText(QString(400, QLatin1Char('x'))), MacroStep::makeSleep(500)};
    const auto held = applyOne(c, item(id, "macro", json(changed))).at(id);
    ASSERT_EQ(held.kind, Kind::held);
    EXPECT_EQ(held.pending->reasons,
              QStringList{QStringLiteral("macro rejouée à l'ouverture de « R1, R2, R3 » : son contenu changerait (") + QString(300, QLatin1Char('x')) + u')'});
    EXPECT_EQ(*c.state.macros().macro(local.id), local); // not written

    // Nobody runs it: an existing macro whose steps change is still held; a renamed one is not.
    c.state.store().deleteSessions({runners[0].id, runners[1].id, runners[2].id, runners[3].id});
    Macro shortChange = local;
    // Short enough to be shown in full, so the preview has both steps: the text in readable form,
    // then a blank and "Pause 250 ms".
    shortChange.steps = {MacroStep::makeText(QStringLiteral("rm\r")), MacroStep::makeSleep(250)};
    const auto stepsChanged = applyOne(c, item(id, "macro", json(shortChange))).at(id);
    ASSERT_EQ(stepsChanged.kind, Kind::held);
    EXPECT_EQ(stepsChanged.pending->reasons,
              QStringList{QStringLiteral("le contenu de cette macro changerait et serait tapé dans votre terminal à son lancement (") +
                          MacroStep::readable(QStringLiteral("rm\r")) + QStringLiteral(" Pause 250 ms)")});
    Macro renamed = local;
    // The steps are those already stored, so nothing new could be typed and no approval is needed.
    renamed.name = QStringLiteral("Nouveau nom");
    EXPECT_EQ(applyOne(c, item(id, "macro", json(renamed))).at(id), SyncApplyResult::applied());
    EXPECT_EQ(applyOne(c, item(id, "macro", json(shortChange)), {id}).at(id), SyncApplyResult::applied());
    // The approved item is the one held before; now its steps replace the local ones.
    EXPECT_EQ(c.state.macros().macro(local.id)->steps, shortChange.steps);

    // A new macro that a session received in the same call runs at opening is held.
    Macro fresh;
    fresh.name = QStringLiteral("Neuf");
    Session runner = sshSession("Ouvreur");
    // The macro is new here, so the link from this session is what makes it one that would run by
    // itself. The check therefore has to take in the sessions of the same call as well as those
    // stored before it.
    runner.startupMacroID = fresh.id;
    // (The session itself is approved: held, it would be written without its start-up macro.)
    const auto results = c.data().apply({item(lowerID(runner.id), "session", json(runner)), item(lowerID(fresh.id), "macro", json(fresh))},
                                        {}, SyncCategories(), {lowerID(runner.id)}, true);
    EXPECT_EQ(results.at(lowerID(runner.id)).kind, Kind::applied);
    EXPECT_EQ(results.at(lowerID(fresh.id)).kind, Kind::held);
    // Unlike a held session or tunnel, a held macro is not written in a reduced form: it stays
    // absent until approved, even though the session that names it is already stored.
    EXPECT_FALSE(c.state.macros().macro(fresh.id));
}

// Deletions go in as the second argument of apply, with no changes beside them, and cover both
// things this computer has and things it does not.
TEST(SyncApply, Removals)
{
    Computer c;
    Credential credential = Credential::make();
    ASSERT_TRUE(c.state.credentials().upsert(credential, SecretText(QStringLiteral("pw"))));
    Tunnel tunnel;
    tunnel.sshHost = QStringLiteral("bastion");
    c.state.tunnels().upsert(tunnel);
    c.state.store().add({}, {QStringLiteral("Prod")});
    // A deletion has no path in it, so the folder is found by computing the same id from the local
    // path.
    const QString folderID = SyncMerge::derivedID(QStringLiteral("folder"), QStringLiteral("Prod"));
    const QString unknown = lowerID(QUuid::createUuid());
    const std::vector<SyncItem> removals = {
        tombstone(unknown, "session"),
        tombstone(folderID, "folder"),
        tombstone(SyncMerge::derivedID(QStringLiteral("folder"), QStringLiteral("Ailleurs")), "folder"),
        tombstone(lowerID(credential.id), "credential"),
        tombstone(lowerID(tunnel.id), "tunnel"),
        tombstone(lowerID(QUuid::createUuid()), "hostkey"),
        tombstone(lowerID(QUuid::createUuid()), "setting"),
    };
    // Matched with `removals` by index, so both lists must change together. An unknown session
    // counts as applied, since it is already gone, while an unknown folder is skipped; host keys
    // and settings are not removed through sync, so theirs are skipped too.
    const std::vector<Kind> expected = {Kind::applied, Kind::applied, Kind::skipped, Kind::applied, Kind::applied, Kind::skipped, Kind::skipped};
    const auto results = c.data().apply({}, removals, SyncCategories(), {}, true);
    for (size_t i = 0; i < removals.size(); ++i)
        EXPECT_EQ(results.at(removals[i].id).kind, expected[i]) << i;
    EXPECT_FALSE(c.state.store().folders().contains(QStringLiteral("Prod")));
    EXPECT_FALSE(c.state.credentials().credential(credential.id));
    EXPECT_TRUE(c.state.credentials().password(credential.id).found()); // kept for the pass to purge
    EXPECT_TRUE(c.state.tunnels().tunnels().isEmpty());
}

// Each received key is judged against what is already trusted: the same key is skipped, a
// different one is a mismatch, and an unknown host becomes a proposal for the user to accept.
TEST(SyncApply, HostKeysBecomeProposalsOrMismatches)
{
    Computer c;
    const QStringList key = toolKey(QStringLiteral("ed25519"));
    const QStringList rsa = toolKey(QStringLiteral("rsa"));
    const QString khPath = c.data().knownHostsFile.value();
    const QByteArray khBytes = QStringLiteral("known %1\n").arg(key.join(u' ')).toUtf8();
    writeFileBytes(khPath, khBytes);
    // value() gives an empty string for a missing part, so a short key list makes an item to be
    // refused instead of an out-of-range access.
    auto ssh = [](const char* host, const QStringList& k) {
        return JSONValue(JSONValue::Object{{"scope", "ssh"}, {"host", host}, {"keyType", k.value(0)}, {"key", k.value(1)}});
    };
    // Replaces the character at index 30 by "-", which standard base64 does not use. The length
    // stays the same, so it is the content of the key that must be refused.
    const QString badKey = key.value(1).left(30) + QStringLiteral("-") + key.value(1).mid(31);
    writeFileBytes(c.rdp.filePath(), R"({"rdp.example.org:3389":"aa"})");
    auto pin = [](const char* scope, const QString& host, const QString& fingerprint) {
        return JSONValue(JSONValue::Object{{"scope", scope}, {"host", host}, {"fingerprint", fingerprint}});
    };
    struct Case {
        const char* what;
        JSONValue data;
        SyncApplyResult expected;
    };
    // The order counts, as all cases run on one computer: "new host again" is skipped because the
    // case before it already left a proposal. In "blob of another type" the named type is ed25519
    // but the blob is an ECDSA key, so the type inside the blob must be checked against the name.
    // Host names are compared without regard to case.
    const std::vector<Case> cases = {
        {"known", ssh("known", key), SyncApplyResult::skipped()},
        {"Known in capitals", ssh("KNOWN", key), SyncApplyResult::skipped()},
        {"blob of another type", ssh("known", QStringList{key.value(0), toolKey(QStringLiteral("ecdsa-256")).value(1)}),
         SyncApplyResult::rejected(QStringLiteral("empreinte SSH refusée par les contrôles de sécurité"))},
        {"new host", ssh("fresh", key), SyncApplyResult::proposed()},
        {"new host again", ssh("fresh", key), SyncApplyResult::skipped()},
        {"invalid key", ssh("other", QStringList{key.value(0), badKey}),
         SyncApplyResult::rejected(QStringLiteral("empreinte SSH refusée par les contrôles de sécurité"))},
        {"rdp same", pin("rdp", QStringLiteral("RDP.example.org:3389"), QStringLiteral("aa")), SyncApplyResult::skipped()},
        {"rdp other", pin("rdp", QStringLiteral("rdp.example.org:3389"), QStringLiteral("bb")),
         SyncApplyResult::hostKeyMismatch(QStringLiteral("rdp.example.org:3389"))},
        {"rdp new", pin("rdp", QStringLiteral("new.example.org:3389"), QStringLiteral("cc")), SyncApplyResult::proposed()},
        {"s3 new", pin("s3", QStringLiteral("s3.example.org:443"), QStringLiteral("dd")), SyncApplyResult::proposed()},
        {"localhost with port", pin("rdp", QStringLiteral("localhost:3389"), QStringLiteral("ee")), SyncApplyResult::skipped()},
        {"127.0.0.1", pin("rdp", QStringLiteral("127.0.0.1"), QStringLiteral("ee")), SyncApplyResult::skipped()},
        {"other scope", pin("ftp", QStringLiteral("h:21"), QStringLiteral("ee")), SyncApplyResult::skipped()},
        {"long host", pin("rdp", QString(301, QLatin1Char('h')), QStringLiteral("ee")), SyncApplyResult::rejected(QStringLiteral("empreinte illisible"))},
        {"long fingerprint", pin("rdp", QStringLiteral("h:1"), QString(301, QLatin1Char('f'))),
         SyncApplyResult::rejected(QStringLiteral("empreinte illisible"))},
        {"no scope", JSONValue(JSONValue::Object{{"host", "h"}}), SyncApplyResult::rejected(QStringLiteral("empreinte illisible"))},
    };
    for (const Case& k : cases) {
        // A new id for each case means that the repeated host is recognised by its content, not by
        // an item id seen before.
        const QString id = lowerID(QUuid::createUuid());
        EXPECT_EQ(applyOne(c, item(id, "hostkey", k.data)).at(id), k.expected) << k.what;
    }
    EXPECT_EQ(readFileBytes(khPath), khBytes); // judged only, never written
    // Only "fresh" counts here; the new RDP and S3 pins were proposed too but are not part of the
    // SSH proposals.
    EXPECT_EQ(c.data().sshProposals()->all().size(), 1u);

    // Same key type, other key: a mismatch.
    Computer m;
    const QString other = lowerID(QUuid::createUuid());
    writeFileBytes(m.data().knownHostsFile.value(), QStringLiteral("known %1\n").arg(key.join(u' ')).toUtf8());
    QTemporaryDir keys;
    // toolKey would return the same ed25519 key again, as it keeps one per type, so a second key
    // of that type is made directly.
    runTool(QStringLiteral("/usr/bin/ssh-keygen"), {QStringLiteral("-q"), QStringLiteral("-N"), QString(), QStringLiteral("-t"),
                                                     QStringLiteral("ed25519"), QStringLiteral("-f"), keys.filePath(QStringLiteral("k"))});
    // No trimming is needed: the line break comes after the comment, the third part, which mid(0,
    // 2) leaves out.
    const QStringList second = QString::fromUtf8(readFileBytes(keys.filePath(QStringLiteral("k.pub")))).split(u' ').mid(0, 2);
    EXPECT_EQ(applyOne(m, item(other, "hostkey", ssh("known", second))).at(other), SyncApplyResult::hostKeyMismatch(QStringLiteral("known")));

    // Without a known_hosts file every SSH key is skipped.
    SyncLocalData without = m.data();
    // The host is unknown to this computer and would be proposed if there were a file; without one
    // there is nothing to compare with or add to.
    without.knownHostsFile.reset();
    const QString id = lowerID(QUuid::createUuid());
    EXPECT_EQ(without.apply({item(id, "hostkey", ssh("fresh", rsa))}, {}, SyncCategories(), {}, true).at(id), SyncApplyResult::skipped());
}

// Covers the JSON form of a pending approval, with accents and quotation marks in its texts to
// show that they come back unchanged.
TEST(SyncApply, PendingApprovalJSON)
{
    const SyncPendingApproval pending{lowerID(QUuid::createUuid()), QStringLiteral("session"), QStringLiteral("Srv"),
                                      {QStringLiteral("options ssh avancées"), QStringLiteral("rebond « x »")},
                                      item(lowerID(QUuid::createUuid()), "session", JSONValue(JSONValue::Object{{"name", "é"}}))};
    EXPECT_EQ(SyncPendingApproval::fromJson(pending.toJson()), pending);
    // Each key is taken out of an otherwise complete object, so a failure names the one that was
    // wrongly treated as optional.
    for (const char* key : {"id", "type", "title", "reasons", "item"}) {
        nlohmann::json broken = pending.toJson();
        broken.erase(key);
        EXPECT_THROW(SyncPendingApproval::fromJson(broken), DecodeError) << key;
    }
    nlohmann::json extra = pending.toJson();
    // An unknown key is ignored, so an approval written with further fields can still be read.
    extra["later"] = 1;
    EXPECT_EQ(SyncPendingApproval::fromJson(extra), pending);
}

TEST(SyncApply, TunnelKeyOnANetworkShareOnlyWhereAlreadyUsed)
{
    Computer c;
    Tunnel tunnel;
    tunnel.sshHost = QStringLiteral("bastion");
    tunnel.privateKeyPath = QStringLiteral("smb://nas/keys/id_ed25519");
    // Makes sure the tunnel passes the general check, so the rejection below can come only from
    // the rule on network shares.
    ASSERT_TRUE(tunnel.isValid());
    const QString id = lowerID(tunnel.id);
    EXPECT_EQ(applyOne(c, item(id, "tunnel", json(tunnel))).at(id),
              SyncApplyResult::rejected(QStringLiteral("tunnel refusé : clé privée sur un partage réseau")));
    EXPECT_TRUE(c.state.tunnels().tunnels().isEmpty());

    // The local tunnel already uses exactly that key: the received version is applied.
    c.state.tunnels().upsert(tunnel);
    // Same id and same key path, only the name differs. The share was refused above because no
    // local tunnel used it; here the local one does, so the received version brings no new access
    // to a share.
    Tunnel renamed = tunnel;
    renamed.name = QStringLiteral("Renommé");
    EXPECT_EQ(applyOne(c, item(id, "tunnel", json(renamed))).at(id), SyncApplyResult::applied());
    EXPECT_EQ(c.state.tunnels().tunnel(tunnel.id)->name, QStringLiteral("Renommé"));
}

// A tunnel that listens beyond this computer is written at once but confined to loopback, and
// opens up only when its id is approved.
TEST(SyncApply, HeldTunnelIsWrittenRestricted)
{
    Computer c;
    Tunnel open;
    open.sshHost = QStringLiteral("bastion");
    open.listenHost = QStringLiteral("0.0.0.0");
    const QString id = lowerID(open.id);
    const SyncItem received = item(id, "tunnel", json(open));
    const auto result = applyOne(c, received).at(id);
    ASSERT_EQ(result.kind, Kind::held);
    EXPECT_EQ(result.pending->title, open.summary()); // no name: its summary
    EXPECT_EQ(result.pending->item, received);
    EXPECT_EQ(c.state.tunnels().tunnel(open.id)->listenHost, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(applyOne(c, received, {id}).at(id), SyncApplyResult::applied());
    EXPECT_EQ(c.state.tunnels().tunnel(open.id)->listenHost, QStringLiteral("0.0.0.0"));
}

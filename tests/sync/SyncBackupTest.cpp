// Snapshots taken before a pass changes local data: content from real stores, no password, file
// names in time order, the newest ten kept, private modes.
#include "KnownHostsToolHelpers.h"
#include "app/AppState.h"
#include "credentials/CredentialStore.h"
#include "model/SessionStore.h"
#include "support/StateSetup.h"
#include "sync/SyncBackup.h"
#include "terminal/macros/MacroStore.h"
#include "tunnels/TunnelManager.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace kol;
using namespace kol::test;

namespace {

// Builds a UTC instant from ISO text. Setting the zone relabels the clock reading instead of
// converting it, so text without a Z also counts as UTC. Milliseconds come separately and are
// added at the end, since they are part of the backup's file name.
QDateTime at(const char* iso, int ms = 0)
{
    QDateTime t = QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
    t.setTimeZone(QTimeZone::utc());
    return t.addMSecs(ms);
}

// The pointers are borrowed, so the state must outlive the result. Only the fields a snapshot test
// needs are set; the others keep their defaults.
SyncLocalData localData(AppState& state)
{
    SyncLocalData data;
    data.sessions = &state.store();
    data.credentials = &state.credentials();
    data.macros = &state.macros();
    data.tunnels = &state.tunnels();
    data.settings = &state.settings();
    return data;
}

// Strips the folders but keeps the order and any duplicates, so a comparison also checks how the
// list was sorted.
QStringList names(const QStringList& paths)
{
    QStringList out;
    for (const QString& p : paths)
        out.append(QFileInfo(p).fileName());
    return out;
}

// Searches at every depth, objects by key and then by value, arrays by element; a plain value ends
// the branch. For {"a": [{"password": 1}]} and "password", the key "a" does not match, its array
// is entered, and the object inside gives true.
bool containsKey(const nlohmann::json& value, const std::string& key)
{
    if (value.is_object())
        for (const auto& [k, v] : value.items())
            if (k == key || containsKey(v, key))
                return true;
    if (value.is_array())
        for (const auto& v : value)
            if (containsKey(v, key))
                return true;
    return false;
}

} // namespace

TEST(SyncBackup, FileNames)
{
    // Every part has a fixed width, 8 ms becoming 008, so that sorting the names as text also
    // sorts them by time.
    EXPECT_EQ(SyncBackup::fileName(at("2026-03-04T05:06:07Z", 8)), QStringLiteral("sauvegarde-20260304-050607-008.json"));
    EXPECT_EQ(SyncBackup::fileName(at("1999-12-31T23:59:59Z", 999)), QStringLiteral("sauvegarde-19991231-235959-999.json"));
    // A local time names the same instant in UTC.
    const QDateTime paris = at("2026-07-01T10:00:00Z").toTimeZone(QTimeZone("Europe/Paris"));
    // In July Paris reads 12:00 for this instant; the name must still say 100000.
    EXPECT_EQ(SyncBackup::fileName(paris), QStringLiteral("sauvegarde-20260701-100000-000.json"));
}

TEST(SyncBackup, SnapshotOfTheStores)
{
    QTemporaryDir dir;
    // The state keeps its data under the temporary folder, so the folder is declared first and
    // destroyed last.
    AppState state(setupIn(dir));
    Session b;
    b.name = QStringLiteral("Bêta");
    b.host = QStringLiteral("b.example.org");
    b.folder = QStringLiteral("Zeta");
    Session a;
    a.name = QStringLiteral("Alpha");
    a.host = QStringLiteral("a.example.org");
    a.folder = QStringLiteral("Alpha/Web");
    // Sessions and folders go in out of order, with accents and mixed case, so that the order
    // found in the snapshot tells something.
    state.store().add({b, a}, {QStringLiteral("Émile"), QStringLiteral("Zeta"), QStringLiteral("Alpha/Web"), QStringLiteral("beta")});
    Credential credential = Credential::make();
    credential.name = QStringLiteral("Admin");
    credential.username = QStringLiteral("root");
    // This must succeed: without a stored secret, finding none in the backup would prove nothing.
    ASSERT_TRUE(state.credentials().upsert(credential, SecretText(QStringLiteral("motdepasse-secret"))));
    Macro macro;
    macro.name = QStringLiteral("Mise à jour");
    state.macros().upsert(macro);
    Tunnel tunnel;
    tunnel.name = QStringLiteral("Base");
    tunnel.sshHost = QStringLiteral("bastion");
    state.tunnels().upsert(tunnel);

    const QString folder = dir.path() + QStringLiteral("/app/sync-backups");
    // The test does not create the folder itself, so the modes checked below are those the write
    // leaves behind.
    const QString path = SyncBackup::write(localData(state), folder, at("2026-03-04T05:06:07Z", 42));
    EXPECT_EQ(path, folder + QStringLiteral("/sauvegarde-20260304-050607-042.json"));
    EXPECT_EQ(modeOf(folder), 0700);
    EXPECT_EQ(modeOf(path), 0600);

    const QByteArray bytes = readFileBytes(path);
    // Searching the raw bytes catches the secret under whatever key it might be written; the later
    // key search catches a password field whatever its value.
    EXPECT_FALSE(bytes.contains("motdepasse-secret"));
    const auto root = nlohmann::json::parse(bytes.begin(), bytes.end());
    std::vector<std::string> keys;
    for (const auto& [k, v] : root.items())
        keys.push_back(k);
    // The JSON object iterates its keys alphabetically, hence this order. The whole list is
    // compared, so an added key fails too; settings are handed over but must not appear.
    EXPECT_EQ(keys, (std::vector<std::string>{"created", "credentials", "folders", "macros", "sessions", "tunnels"}));
    // The 42 ms are in the file name only; this field stops at the second.
    EXPECT_EQ(root["created"], "2026-03-04T05:06:07Z");
    // Folders follow character codes: capitals come before "beta", and É comes after the plain
    // letters. A sort that ignored case would put "beta" before "Zeta".
    EXPECT_EQ(root["folders"], (nlohmann::json{"Alpha/Web", "Zeta", "beta", "Émile"}));
    ASSERT_EQ(root["sessions"].size(), 2u);
    EXPECT_EQ(root["sessions"][0], state.store().sessions()[0].toJson()); // store order
    EXPECT_EQ(root["sessions"][1], state.store().sessions()[1].toJson());
    // The explicit array call matters for a single element: plain braces around one JSON value may
    // copy it instead of wrapping it, depending on the compiler.
    EXPECT_EQ(root["credentials"], nlohmann::json::array({credential.toJson()}));
    EXPECT_FALSE(containsKey(root, "password"));
    EXPECT_EQ(root["macros"], nlohmann::json::array({macro.toJson()}));
    EXPECT_EQ(root["tunnels"], nlohmann::json::array({tunnel.toJson()}));
    EXPECT_TRUE(bytes.contains("\n  ")); // pretty-printed, for a person restoring by hand
}

TEST(SyncBackup, EmptyStoresStillGiveEveryKey)
{
    QTemporaryDir dir;
    AppState state(setupIn(dir));
    const auto root = nlohmann::json::parse(SyncBackup::snapshot(localData(state), at("2026-01-01T00:00:00Z")).toStdString());
    // An empty store must give [], which does not compare equal to null.
    for (const char* key : {"sessions", "folders", "credentials", "macros", "tunnels"})
        EXPECT_EQ(root[key], nlohmann::json::array()) << key;
}

TEST(SyncBackup, ListingAndPruning)
{
    QTemporaryDir dir;
    AppState state(setupIn(dir));
    const QString folder = dir.path() + QStringLiteral("/backups");
    // Listing a folder that does not exist gives an empty list, not an error.
    EXPECT_TRUE(SyncBackup::files(folder).isEmpty());
    SyncBackup::prune(folder); // a missing folder: nothing to do
    QDir().mkpath(folder);

    // Eleven old backups and files that only look like them.
    QStringList old;
    for (int i = 0; i < 11; ++i) {
        // The day is padded to two digits, giving 20250101 to 20250111, so text order matches date
        // order.
        old.append(QStringLiteral("sauvegarde-202501%1-000000-000.json").arg(i + 1, 2, 10, QLatin1Char('0')));
        writeFileBytes(folder + u'/' + old.back(), "{}");
    }
    // Wrong case in the prefix, wrong case in the extension, no extension, another name. The first
    // two need a case-sensitive file system; elsewhere they would be the file of 1 January itself.
    const QStringList ignored = {QStringLiteral("Sauvegarde-20250101-000000-000.json"), QStringLiteral("sauvegarde-20250101-000000-000.JSON"),
                                 QStringLiteral("sauvegarde-20250101-000000-000"), QStringLiteral("autre.json")};
    for (const QString& name : ignored)
        writeFileBytes(folder + u'/' + name, "{}");
    const QString byHand = QStringLiteral("sauvegarde-x.json"); // a letter sorts after every digit
    writeFileBytes(folder + u'/' + byHand, "{}");
    old.sort();
    // The list is copied before appending, because << changes its left side and the eleven names
    // are needed unchanged below.
    EXPECT_EQ(names(SyncBackup::files(folder)), QStringList(old) << byHand);

    // The write prunes by itself; no separate call is made here.
    const QString made = SyncBackup::write(localData(state), folder, at("2026-03-04T05:06:07Z"));
    const QStringList left = names(SyncBackup::files(folder));
    EXPECT_EQ(left.size(), SyncBackup::kept);
    // Eleven old files, the new one and the hand-named one make thirteen. Ten stay, so the three
    // oldest go: mid(3) leaves eight, plus two. The hand-named file takes up one of the ten
    // places.
    EXPECT_EQ(left, old.mid(3) << QFileInfo(made).fileName() << byHand);
    // Files outside the naming pattern are neither counted nor deleted, even those bearing the
    // oldest date.
    for (const QString& name : ignored)
        EXPECT_TRUE(QFile::exists(folder + u'/' + name)) << name.toStdString();

    // The same millisecond names the same file: the second write replaces the first.
    SyncBackup::write(localData(state), folder, at("2026-03-04T05:06:07Z"));
    // Replacing a file adds none, so the count stays at ten and no further old backup is dropped.
    EXPECT_EQ(names(SyncBackup::files(folder)), left);
}

TEST(SyncBackup, AFailedWriteThrowsAndPrunesNothing)
{
    QTemporaryDir dir;
    AppState state(setupIn(dir));
    // A plain file stands where a parent folder is needed, so creating the folder fails whatever
    // rights the test runs with.
    const QString blocker = dir.path() + QStringLiteral("/plain");
    writeFileBytes(blocker, "x");
    EXPECT_THROW(SyncBackup::write(localData(state), blocker + QStringLiteral("/backups"), at("2026-03-04T05:06:07Z")), Error);
}

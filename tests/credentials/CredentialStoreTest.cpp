// The credential store: the file and its reading rules, the order of the list, passwords only in
// the vault, a refused password that changes nothing, and a file that could not be read kept aside.
#include "credentials/CredentialStore.h"
#include "credentials/SecretVault.h"
#include "platform/Clock.h"
#include "platform/SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

using namespace kol;

namespace {

// A file that cannot be opened and an empty one both come back as an empty array, so a test that
// must tell them apart asks QFile::exists as well.
QByteArray read(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Returns void because ASSERT_TRUE leaves its function with a bare return. The bytes reach the
// disk when f closes at the end, so a store opened right after the call sees them. Folders are not
// created here.
void write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Each call makes a separate entry with its own id. To replace an entry, a test must copy the
// first Credential and not call this again with the same name.
Credential named(const QString& name, const QString& user = QStringLiteral("root"))
{
    Credential c = Credential::make();
    c.name = name;
    c.username = user;
    return c;
}

QStringList names(const CredentialStore& store)
{
    QStringList out;
    for (const Credential& c : store.credentials())
        out.append(c.name);
    return out;
}

// gtest builds a new fixture for each test, so each one starts with an empty folder and an empty
// vault. Within a test, every open() shares the same vault and file, which makes a second open()
// stand for the next start of the program.
struct StoreFixture : ::testing::Test {
    QTemporaryDir dir;
    std::shared_ptr<MemorySecrets> secrets = std::make_shared<MemorySecrets>();
    // The data subfolder does not exist at first. A test that puts a file there itself has to call
    // mkpath before; otherwise the store makes the folder when it writes.
    QString file() const { return dir.filePath(QStringLiteral("data/credentials.json")); }
    std::unique_ptr<CredentialStore> open() { return std::make_unique<CredentialStore>(secrets, file()); }
};

} // namespace

TEST(Credential, LabelJoinsNameAndUser)
{
    // The separator appears only between two non-empty parts: "Prod" without a user gives "Prod",
    // not "Prod - ".
    const struct {
        const char* name;
        const char* user;
        const char* label;
    } cases[] = {{"Prod", "admin", "Prod - admin"}, {"", "admin", "admin"}, {"Prod", "", "Prod"}, {"", "", ""}};
    for (const auto& c : cases) {
        Credential k;
        k.name = QString::fromUtf8(c.name);
        k.username = QString::fromUtf8(c.user);
        EXPECT_EQ(k.label(), QString::fromUtf8(c.label));
    }
}

TEST(Credential, JsonIsTolerantOfMissingMembersButNotOfWrongTypes)
{
    bool generated = false;
    // The missing id is made up and reported through the flag, and the unknown member "extra" is
    // passed over without an error.
    const Credential c = Credential::fromJson(nlohmann::json::parse(R"({"username":"u","extra":3})"), &generated);
    EXPECT_TRUE(generated);
    EXPECT_FALSE(c.id.isNull());
    EXPECT_EQ(c.username, QStringLiteral("u"));
    EXPECT_TRUE(c.name.isEmpty() && c.domain.isEmpty() && c.notes.isEmpty());

    // The flag is still true from the call above, so the check that follows also shows that
    // fromJson clears it when the file gives an id.
    const Credential k = Credential::fromJson(
        nlohmann::json::parse(R"({"id":"6b1d2f3e-0000-4000-8000-00000000abcd","name":"n"})"), &generated);
    EXPECT_FALSE(generated);
    // The id was read in lower case. It comes out in upper case and without braces, and the same
    // spelling is the key of the password in the vault, so both places must keep to it.
    EXPECT_EQ(k.account(), QStringLiteral("6B1D2F3E-0000-4000-8000-00000000ABCD"));
    // nlohmann::json sorts member names, so the exact text can be compared. Members that were
    // absent on reading are written as empty strings.
    EXPECT_EQ(k.toJson().dump(), R"({"domain":"","id":"6B1D2F3E-0000-4000-8000-00000000ABCD","name":"n","notes":"","username":""})");

    // All four texts are valid JSON, including the bare string, so the exception comes from
    // fromJson and not from the parser.
    for (const char* bad : {R"({"name":3})", R"({"id":"nope"})", R"({"notes":["x"]})", R"("text")"})
        EXPECT_ANY_THROW(Credential::fromJson(nlohmann::json::parse(bad))) << bad;
}

TEST_F(StoreFixture, SortsByNameTheWayTheFileManagerDoes)
{
    auto store = open();
    // Added in an order that is wrong on purpose for two rules: 2 comes before 10 as a number, and
    // case does not count. A plain character comparison would put "Serveur 10" before "serveur 2".
    for (const char* n : {"Serveur 10", "serveur 2", "Alpha"})
        ASSERT_TRUE(store->upsert(named(QString::fromUtf8(n)), std::nullopt));
    EXPECT_EQ(names(*store), (QStringList{"Alpha", "serveur 2", "Serveur 10"}));
    // Replacing an entry re-sorts; its id stays.
    Credential alpha = store->credentials().first();
    // The copy keeps its id, and upsert matches on the id, not the name. The renamed entry
    // therefore moves from first to last and the size stays at 3.
    alpha.name = QStringLiteral("Zulu");
    ASSERT_TRUE(store->upsert(alpha, std::nullopt));
    EXPECT_EQ(names(*store), (QStringList{"serveur 2", "Serveur 10", "Zulu"}));
    EXPECT_EQ(store->credentials().last().id, alpha.id);
    EXPECT_EQ(store->credentials().size(), 3);
    // And the file holds the same list, for the next start.
    EXPECT_EQ(names(*open()), (QStringList{"serveur 2", "Serveur 10", "Zulu"}));
}

TEST_F(StoreFixture, FileIsPrivateAndHoldsNoPassword)
{
    auto store = open();
    Credential c = named(QStringLiteral("Web"), QStringLiteral("webadmin"));
    c.domain = QStringLiteral("CORP");
    c.notes = QStringLiteral("ligne 1\nligne 2");
    // Connected before the upsert, so the count covers the entry and its password together: one
    // signal, not one for each.
    QSignalSpy changed(store.get(), &CredentialStore::changed);
    ASSERT_TRUE(store->upsert(c, SecretText(QStringLiteral("hunter2-très-secret"))));
    EXPECT_EQ(changed.count(), 1);

    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file()).constData(), &st), 0);
    // st_mode also carries the file type, so the mask keeps the permission bits alone: read and
    // write for the owner, nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const QByteArray bytes = read(file());
    // Only the ASCII start of the password is searched for, so it would be found even if the
    // accented letters had been written as JSON escapes.
    EXPECT_FALSE(bytes.contains("hunter2"));
    const auto root = nlohmann::json::parse(bytes.constData());
    ASSERT_TRUE(root.is_array());
    ASSERT_EQ(root.size(), 1u);
    EXPECT_EQ(root[0]["id"], c.account().toStdString());
    EXPECT_EQ(root[0]["domain"], "CORP");
    EXPECT_EQ(secrets->values.at(c.account()), "hunter2-très-secret");
    EXPECT_EQ(open()->credentials().first(), c);
}

TEST_F(StoreFixture, PasswordIsSavedOnlyWhenGiven)
{
    auto store = open();
    Credential c = named(QStringLiteral("A"));
    ASSERT_TRUE(store->upsert(c, std::nullopt));
    // Without a password the vault is not called at all; saving an empty value here would wipe a
    // password stored earlier.
    EXPECT_EQ(secrets->saveCount, 0);
    ASSERT_TRUE(store->upsert(c, SecretText(QStringLiteral("one"))));
    ASSERT_TRUE(store->upsert(c, std::nullopt));
    EXPECT_EQ(secrets->values.at(c.account()), "one");
    // SecretText() is a value that happens to be empty, unlike std::nullopt, so it replaces "one"
    // with "".
    ASSERT_TRUE(store->upsert(c, SecretText()));
    EXPECT_EQ(secrets->values.at(c.account()), "") << "an empty password counts as given";
}

TEST_F(StoreFixture, RefusedPasswordLeavesListFileAndPreviousPassword)
{
    auto store = open();
    Credential c = named(QStringLiteral("A"));
    ASSERT_TRUE(store->upsert(c, SecretText(QStringLiteral("old"))));
    const QByteArray before = read(file());
    // Set after the first save, so that "old" is in the vault and there is something to lose. The
    // spy comes later still and counts only what the refused calls emit.
    secrets->failSave = true;
    QSignalSpy changed(store.get(), &CredentialStore::changed);

    Credential renamed = c;
    renamed.name = QStringLiteral("B");
    // Covers both paths, an entry already listed and then a new one. The vault has to accept the
    // password before the list or the file is touched; the other way round, names would show "B"
    // or "C" here.
    EXPECT_FALSE(store->upsert(renamed, SecretText(QStringLiteral("new"))));
    EXPECT_FALSE(store->upsert(named(QStringLiteral("C")), SecretText(QStringLiteral("x"))));
    EXPECT_EQ(names(*store), QStringList{"A"});
    EXPECT_EQ(read(file()), before);
    EXPECT_EQ(secrets->values.at(c.account()), "old");
    EXPECT_EQ(changed.count(), 0);
}

TEST_F(StoreFixture, RemovePurgeAndKeepingTheSecret)
{
    auto store = open();
    Credential a = named(QStringLiteral("A"));
    Credential b = named(QStringLiteral("B"));
    ASSERT_TRUE(store->upsert(a, SecretText(QStringLiteral("pa"))));
    ASSERT_TRUE(store->upsert(b, SecretText(QStringLiteral("pb"))));

    store->purgeSecret(a.id); // still listed: nothing
    EXPECT_TRUE(secrets->values.count(a.account()));

    // Removal can be done in two steps: the entry leaves the list first, and its password stays in
    // the vault until purgeSecret is called. That call works only once the id is no longer listed.
    store->removeKeepingSecret(a.id);
    EXPECT_EQ(names(*store), QStringList{"B"});
    EXPECT_TRUE(secrets->values.count(a.account()));
    store->purgeSecret(a.id);
    EXPECT_FALSE(secrets->values.count(a.account()));

    // An id not in the list still loses its vault entry, and the file is written.
    const QUuid stranger = QUuid::createUuid();
    // Put straight into the vault under the key that account() would give, as no listed entry has
    // this id.
    secrets->values[stranger.toString(QUuid::WithoutBraces).toUpper()] = "orphan";
    // The list does not change when a stranger is removed, so the file is deleted first: if it
    // exists afterwards, remove wrote it.
    QFile::remove(file());
    store->remove(stranger);
    EXPECT_TRUE(QFile::exists(file()));
    EXPECT_FALSE(secrets->values.count(stranger.toString(QUuid::WithoutBraces).toUpper()));

    store->remove(b.id);
    EXPECT_TRUE(store->credentials().isEmpty());
    EXPECT_FALSE(secrets->values.count(b.account()));
    // Removing the last entry leaves a file with an empty array rather than no file.
    EXPECT_EQ(read(file()).trimmed(), QByteArray("[]"));
}

TEST_F(StoreFixture, LookupOfCredentialAndPassword)
{
    auto store = open();
    Credential a = named(QStringLiteral("A"));
    ASSERT_TRUE(store->upsert(a, SecretText(QStringLiteral("pa"))));
    EXPECT_EQ(store->credential(a.id), a);
    EXPECT_FALSE(store->credential(std::nullopt));
    EXPECT_FALSE(store->credential(QUuid::createUuid()));
    EXPECT_EQ(store->password(a.id).value.utf8(), "pa");
    EXPECT_EQ(store->password(QUuid::createUuid()).status, SecretLookup::Status::missing);
    // The same id gave "pa" a moment ago. A vault that cannot be reached must not be reported as a
    // missing password.
    secrets->unavailable = true;
    EXPECT_EQ(store->password(a.id).status, SecretLookup::Status::unavailable);
}

TEST_F(StoreFixture, LoadKeepsTheFileOrderAndGivesMissingIdsOnceForAll)
{
    QDir().mkpath(dir.filePath(QStringLiteral("data")));
    // Zed stands before Alpha and has no id, so one file checks both the order kept on reading and
    // the made-up id.
    write(file(), R"([{"name":"Zed","username":"z"},{"id":"6B1D2F3E-0000-4000-8000-00000000ABCD","name":"Alpha"}])");
    auto store = open();
    EXPECT_EQ(names(*store), (QStringList{"Zed", "Alpha"})) << "not re-sorted on reading";
    const QUuid made = store->credentials().first().id;
    // The vault files passwords under the id. If each start made another one, a password saved
    // under the first would no longer be found.
    EXPECT_EQ(open()->credentials().first().id, made) << "the made-up id was written at once";
    EXPECT_TRUE(store->lastError().isEmpty());
}

TEST_F(StoreFixture, UnreadableFileIsSetAsideBeforeTheNextWrite)
{
    ManualClock clock;
    Clock::setShared(&clock);
    QDir().mkpath(dir.filePath(QStringLiteral("data")));
    // Valid JSON with a number where text is expected. One bad member makes the whole file count
    // as unreadable, so the list is empty.
    const QByteArray broken = R"([{"name":"A","username":7}])";
    write(file(), broken);
    auto store = open();
    EXPECT_TRUE(store->credentials().isEmpty());
    EXPECT_TRUE(store->lastError().startsWith(QStringLiteral("Lecture de credentials.json impossible"))) << store->lastError().toStdString();
    EXPECT_EQ(read(file()), broken) << "reading changes nothing";

    ASSERT_TRUE(store->upsert(named(QStringLiteral("B")), std::nullopt));
    const QStringList aside = QDir(dir.filePath(QStringLiteral("data")))
                                  .entryList({QStringLiteral("credentials.json.illisible-*")}, QDir::Files);
    // The old bytes move to a file of their own before the new list is written, so nothing the
    // user had is overwritten. lastError then names that file, although the upsert succeeded.
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(read(dir.filePath(QStringLiteral("data/")) + aside.first()), broken);
    EXPECT_TRUE(store->lastError().contains(aside.first())) << store->lastError().toStdString();
    EXPECT_EQ(names(*open()), QStringList{"B"});
    Clock::setShared(nullptr);
}

TEST_F(StoreFixture, FailedWriteKeepsTheChangeInMemoryAndSaysSo)
{
    // A plain file where the folder should be.
    write(dir.filePath(QStringLiteral("data")), "x");
    auto store = open();
    EXPECT_TRUE(store->upsert(named(QStringLiteral("A")), std::nullopt)) << "a failed file write does not change the result";
    EXPECT_EQ(names(*store), QStringList{"A"});
    // The return value tells of the password only. A caller learns about the file from lastError,
    // and the entry is in memory until a later write succeeds.
    EXPECT_TRUE(store->lastError().startsWith(QStringLiteral("Enregistrement des identifiants impossible"))) << store->lastError().toStdString();
}

TEST_F(StoreFixture, StoreOverTheVaultKeepsPasswordsUnderTheCredentialsService)
{
    QTemporaryDir settings;
    auto backend = std::make_shared<MemoryVaultBackend>();
    // The real layers are stacked here: the store saves through KeychainSecrets, that through the
    // vault, and the vault through a backend in memory.
    SecretVault vault(backend, nullptr, std::make_shared<SettingsStore>(settings.filePath(QStringLiteral("d.conf"))));
    auto storage = std::make_shared<KeychainSecrets>(VaultServices::credentials(), QStringList{}, vault);
    CredentialStore store(storage, file());
    Credential a = named(QStringLiteral("A"));
    ASSERT_TRUE(store.upsert(a, SecretText(QStringLiteral("pw"))));
    EXPECT_EQ(backend->blob.value(),
              QByteArray(R"({"services":{"Kolvenmark Identifiants":{")") + a.account().toUtf8() + R"(":"pw"}},"version":1})");
    // A refusal at the lowest layer has to come back up through all the others, so that upsert
    // returns false and the list keeps only "A".
    backend->failStore = true;
    EXPECT_FALSE(store.upsert(named(QStringLiteral("B")), SecretText(QStringLiteral("x"))));
    EXPECT_EQ(names(store), QStringList{"A"});
}

TEST(GeneratePassword, LengthAlphabetAndSpread)
{
    const QString alphabet = CredentialStore::alphabet();
    // ASCII letters and digits without the five look-alikes checked below come to 57, so at least
    // five of the 62 are other characters.
    EXPECT_EQ(alphabet.size(), 62);
    // Lengths under 8, negative ones included, are raised to 8.
    EXPECT_EQ(CredentialStore::generatePassword(5).size(), 8);
    EXPECT_EQ(CredentialStore::generatePassword(-3).size(), 8);
    EXPECT_EQ(CredentialStore::generatePassword(20).size(), 20);
    // Every character comes from the alphabet, never a look-alike, and every one of the 62 shows
    // up over enough draws (a remainder or an off-by-one would starve the last ones).
    std::map<QChar, int> seen;
    // 500 passwords of 20 characters make 10000 draws, about 161 for each of the 62 characters, so
    // a missing one points to the generator and not to chance.
    for (int i = 0; i < 500; ++i) {
        const QString p = CredentialStore::generatePassword(20);
        for (QChar c : p) {
            ASSERT_TRUE(alphabet.contains(c)) << QString(c).toStdString();
            ++seen[c];
        }
    }
    for (const char* lookAlike : {"I", "O", "l", "0", "1"})
        EXPECT_EQ(seen.count(QChar::fromLatin1(*lookAlike)), 0u);
    EXPECT_EQ(seen.size(), 62u);
    EXPECT_NE(CredentialStore::generatePassword(20), CredentialStore::generatePassword(20));
}

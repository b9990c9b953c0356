// The secret vault over an in-memory item: every state change, the payload bytes, batches, refused
// writes, the move of earlier per-secret items (through a fake of those items) and the wiping at quit.
#include "credentials/SecretVault.h"
#include "platform/Clock.h"
#include "platform/SettingsStore.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace kol;

namespace {

const QString ids = QStringLiteral("Kolvenmark Identifiants");
const QString ostrandine = QStringLiteral("Ostrandine Identifiants");
const QString morvane = QStringLiteral("Morvane Identifiants");

// Earlier one-item-per-secret entries: service → ordered (account, result) pairs.
class FakeLegacy final : public LegacyKeychainAccess {
public:
    struct Item {
        QString account;
        LegacyReadResult::Kind kind;
        QString value;
    };
    std::map<QString, std::vector<Item>> items;
    std::vector<std::pair<QString, QString>> saved; // (service, account) of every save
    std::vector<std::pair<QString, QString>> removed;
    int reads = 0;

    void put(const QString& service, const QString& account, const QString& value,
             LegacyReadResult::Kind kind = LegacyReadResult::Kind::found)
    {
        items[service].push_back({account, kind, value});
    }

    QStringList accounts(const QString& service) override
    {
        QStringList out;
        for (const Item& i : items[service])
            out.append(i.account);
        return out;
    }
    LegacyReadResult read(const QString& service, const QString& account) override
    {
        ++reads;
        for (const Item& i : items[service])
            if (i.account == account)
                return {i.kind, i.kind == LegacyReadResult::Kind::found ? SecretText(i.value) : SecretText()};
        return {LegacyReadResult::Kind::notFound, {}};
    }
    bool save(const SecretText& value, const QString& service, const QString& account) override
    {
        saved.emplace_back(service, account);
        auto& list = items[service];
        for (Item& i : list)
            if (i.account == account) {
                i = {account, LegacyReadResult::Kind::found, QString::fromStdString(value.utf8())};
                return true;
            }
        list.push_back({account, LegacyReadResult::Kind::found, QString::fromStdString(value.utf8())});
        return true;
    }
    void remove(const QString& service, const QString& account) override { removed.emplace_back(service, account); }
};

struct VaultFixture : ::testing::Test {
    QTemporaryDir dir;
    ManualClock clock;
    std::shared_ptr<MemoryVaultBackend> backend = std::make_shared<MemoryVaultBackend>();
    std::shared_ptr<FakeLegacy> legacy = std::make_shared<FakeLegacy>();
    std::shared_ptr<SettingsStore> defaults;

    void SetUp() override
    {
        Clock::setShared(&clock);
        defaults = std::make_shared<SettingsStore>(dir.filePath(QStringLiteral("defaults.conf")));
    }
    void TearDown() override { Clock::setShared(nullptr); }

    std::unique_ptr<SecretVault> make(bool withLegacy = false)
    {
        return std::make_unique<SecretVault>(backend, withLegacy ? legacy : nullptr, defaults);
    }
    bool migrated() const { return defaults->storedBool(QStringLiteral("keychainVaultMigrated")).value_or(false); }
    qint64 attempts() const { return defaults->storedInt(QStringLiteral("keychainVaultMigrationAttempts")).value_or(0); }
    QByteArray blob() const { return backend->blob.value_or(QByteArray()); }
};

std::string text(const std::optional<SecretText>& s) { return s ? s->utf8() : std::string("<none>"); }

SecretText secret(const char* s) { return SecretText(QString::fromUtf8(s)); }

} // namespace

TEST_F(VaultFixture, PayloadIsCompactSortedJsonVersionOne)
{
    EXPECT_EQ(SecretVault::encode({}).value(), QByteArray(R"({"services":{},"version":1})"));

    SecretVault::Items items;
    items[QStringLiteral("b")][QStringLiteral("z")] = "1";
    items[QStringLiteral("b")][QStringLiteral("a")] = "quote\" back\\ nl\n tab\t ctl\x01 é";
    items[QStringLiteral("Kolvenmark Équipe")];
    items[QStringLiteral("A")][QStringLiteral("x")] = "";
    EXPECT_EQ(SecretVault::encode(items).value(),
              QByteArray(R"({"services":{"A":{"x":""},"Kolvenmark Équipe":{},"b":{"a":"quote\" back\\ nl\n tab\t ctl\u0001 é","z":"1"}},"version":1})"));
    // And it reads back to the same map.
    EXPECT_EQ(SecretVault::decode(SecretVault::encode(items).value()).value(), items);
}

TEST_F(VaultFixture, ValueThatIsNotUtf8IsLeftOut)
{
    SecretVault::Items items;
    items[QStringLiteral("s")][QStringLiteral("bad")] = "\xC3\x28";
    items[QStringLiteral("s")][QStringLiteral("overlong")] = "\xC0\xAF";
    items[QStringLiteral("s")][QStringLiteral("cut")] = "ab\xE2\x82";
    items[QStringLiteral("s")][QStringLiteral("good")] = "\xE2\x82\xAC";
    EXPECT_EQ(SecretVault::encode(items).value(), QByteArray(R"({"services":{"s":{"good":"€"}},"version":1})"));
}

TEST_F(VaultFixture, DecodeRefusesEverythingButTheExactShape)
{
    const char* unreadable[] = {
        "",
        "not json",
        "[]",
        R"({"services":{}})",
        R"({"version":1})",
        R"({"services":{},"version":2})",
        R"({"services":{},"version":"1"})",
        R"({"services":{},"version":1.5})",
        R"({"services":[],"version":1})",
        R"({"services":{"s":[]},"version":1})",
        R"({"services":{"s":{"a":1}},"version":1})",
        R"({"services":{"s":{"a":null}},"version":1})",
        R"({"services":{"s":{"a":"x"}},"version":1)",
    };
    for (const char* payload : unreadable)
        EXPECT_FALSE(SecretVault::decode(QByteArray(payload)).has_value()) << payload;
    const auto ok = SecretVault::decode(QByteArray(R"({"version":1,"services":{"s":{"a":"\u00e9\"x"},"t":{}}})"));
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->at(QStringLiteral("s")).at(QStringLiteral("a")), "é\"x");
    EXPECT_TRUE(ok->at(QStringLiteral("t")).empty());
}

TEST_F(VaultFixture, FreshInstallWithoutEarlierItemsStartsEmptyAndWritesNothing)
{
    auto vault = make();
    EXPECT_EQ(vault->lookup(ids, QStringLiteral("A")).status, SecretLookup::Status::missing);
    EXPECT_EQ(vault->state(), SecretVault::State::ready);
    EXPECT_TRUE(migrated());
    EXPECT_EQ(backend->storeCount, 0);
    EXPECT_FALSE(backend->blob.has_value());

    ASSERT_TRUE(vault->save(secret("pw"), ids, QStringLiteral("A")));
    EXPECT_EQ(blob(), QByteArray(R"({"services":{"Kolvenmark Identifiants":{"A":"pw"}},"version":1})"));
    EXPECT_EQ(backend->loadCount, 2) << "read once, and once more before the first write";
    EXPECT_EQ(text(vault->secret(ids, QStringLiteral("A"))), "pw");
    EXPECT_EQ(backend->loadCount, 2) << "reads are served from memory";
}

// One row per line of the state table that starts from notLoaded.
TEST_F(VaultFixture, LoadStateTable)
{
    using S = SecretVault::State;
    struct Row {
        const char* name;
        std::optional<QByteArray> item;
        bool failLoad;
        bool markedMigrated;
        qint64 attempts;
        bool withLegacy;
        S state;
        bool migratedAfter;
    };
    const Row rows[] = {
        {"found readable", QByteArray(R"({"services":{"s":{"a":"v"}},"version":1})"), false, false, 0, true, S::ready, true},
        {"found unreadable", QByteArray(R"({"services":{},"version":2})"), false, false, 0, true, S::unavailable, false},
        {"keyring failure", std::nullopt, true, true, 0, true, S::unavailable, true},
        {"missing, marker set", std::nullopt, false, true, 0, true, S::ready, true},
        {"missing, no legacy access", std::nullopt, false, false, 5, false, S::ready, true},
        {"missing, 2 attempts, nothing earlier", std::nullopt, false, false, 2, true, S::ready, true},
        {"missing, 3 attempts", std::nullopt, false, false, 3, true, S::legacy, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        backend = std::make_shared<MemoryVaultBackend>();
        backend->blob = row.item;
        backend->failLoad = row.failLoad;
        defaults->remove(QStringLiteral("keychainVaultMigrated"));
        defaults->remove(QStringLiteral("keychainVaultMigrationAttempts"));
        if (row.markedMigrated)
            defaults->setValue(QStringLiteral("keychainVaultMigrated"), true);
        if (row.attempts)
            defaults->setValue(QStringLiteral("keychainVaultMigrationAttempts"), row.attempts);
        legacy = std::make_shared<FakeLegacy>();
        auto vault = make(row.withLegacy);
        vault->migrateIfNeeded();
        if (row.markedMigrated)
            vault->lookup(QStringLiteral("s"), QStringLiteral("a")); // the marker defers loading to the first use
        EXPECT_EQ(vault->state(), row.state);
        EXPECT_EQ(migrated(), row.migratedAfter);
        EXPECT_EQ(backend->storeCount, 0);
        EXPECT_EQ(backend->blob, row.item) << "loading never changes the item";
    }
}

TEST_F(VaultFixture, MigrateIfNeededDoesNothingOnceMigrated)
{
    defaults->setValue(QStringLiteral("keychainVaultMigrated"), true);
    auto vault = make(true);
    vault->migrateIfNeeded();
    EXPECT_EQ(backend->loadCount, 0);
    EXPECT_EQ(vault->state(), SecretVault::State::notLoaded);
}

TEST_F(VaultFixture, UnreadableItemIsNeverOverwrittenAndRetriedAfterThirtySeconds)
{
    const QByteArray v2(R"({"services":{"s":{"a":"v"}},"version":2})");
    backend->blob = v2;
    auto vault = make();
    EXPECT_EQ(vault->lookup(QStringLiteral("s"), QStringLiteral("a")).status, SecretLookup::Status::unavailable);
    EXPECT_FALSE(vault->save(secret("new"), QStringLiteral("s"), QStringLiteral("a")));
    vault->remove(QStringLiteral("s"), QStringLiteral("a"));
    vault->beginBatch();
    vault->endBatch();
    vault->flushAndClear(); // → notLoaded, nothing written
    EXPECT_EQ(vault->state(), SecretVault::State::notLoaded);
    EXPECT_EQ(backend->storeCount, 0);
    EXPECT_EQ(blob(), v2);

    // After flushAndClear the next use loads at once; then the 30 s pause holds.
    EXPECT_FALSE(vault->secret(QStringLiteral("s"), QStringLiteral("a")));
    EXPECT_EQ(backend->loadCount, 2);
    clock.advance(29999);
    EXPECT_FALSE(vault->secret(QStringLiteral("s"), QStringLiteral("a")));
    EXPECT_EQ(backend->loadCount, 2) << "no keyring call within 30 s of the failure";
    backend->blob = QByteArray(R"({"services":{"s":{"a":"v"}},"version":1})");
    clock.advance(1);
    EXPECT_EQ(text(vault->secret(QStringLiteral("s"), QStringLiteral("a"))), "v");
    EXPECT_EQ(backend->loadCount, 3);
    EXPECT_EQ(vault->state(), SecretVault::State::ready);
}

TEST_F(VaultFixture, LookupTellsMissingFromUnreadable)
{
    backend->blob = QByteArray(R"({"services":{"s":{"a":"v"}},"version":1})");
    auto vault = make();
    EXPECT_EQ(vault->lookup(QStringLiteral("s"), QStringLiteral("a")).status, SecretLookup::Status::found);
    EXPECT_EQ(vault->lookup(QStringLiteral("s"), QStringLiteral("b")).status, SecretLookup::Status::missing);
    EXPECT_EQ(vault->lookup(QStringLiteral("t"), QStringLiteral("a")).status, SecretLookup::Status::missing);
    vault->flushAndClear();
    backend->failLoad = true;
    EXPECT_EQ(vault->lookup(QStringLiteral("s"), QStringLiteral("a")).status, SecretLookup::Status::unavailable);
}

// A locked keyring is told as locked, never as an empty vault nor as one it cannot reach; nothing
// overwrites it; once the user unlocked it, the next use reads it without waiting out the delay.
TEST_F(VaultFixture, LockedKeyringIsToldAsLockedAndReadOnceTheUserUnlocksIt)
{
    backend->blob = QByteArray(R"({"services":{"s":{"a":"v"}},"version":1})");
    backend->locked = true;
    auto vault = make();
    const SecretLookup first = vault->lookup(QStringLiteral("s"), QStringLiteral("a"));
    EXPECT_EQ(first.status, SecretLookup::Status::unavailable);
    EXPECT_TRUE(first.locked);
    EXPECT_TRUE(vault->keyringLocked());
    EXPECT_FALSE(vault->save(secret("new"), QStringLiteral("s"), QStringLiteral("b")));
    EXPECT_EQ(backend->storeCount, 0);

    // Unlocked elsewhere but not through its prompt: the delay holds.
    backend->locked = false;
    clock.advance(1000);
    EXPECT_TRUE(vault->lookup(QStringLiteral("s"), QStringLiteral("a")).locked);
    EXPECT_EQ(backend->loadCount, 1);

    backend->unlocked = true;
    EXPECT_EQ(text(vault->secret(QStringLiteral("s"), QStringLiteral("a"))), "v");
    EXPECT_EQ(backend->loadCount, 2);
    EXPECT_FALSE(vault->keyringLocked());

    // A keyring that cannot be reached is not said to be locked.
    vault->flushAndClear();
    backend->failLoad = true;
    const SecretLookup unreachable = vault->lookup(QStringLiteral("s"), QStringLiteral("a"));
    EXPECT_TRUE(unreachable.unavailable());
    EXPECT_FALSE(unreachable.locked);
    EXPECT_FALSE(vault->keyringLocked());
}

TEST_F(VaultFixture, MigrationTakesTheNewestNameForEachAccount)
{
    // Account "1": current and Ostrandine → current. "2": Morvane and Ostrandine → Ostrandine.
    // "3": Morvane only. RDP: old name only. Sync: current only.
    legacy->put(ostrandine, QStringLiteral("1"), QStringLiteral("ostrandine-1"));
    legacy->put(ids, QStringLiteral("1"), QStringLiteral("current-1"));
    legacy->put(morvane, QStringLiteral("2"), QStringLiteral("morvane-2"));
    legacy->put(ostrandine, QStringLiteral("2"), QStringLiteral("ostrandine-2"));
    legacy->put(morvane, QStringLiteral("3"), QStringLiteral("morvane-3"));
    legacy->put(QStringLiteral("Ostrandine RDP"), QStringLiteral("r"), QStringLiteral("rdp"));
    legacy->put(QStringLiteral("Kolvenmark Synchro"), QStringLiteral("k"), QStringLiteral("sync"));
    legacy->put(QStringLiteral("Not in the plan"), QStringLiteral("x"), QStringLiteral("ignored"));

    auto vault = make(true);
    vault->migrateIfNeeded();
    EXPECT_EQ(vault->state(), SecretVault::State::ready);
    EXPECT_TRUE(migrated());
    EXPECT_EQ(attempts(), 1);
    EXPECT_EQ(blob(), QByteArray(R"({"services":{"Kolvenmark Identifiants":{"1":"current-1","2":"ostrandine-2","3":"morvane-3"},)"
                                 R"("Kolvenmark RDP":{"r":"rdp"},"Kolvenmark Synchro":{"k":"sync"}},"version":1})"));
    EXPECT_TRUE(legacy->saved.empty());
    EXPECT_TRUE(legacy->removed.empty()) << "the move never deletes an earlier item";
}

TEST_F(VaultFixture, FailedMigrationWorksOnEarlierItemsAndGivesUpAfterThreeAttempts)
{
    legacy->put(ids, QStringLiteral("ok"), QStringLiteral("v"));
    legacy->put(ids, QStringLiteral("locked"), {}, LegacyReadResult::Kind::failed);
    legacy->put(QStringLiteral("Kolvenmark Équipe"), QStringLiteral("t"), QStringLiteral("team"));
    for (int launch = 1; launch <= 4; ++launch) {
        SCOPED_TRACE(launch);
        const int readsBefore = legacy->reads;
        auto vault = make(true);
        vault->migrateIfNeeded();
        EXPECT_EQ(vault->state(), SecretVault::State::legacy);
        EXPECT_EQ(attempts(), std::min(launch, 3));
        EXPECT_EQ(backend->storeCount, 0);
        EXPECT_FALSE(migrated());
        if (launch == 4)
            EXPECT_EQ(legacy->reads, readsBefore) << "the fourth launch no longer tries";
        else
            EXPECT_EQ(legacy->reads - readsBefore, 3) << "every source is read in any case";
        // Reads and writes go to the earlier items, under the current service name.
        EXPECT_EQ(text(vault->secret(ids, QStringLiteral("ok"))), "v");
        EXPECT_EQ(vault->lookup(ids, QStringLiteral("locked")).status, SecretLookup::Status::unavailable);
    }
}

TEST_F(VaultFixture, MigrationWhoseWriteOrReadBackFailsRemovesTheHalfWrittenItem)
{
    legacy->put(ids, QStringLiteral("a"), QStringLiteral("v"));
    {
        backend->failStore = true;
        auto vault = make(true);
        vault->migrateIfNeeded();
        EXPECT_EQ(vault->state(), SecretVault::State::legacy);
        EXPECT_EQ(backend->removeCount, 0);
    }
    {
        // The keyring accepts the write but answers something else on reading back.
        struct Liar final : VaultBackend {
            int removed = 0;
            VaultLoadResult load() override
            {
                return stored ? VaultLoadResult::found(QByteArray(R"({"services":{},"version":1})"))
                              : VaultLoadResult::notFound();
            }
            bool store(const QByteArray&) override { return stored = true; }
            void remove() override { ++removed; }
            bool stored = false;
        };
        auto liar = std::make_shared<Liar>();
        SecretVault vault(liar, legacy, defaults);
        vault.migrateIfNeeded();
        EXPECT_EQ(vault.state(), SecretVault::State::legacy);
        EXPECT_EQ(liar->removed, 1);
        EXPECT_FALSE(migrated());
        EXPECT_EQ(attempts(), 2);
    }
}

TEST_F(VaultFixture, LegacyReadCopiesAnOldNameUnderTheCurrentService)
{
    defaults->setValue(QStringLiteral("keychainVaultMigrationAttempts"), 3);
    legacy->put(morvane, QStringLiteral("a"), QStringLiteral("old"));
    auto vault = make(true);
    EXPECT_EQ(text(vault->secret(ids, QStringLiteral("a"))), "old");
    ASSERT_EQ(legacy->saved.size(), 1u);
    EXPECT_EQ(legacy->saved[0], std::make_pair(ids, QStringLiteral("a")));
    EXPECT_EQ(vault->lookup(ids, QStringLiteral("nobody")).status, SecretLookup::Status::missing);

    EXPECT_TRUE(vault->save(secret("new"), ids, QStringLiteral("b")));
    EXPECT_EQ(text(vault->secret(ids, QStringLiteral("b"))), "new");
    vault->remove(ids, QStringLiteral("b"));
    ASSERT_EQ(legacy->removed.size(), 1u);
    EXPECT_EQ(legacy->removed[0], std::make_pair(ids, QStringLiteral("b")));
    vault->flushAndClear();
    EXPECT_EQ(vault->state(), SecretVault::State::legacy) << "legacy holds for the rest of the run";
    EXPECT_EQ(backend->storeCount, 0);
}

TEST_F(VaultFixture, NestedBatchesWriteOnceWhenTheLastCloses)
{
    auto vault = make();
    vault->endBatch(); // no open batch: nothing
    EXPECT_EQ(vault->batchDepth(), 0);
    vault->beginBatch();
    vault->beginBatch();
    EXPECT_TRUE(vault->save(secret("1"), QStringLiteral("s"), QStringLiteral("a")));
    EXPECT_TRUE(vault->save(secret("2"), QStringLiteral("s"), QStringLiteral("b")));
    vault->endBatch();
    EXPECT_EQ(backend->storeCount, 0);
    vault->endBatch();
    EXPECT_EQ(backend->storeCount, 1);
    EXPECT_EQ(blob(), QByteArray(R"({"services":{"s":{"a":"1","b":"2"}},"version":1})"));
    vault->beginBatch();
    vault->endBatch();
    EXPECT_EQ(backend->storeCount, 1) << "a batch without change writes nothing";
}

TEST_F(VaultFixture, RefusedSaveRestoresThePreviousValue)
{
    auto vault = make();
    ASSERT_TRUE(vault->save(secret("old"), QStringLiteral("s"), QStringLiteral("a")));
    backend->failStore = true;
    EXPECT_FALSE(vault->save(secret("new"), QStringLiteral("s"), QStringLiteral("a")));
    EXPECT_EQ(text(vault->secret(QStringLiteral("s"), QStringLiteral("a"))), "old");
    EXPECT_FALSE(vault->save(secret("x"), QStringLiteral("s"), QStringLiteral("fresh")));
    EXPECT_EQ(vault->lookup(QStringLiteral("s"), QStringLiteral("fresh")).status, SecretLookup::Status::missing);
    EXPECT_FALSE(vault->isDirty());
    backend->failStore = false;
    vault->flushAndClear();
    EXPECT_EQ(blob(), QByteArray(R"({"services":{"s":{"a":"old"}},"version":1})"));
}

// A write that fails at the end of a batch leaves the change pending; a later refused save must
// not drop it, so quitting still writes it.
TEST_F(VaultFixture, PendingChangesSurviveALaterRefusedSaveAndAreWrittenAtQuit)
{
    auto vault = make();
    backend->failStore = true;
    vault->beginBatch();
    EXPECT_TRUE(vault->save(secret("batched"), QStringLiteral("s"), QStringLiteral("a")));
    vault->endBatch();
    EXPECT_TRUE(vault->isDirty());
    EXPECT_FALSE(vault->save(secret("refused"), QStringLiteral("s"), QStringLiteral("b")));
    EXPECT_TRUE(vault->isDirty());
    backend->failStore = false;
    vault->flushAndClear();
    EXPECT_EQ(blob(), QByteArray(R"({"services":{"s":{"a":"batched"}},"version":1})"));
    EXPECT_EQ(vault->state(), SecretVault::State::notLoaded);
    EXPECT_EQ(text(vault->secret(QStringLiteral("s"), QStringLiteral("a"))), "batched");
}

TEST_F(VaultFixture, FailedDeleteWriteIsCarriedByTheNextWrite)
{
    auto vault = make();
    ASSERT_TRUE(vault->save(secret("1"), QStringLiteral("s"), QStringLiteral("a")));
    backend->failStore = true;
    vault->remove(QStringLiteral("s"), QStringLiteral("a"));
    EXPECT_TRUE(vault->isDirty());
    backend->failStore = false;
    ASSERT_TRUE(vault->save(secret("2"), QStringLiteral("t"), QStringLiteral("b")));
    EXPECT_EQ(blob(), QByteArray(R"({"services":{"s":{},"t":{"b":"2"}},"version":1})"));
}

TEST_F(VaultFixture, DeletingUnknownWritesNothingAndLastAccountLeavesAnEmptyService)
{
    auto vault = make();
    ASSERT_TRUE(vault->save(secret("1"), QStringLiteral("s"), QStringLiteral("a")));
    const int stores = backend->storeCount;
    vault->remove(QStringLiteral("s"), QStringLiteral("zz"));
    vault->remove(QStringLiteral("nope"), QStringLiteral("a"));
    EXPECT_EQ(backend->storeCount, stores);
    vault->remove(QStringLiteral("s"), QStringLiteral("a"));
    EXPECT_EQ(blob(), QByteArray(R"({"services":{"s":{}},"version":1})"));
}

TEST_F(VaultFixture, FlushAndClearAbandonsBatchesAndForgetsEverything)
{
    backend->blob = QByteArray(R"({"services":{"s":{"a":"v"}},"version":1})");
    auto vault = make();
    vault->beginBatch();
    ASSERT_TRUE(vault->save(secret("w"), QStringLiteral("s"), QStringLiteral("b")));
    vault->flushAndClear();
    EXPECT_EQ(vault->batchDepth(), 0);
    EXPECT_FALSE(vault->isDirty());
    EXPECT_EQ(vault->state(), SecretVault::State::notLoaded);
    EXPECT_EQ(blob(), QByteArray(R"({"services":{"s":{"a":"v","b":"w"}},"version":1})"));
    // The next use reads the item again.
    backend->blob = QByteArray(R"({"services":{"s":{"a":"changed"}},"version":1})");
    EXPECT_EQ(text(vault->secret(QStringLiteral("s"), QStringLiteral("a"))), "changed");
}

TEST_F(VaultFixture, StorageOfOneServiceGoesThroughTheVault)
{
    auto vault = make();
    KeychainSecrets ids1(ids, {ostrandine, morvane}, *vault);
    KeychainSecrets sync(QStringLiteral("Kolvenmark Synchro"), {}, *vault);
    ASSERT_TRUE(ids1.save(secret("p"), QStringLiteral("X")));
    ASSERT_TRUE(sync.save(secret("q"), QStringLiteral("X")));
    EXPECT_EQ(text(ids1.secret(QStringLiteral("X"))), "p");
    EXPECT_EQ(text(sync.secret(QStringLiteral("X"))), "q");
    ids1.beginBatch();
    ids1.remove(QStringLiteral("X"));
    EXPECT_EQ(vault->batchDepth(), 1);
    ids1.endBatch();
    EXPECT_EQ(blob(), QByteArray(R"({"services":{"Kolvenmark Identifiants":{},"Kolvenmark Synchro":{"X":"q"}},"version":1})"));
}

TEST_F(VaultFixture, CallersOnManyThreadsAreSerialised)
{
    auto vault = make();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i)
                vault->save(SecretText(QString::number(i)), QStringLiteral("s%1").arg(t), QString::number(i));
        });
    for (auto& t : threads)
        t.join();
    const auto decoded = SecretVault::decode(blob());
    ASSERT_TRUE(decoded.has_value());
    ASSERT_EQ(decoded->size(), 8u);
    for (const auto& [service, accounts] : *decoded)
        EXPECT_EQ(accounts.size(), 50u) << service.toStdString();
}

// A keyring that answered "not found" while it could not be read (a locked collection whose
// unlock prompt was dismissed) must not lose every secret to the next save.
TEST_F(VaultFixture, AnItemThatWasNotFoundIsReadAgainBeforeTheFirstWrite)
{
    // Answers "not found" to the first `lies` reads, then the memory backend's own answer.
    struct Flaky final : VaultBackend {
        std::shared_ptr<MemoryVaultBackend> inner;
        int lies = 1;
        bool failAfterLies = false;
        VaultLoadResult load() override
        {
            if (lies > 0) {
                --lies;
                return VaultLoadResult::notFound();
            }
            return failAfterLies ? VaultLoadResult::failed() : inner->load();
        }
        bool store(const QByteArray& data) override { return inner->store(data); }
        void remove() override { inner->remove(); }
    };
    const QByteArray twoSecrets = R"({"services":{"Kolvenmark Identifiants":{"a":"1"},"Kolvenmark Synchro":{"k":"2"}},"version":1})";
    defaults->setValue(QStringLiteral("keychainVaultMigrated"), true);
    {
        backend->blob = twoSecrets;
        auto flaky = std::make_shared<Flaky>();
        flaky->inner = backend;
        SecretVault vault(flaky, nullptr, defaults);
        EXPECT_EQ(vault.lookup(ids, QStringLiteral("a")).status, SecretLookup::Status::missing);
        ASSERT_TRUE(vault.save(secret("3"), QStringLiteral("Kolvenmark RDP"), QStringLiteral("r")));
        EXPECT_EQ(blob(), QByteArray(R"({"services":{"Kolvenmark Identifiants":{"a":"1"},"Kolvenmark RDP":{"r":"3"},)"
                                     R"("Kolvenmark Synchro":{"k":"2"}},"version":1})"));
        EXPECT_EQ(text(vault.secret(ids, QStringLiteral("a"))), "1");
        // A secret saved since the empty read wins over the item's older one.
        ASSERT_TRUE(vault.save(secret("4"), ids, QStringLiteral("a")));
        EXPECT_EQ(text(vault.secret(ids, QStringLiteral("a"))), "4");
    }
    {
        // Unreadable on the second read: the save is refused and the item left as it was.
        backend->blob = twoSecrets;
        auto flaky = std::make_shared<Flaky>();
        flaky->inner = backend;
        flaky->failAfterLies = true;
        SecretVault vault(flaky, nullptr, defaults);
        const int storesBefore = backend->storeCount;
        EXPECT_FALSE(vault.save(secret("3"), QStringLiteral("Kolvenmark RDP"), QStringLiteral("r")));
        EXPECT_EQ(backend->storeCount, storesBefore);
        EXPECT_EQ(blob(), twoSecrets);
        EXPECT_EQ(vault.state(), SecretVault::State::unavailable);
        EXPECT_EQ(vault.lookup(ids, QStringLiteral("a")).status, SecretLookup::Status::unavailable);
    }
    {
        // Really absent: the first write creates the item, and only the first write reads again.
        backend->blob.reset();
        auto vault = make();
        const int loadsBefore = backend->loadCount;
        ASSERT_TRUE(vault->save(secret("1"), ids, QStringLiteral("a")));
        ASSERT_TRUE(vault->save(secret("2"), ids, QStringLiteral("b")));
        EXPECT_EQ(backend->loadCount - loadsBefore, 2);
        EXPECT_EQ(blob(), QByteArray(R"({"services":{"Kolvenmark Identifiants":{"a":"1","b":"2"}},"version":1})"));
    }
}

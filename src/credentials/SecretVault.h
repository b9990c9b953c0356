#pragma once
// Every secret of the application lives in one keyring item, the vault: credential passwords,
// remote-desktop passwords, synchronisation and team secrets. The vault reads that item once,
// keeps its content in memory (service → account → secret bytes) and writes the whole content
// back after each change, or once at the end of a batch. Buffers that held a secret are wiped.
//
// The item holds compact JSON with sorted keys: {"services":{<service>:{<account>:<secret>}},
// "version":1}. A payload that does not read exactly so is never overwritten: the vault refuses
// to work (state `unavailable`) and reads the item again 30 s later on the monotonic clock.
//
// Earlier versions kept one item per secret. When the vault item is missing and the move was not
// recorded as done, those items are copied into the vault; when the copy cannot be completed the
// vault works on the earlier items for the rest of the run (state `legacy`).

#include "credentials/SecretStorage.h"

#include <QByteArray>
#include <QList>
#include <QRecursiveMutex>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace kol {

class SettingsStore;

struct VaultLoadResult {
    // `locked`: the item is there but its keyring is locked; the user has been asked to unlock it.
    enum class Kind { found, notFound, failed, locked };
    Kind kind = Kind::failed;
    QByteArray data; // when found; the receiver wipes it

    static VaultLoadResult found(QByteArray data) { return {Kind::found, std::move(data)}; }
    static VaultLoadResult notFound() { return {Kind::notFound, {}}; }
    static VaultLoadResult failed() { return {Kind::failed, {}}; }
    static VaultLoadResult locked() { return {Kind::locked, {}}; }
};

// Where the single payload is read and written. Calls come with the vault's lock held.
class VaultBackend {
public:
    virtual ~VaultBackend() = default;
    virtual VaultLoadResult load() = 0;
    virtual bool store(const QByteArray& data) = 0;
    virtual void remove() = 0;
    // True once after the user unlocked the keyring that a load found locked: the vault then
    // reads it again at its next use instead of waiting out its retry delay.
    virtual bool takeUnlock() { return false; }
};

struct LegacyReadResult {
    enum class Kind { found, notFound, failed };
    Kind kind = Kind::failed;
    SecretText text;
};

// The earlier one-item-per-secret entries.
class LegacyKeychainAccess {
public:
    virtual ~LegacyKeychainAccess() = default;
    // A listing that fails gives no account.
    virtual QStringList accounts(const QString& service) = 0;
    virtual LegacyReadResult read(const QString& service, const QString& account) = 0;
    virtual bool save(const SecretText& value, const QString& service, const QString& account) = 0;
    virtual void remove(const QString& service, const QString& account) = 0;
};

// The payload kept in memory of a MemoryVaultBackend, with counters and failure switches.
class MemoryVaultBackend final : public VaultBackend {
public:
    ~MemoryVaultBackend() override;
    VaultLoadResult load() override;
    bool store(const QByteArray& data) override;
    void remove() override;
    bool takeUnlock() override { return std::exchange(unlocked, false); }

    std::optional<QByteArray> blob;
    int loadCount = 0;
    int storeCount = 0;
    int removeCount = 0;
    bool failLoad = false;  // load answers `failed`
    bool locked = false;    // load answers `locked`
    bool unlocked = false;  // takeUnlock answers it once
    bool failStore = false; // store answers false and keeps the old blob
};

class SecretVault {
public:
    enum class State { notLoaded, ready, legacy, unavailable };

    // service → account → UTF-8 bytes of the secret.
    using Items = std::map<QString, std::map<QString, std::string>>;

    struct PlanEntry {
        QString service;
        QStringList oldNames;
    };

    static constexpr int retryDelayMs = 30000;
    static constexpr int maxMigrationAttempts = 3;

    // `legacy` may be null (no earlier items on this system). `defaults` holds the two markers
    // "keychainVaultMigrated" and "keychainVaultMigrationAttempts"; null stands for the application's
    // settings file, opened at the vault's first use.
    SecretVault(std::shared_ptr<VaultBackend> backend, std::shared_ptr<LegacyKeychainAccess> legacy,
                std::shared_ptr<SettingsStore> defaults);
    ~SecretVault();
    SecretVault(const SecretVault&) = delete;
    SecretVault& operator=(const SecretVault&) = delete;

    // The application's vault: the Secret Service item through QtKeychain, no earlier items, the
    // application's settings file. Built at first use unless one was installed.
    static SecretVault& shared();
    // Installs the process-wide vault (a test or the application entry); null drops it.
    static void setShared(std::shared_ptr<SecretVault> vault);

    // The services the move of earlier items knows, with the earlier names of each.
    static const QList<PlanEntry>& servicePlan();

    // Public operations: each holds the lock for its whole duration; any thread.
    SecretLookup lookup(const QString& service, const QString& account);
    std::optional<SecretText> secret(const QString& service, const QString& account);
    bool save(const SecretText& secret, const QString& service, const QString& account);
    void remove(const QString& service, const QString& account);
    void beginBatch();
    void endBatch();
    // At launch: loads (and so moves the earlier items) while the move is not recorded as done.
    void migrateIfNeeded();
    // At quit: writes what is pending, wipes every secret in memory, abandons open batches.
    void flushAndClear();

    State state() const;
    // Unavailable because the keyring is locked (its unlock asked of the user), not unreachable.
    bool keyringLocked() const;
    bool isDirty() const;
    int batchDepth() const;

    // Payload coding. encode gives nothing when a value is not UTF-8 text; decode gives nothing
    // for anything but the exact shape above.
    static std::optional<QByteArray> encode(const Items& items);
    static std::optional<Items> decode(const QByteArray& payload);
    // Overwrites every secret of the map with zeros, then empties it.
    static void wipeAll(Items& items);

private:
    bool ensureLoaded();
    void load();
    void migrate();
    SecretLookup legacyRead(const QString& service, const QString& account);
    bool flush();
    bool confirmEmpty();
    void becomeUnavailable(bool locked = false);
    // The markers' store, opened at the first call; under lock_.
    SettingsStore& defaults();

    std::shared_ptr<VaultBackend> backend_;
    std::shared_ptr<LegacyKeychainAccess> legacy_;
    std::shared_ptr<SettingsStore> defaults_;
    mutable QRecursiveMutex lock_;
    Items items_;
    State state_ = State::notLoaded;
    int64_t unavailableSince_ = 0; // monotonic ms of the failed load
    int batchDepth_ = 0;
    bool dirty_ = false;
    bool emptyUnconfirmed_ = false; // ready with nothing because the item was not found
    bool locked_ = false;           // unavailable because the keyring is locked
};

// The SecretStorage of one service of a vault.
class KeychainSecrets final : public SecretStorage {
public:
    KeychainSecrets(QString service, QStringList legacyServices, SecretVault& vault);

    SecretLookup lookup(const QString& account) override;
    bool save(const SecretText& secret, const QString& account) override;
    void remove(const QString& account) override;
    void beginBatch() override;
    void endBatch() override;

    QString service() const { return service_; }
    QStringList legacyServices() const { return legacyServices_; }

private:
    QString service_;
    QStringList legacyServices_;
    SecretVault& vault_;
};

// The services of the application's stores.
namespace VaultServices {
inline QString credentials() { return QStringLiteral("Kolvenmark Identifiants"); }
inline QString rdp() { return QStringLiteral("Kolvenmark RDP"); }
inline QString sync() { return QStringLiteral("Kolvenmark Synchro"); }
inline QString team() { return QStringLiteral("Kolvenmark Équipe"); }
} // namespace VaultServices

} // namespace kol

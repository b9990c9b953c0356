#pragma once
// A sync box in memory and one computer around an engine, for the engine and controller tests.

#include "app/AppState.h"
#include "credentials/SecretVault.h"
#include "model/RDPTrustStore.h"
#include "platform/Clock.h"
#include "platform/SettingsStore.h"
#include "relay/RelayError.h"
#include "relay/SyncStorage.h"
#include "sync/SyncEngine.h"

#include <QMap>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <mutex>

namespace kol::test {

// Files by name, listed in name order. Counts the calls, lists sizes as given when one is set,
// and fails an operation on demand.
class MemoryBox final : public SyncStorage {
public:
    QString displayName() const override { return QStringLiteral("boîte de test"); }
    QList<SyncRemoteFile> listFiles(std::stop_token stop = {}) override;
    QByteArray read(const QString& name, std::stop_token stop = {}) override;
    void write(const QByteArray& data, const QString& name, std::stop_token stop = {}) override;
    void remove(const QString& name, std::stop_token stop = {}) override;

    mutable std::recursive_mutex lock;
    QMap<QString, QByteArray> files;
    QMap<QString, int64_t> listedSizes; // overrides the real size in the listing
    int lists = 0, reads = 0, writes = 0, removals = 0;
    // Thrown by the next call of that operation ("list", "read", "write", "remove"), then cleared.
    QMap<QString, std::function<void()>> failNext;
    // Called at the start of each listing (a pass begins).
    std::function<void()> onList;
    // Called with the file's name at the start of each read, outside the lock (reads run side by
    // side); it may hold the read back or throw.
    std::function<void(const QString&)> onRead;
};

// One computer: its stores in their own folder, its vault in memory, its clock, and a box.
struct Computer {
    explicit Computer(ManualClock* sharedClock = nullptr);

    QTemporaryDir dir;
    ManualClock ownClock;
    ManualClock& clock;
    std::shared_ptr<MemoryVaultBackend> backend = std::make_shared<MemoryVaultBackend>();
    SecretVault vault;
    std::unique_ptr<AppState> state;
    RDPTrustStore rdp;
    RDPTrustStore s3;

    SyncLocalData data();
    QString statePath() const { return dir.filePath(QStringLiteral("sync-state.json")); }
    std::shared_ptr<SyncEngine> engine(const SyncKeyMaterial& key, std::shared_ptr<SyncStorage> box,
                                       SyncCategories categories = {});
    Session addSession(const QString& name, const QString& host = QStringLiteral("example.org"));
    std::optional<Session> session(const QString& name) const;
    QStringList sessionNames() const;
};

SyncKeyMaterial testKey(char fill = 1);
// A sealed file of another device holding these items.
QByteArray deviceFile(const SyncKeyMaterial& key, const QString& deviceID, uint64_t counter, int64_t written,
                      std::vector<SyncItem> items = {}, std::map<QString, uint64_t> seen = {},
                      const QString& name = QStringLiteral("Autre"));
QString lowerID(const QUuid& id);

} // namespace kol::test

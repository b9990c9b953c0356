#pragma once
// Synchronises this computer with one sync box under one sync key. A pass lists the box, reads and
// opens every device file, refuses what is out of date, replayed or rolled back, reconciles the
// received versions with the local stores against the ledger, applies the winners behind the
// mass-deletion hold and a backup, and publishes this device's own file when it changed.
//
// Threads: the operations that talk to the box are blocking and meant for a worker thread; every
// step that reads or changes the stores or the state is handed to the GUI thread between the box
// calls (SyncGuiStep), so the stores are only ever touched there. Called on the GUI thread, an
// operation runs whole in place. One operation at a time: the controller serialises them, and it
// reads state() only between operations.

#include "crypto/SyncKeyMaterial.h"
#include "platform/Clock.h"
#include "platform/Error.h"
#include "relay/SyncStorage.h"
#include "sync/SyncHasher.h"
#include "sync/SyncLocalData.h"
#include "sync/SyncReport.h"
#include "sync/SyncState.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>

namespace kol {

struct SyncDocument;

class SyncEngine {
public:
    // This device's counter cannot grow any more.
    class EngineError : public Error {
    public:
        enum class Kind { counterExhausted };
        explicit EngineError(Kind kind = Kind::counterExhausted);
        Kind kind() const { return kind_; }

    private:
        Kind kind_;
    };

    // A management operation refused. `changedElsewhere`: another device moved the box to a key
    // of its own first (`other` names it when its note could be read).
    class ManagementError : public Error {
    public:
        enum class Kind { thisDevice, invalidDevice, sameKey, notWritten, changedElsewhere };
        explicit ManagementError(Kind kind, const std::optional<QString>& other = std::nullopt);
        Kind kind() const { return kind_; }

    private:
        Kind kind_;
    };

    struct Setup {
        SyncKeyMaterial key;
        std::shared_ptr<SyncStorage> storage;
        SyncLocalData data;
        SyncCategories categories;
        QString stateURL; // sync-state.json
        QByteArray hashKey; // the local hash key, 32 bytes
        QString deviceName;
        QString platform;
        QString appLabel;
        Clock* clock = nullptr; // nullptr: the shared clock
        std::optional<SyncState> initialState; // none: read from stateURL
    };

    static constexpr uint64_t maxCounter = 9007199254740991ULL; // 2^53 - 1
    static constexpr int64_t dayMs = 86'400'000;
    static constexpr int64_t yearMs = 31'536'000'000;
    static constexpr int64_t keepPasswordMs = 2'592'000'000;
    static constexpr int64_t maxFileSize = 67'108'864;

    // Never fails: a state file that is missing gives a new device; one that does not decode is set
    // aside first, so the state the user may still want is not overwritten by the next save.
    explicit SyncEngine(Setup setup);

    const SyncKeyMaterial& key() const { return key_; }
    SyncStorage& storage() const { return *storage_; }
    std::shared_ptr<SyncStorage> storageHandle() const { return storage_; }
    const SyncLocalData& data() const { return data_; }
    const SyncHasher& hasher() const { return hasher_; }
    const QString& stateURL() const { return stateURL_; }
    const QString& platform() const { return platform_; }
    const QString& appLabel() const { return appLabel_; }
    // The folder of the state file, then "sync-backups".
    QString backupDirectory() const;

    // Adjusted by the controller between operations.
    SyncCategories categories;
    std::optional<int64_t> refreshInterval; // ms; the own file is written again once this old
    bool holdsBackWhenBoxEmptied = false;
    bool republishAllowed = false;
    // Called on the GUI thread as a pass starts reading the local stores (true) and once it has
    // applied what it received and taken what it will publish (false): what the stores announce in
    // between is the pass's own doing, and what they announced before is in what it publishes.
    std::function<void(bool)> readingStores;

    SyncState& state() { return state_; }
    const SyncState& state() const { return state_; }

    // What each device's file says it had taken in of the others: device id → its "seen" map.
    using Knowledge = std::map<QString, std::map<QString, uint64_t>>;

    // One pass. Throws the listing's error, a RelayError while reading a file, EngineError, a
    // failed state save, a failure to seal or write this device's file, or Cancelled.
    // `confirmedDeletions`: ids of held deletions the user was shown and agreed to; those are applied
    // whatever their number, any other deletion goes through the hold as usual.
    SyncReport performSync(bool allowMassDeletion, std::stop_token stop = {},
                           const QSet<QString>& confirmedDeletions = {});
    // Writes the state to stateURL; throws FileError.
    void saveState();
    // The devices whose files the last pass read, this one first, set once the box was read: a
    // pass that then fails (a full box refusing this device's file) still says who is there.
    const std::vector<SyncDeviceSummary>& seenDevices() const { return seenDevices_; }

    // GUI thread; throw only a failed save.
    void approve(const QStringList& ids);
    void dismiss(const QStringList& ids);
    // Deletes another device's file from the box.
    void removeDevice(const QString& id, std::stop_token stop = {});
    struct KeyChange {
        std::shared_ptr<SyncEngine> engine;
        int retired = 0;
    };
    // Publishes this device under the new key, then retires the files the other devices wrote
    // under the old one that did not change meanwhile. A change that fails leaves nothing of this
    // device in the new box; when what it may have written there could not be taken back,
    // keyChangeUnsettled() says so until the next change: the change must be made again, not undone.
    KeyChange changeKey(const SyncKeyMaterial& newKey, std::shared_ptr<SyncStorage> newStorage,
                        std::stop_token stop = {});
    bool keyChangeUnsettled() const { return keyChangeUnsettled_; }
    // The one file of a box by which a key change away from it is decided: the first device to
    // create it moves the box, another changing the key at the same moment is told. Not a device's
    // file, though named like one; passes leave it alone.
    static QString keyChangeNoteName(const SyncKeyMaterial& key);
    // Deletes "<deviceID>.kolsync" from the storage; false on any error.
    static bool retireOwnFile(const QString& deviceID, SyncStorage& storage, std::stop_token stop = {});

    // A state taken to another key's box: forgets what it knew of the box it leaves.
    static void leaveBoxViews(SyncState& state);
    // Repairs out-of-range numbers of a loaded state.
    static void sanitize(SyncState& state, int64_t nowMs);
    // The local data of an item with the keys a newer version elsewhere wrote and this one does not
    // know carried over from `previous`.
    static JSONValue preservingUnknownFields(const JSONValue& value, const QString& type,
                                             const std::optional<JSONValue>& previous);
    static const std::map<QString, QSet<QString>>& knownKeys();
    // The state in a file: none when missing; a file that does not decode is set aside and gives
    // none too (`setAsideDevice`, when given, gets the device id the set-aside file still names).
    static std::optional<SyncState> readState(const QString& path, std::optional<QString>* setAsideDevice = nullptr);
    // Beside the state file, the device id its last save had: the mark by which a computer that lost
    // its state knows its own earlier file in the box.
    static QString deviceMarkPath(const QString& statePath);

private:
    // What reconciliation hands back to the pass.
    struct Reconciled {
        std::map<QString, SyncItem> items; // the merged items, conflict copies included
        uint64_t counter = 0;              // of every version made in this pass and of the file
        bool hashesConverted = false;
    };
    // `received`: the items of the accepted files, then those of this device's own file.
    Reconciled reconcile(std::vector<std::vector<SyncItem>> received, const Knowledge& knowledge, int64_t nowMs,
                         bool allowMassDeletion, const QSet<QString>& confirmedDeletions, SyncReport& report,
                         bool& batchOpen);
    void migrateLedgerHashes();
    // A pass's save: the file is written only when it does not already hold these very bytes (a
    // pass that took in nothing new leaves the state as it was, and each write costs two flushes
    // to the disk).
    void saveChangedState();

    SyncKeyMaterial key_;
    std::shared_ptr<SyncStorage> storage_;
    SyncLocalData data_;
    QString stateURL_;
    QString platform_;
    QString appLabel_;
    Clock& clock_;
    SyncHasher hasher_;
    SyncState state_;
    std::vector<SyncDeviceSummary> seenDevices_;
    QString markedDeviceID_; // what the mark beside the state file holds
    bool othersMissing_ = false; // the last pass listed none of the box's other devices
    // SHA-256 of the last file this engine sent as its own, whatever became of the write: a write
    // whose answer was lost may still have landed.
    std::optional<QString> sentOwnFile_;
    bool keyChangeUnsettled_ = false;
};

} // namespace kol

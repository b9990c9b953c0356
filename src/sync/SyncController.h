#pragma once
// The application's side of device sync: the configuration, the sync key and the local hash key in
// the vault, at most one engine, the timing of passes (after local changes, on a poll with back-off,
// on demand), and the state the settings page shows. Lives on the GUI thread; passes and the other
// engine operations run on a pool of its own, one at a time, and their outcome comes back here.
//
// What the settings page calls:
//   state   config(), status(), lastSync(), devices(), issues(), lastReport(), pendingApprovals(),
//           sshHostKeyProposals(), showsMigrationNotice(), engine(), data(), secrets(); changed()
//   keys    makeNewKey(), activate(), join(), enterNewKey(), changeKey(), disable(), storedKeyText()
//   passes  requestSync(), setCategories(), update()
//   lists   approve(), dismiss(), removeDevice(), republishHere(), refreshSSHHostKeyProposals()
// Asynchronous calls answer through a callback on the GUI thread, with the error (null on
// success); errorText() gives the sheets' red line for it.

#include "credentials/SecretStorage.h"
#include "crypto/SyncKeyCode.h"
#include "crypto/SyncKeyMaterial.h"
#include "relay/RelayFailure.h"
#include "sync/SyncConfig.h"
#include "sync/SyncEngine.h"
#include "sync/SyncTimers.h"

#include <QDateTime>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QSet>
#include <QThreadPool>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace kol {

class SettingsStore;

struct SyncControllerSetup {
    SyncLocalData data;
    std::shared_ptr<SecretStorage> secrets; // the vault's "Kolvenmark Synchro"
    SettingsStore* defaults = nullptr;       // where "syncConfig" lives
    QString supportDirectory;                // holds sync-state.json
    // The box of a key; none: a RelaySyncStorage on the configured service address.
    std::function<std::shared_ptr<SyncStorage>(const SyncKeyMaterial&)> relayStorage;
    Clock* clock = nullptr;     // none: the shared clock
    SyncTimers* timers = nullptr; // none: real timers
    std::optional<QString> deviceName; // none: this computer's name
};

class SyncController : public QObject {
    Q_OBJECT
public:
    struct Status {
        // pending: local changes are not on the relay yet (made since the last pass read the stores,
        // or held back by that pass), and nothing worse is to be shown.
        // awaitingUser: in step, but received deletions or items wait for the user's agreement.
        enum class Kind { off, syncing, upToDate, waiting, pending, awaitingUser, failed };
        Kind kind = Kind::off;
        std::optional<RelayFailure> failure; // failed

        bool operator==(const Status&) const = default;
        static Status of(Kind kind) { return {kind, std::nullopt}; }
        static Status failed(RelayFailure failure) { return {Kind::failed, std::move(failure)}; }
    };

    class SetupError : public Error {
    public:
        enum class Kind { invalidKey, relay, keychain, boxEmpty };
        static SetupError invalidKey(SyncKeyCode::ParseErrorCode code);
        static SetupError relay(const RelayFailure& failure);
        static SetupError keychain();
        static SetupError boxEmpty();
        Kind kind() const { return kind_; }
        std::optional<SyncKeyCode::ParseErrorCode> parseError() const { return parseError_; }
        const std::optional<RelayFailure>& failure() const { return failure_; }

    private:
        SetupError(Kind kind, const QString& message);
        Kind kind_;
        std::optional<SyncKeyCode::ParseErrorCode> parseError_;
        std::optional<RelayFailure> failure_;
    };

    static inline const QString keyAccount = QStringLiteral("cle-de-synchro");
    static inline const QString hashKeyAccount = QStringLiteral("cle-locale-empreintes");
    // The key in use before a key change, kept until the change has ended either way: found at
    // start, it tells of a change the program did not see to its end.
    static inline const QString previousKeyAccount = QStringLiteral("cle-de-synchro-precedente");
    static constexpr int64_t refreshIntervalMs = 604'800'000;
    static constexpr int64_t debounceMs = 3000;
    static constexpr int64_t spacingMs = 5000;
    static constexpr int64_t waitStepMs = 100;
    static constexpr int64_t lockedRetryMs = 30'000;
    // While the relay cannot be reached, it is asked this often whether it answers again (four times
    // less often after the second failure in a row).
    static constexpr int64_t probeMs = 15'000;
    // Seconds to the next automatic pass after this many failures in a row.
    static int64_t pollDelaySeconds(int failures);
    // What the status says of a pass that left a kind out because its store could not be read
    // whole; none when it left nothing out.
    static std::optional<RelayFailure> pauseNotice(const SyncReport& report);
    // What it says of a pass that met dates more than a day off this computer's clock.
    static std::optional<RelayFailure> clockNotice(const SyncReport& report);

    explicit SyncController(SyncControllerSetup setup, QObject* parent = nullptr);
    ~SyncController() override;

    // --- Published state -------------------------------------------------------------------------
    const SyncConfig& config() const { return config_; }
    const Status& status() const { return status_; }
    // False when the build names no relay service (and no test gave a box): sync cannot start.
    bool hasService() const;
    const std::optional<QDateTime>& lastSync() const { return lastSync_; }
    const std::vector<SyncDeviceSummary>& devices() const { return devices_; }
    const std::vector<SyncIssue>& issues() const { return issues_; }
    const SyncReport& lastReport() const { return lastReport_; }
    const std::vector<SyncPendingApproval>& pendingApprovals() const { return pendingApprovals_; }
    const std::vector<SyncKnownHosts::Entry>& sshHostKeyProposals() const { return proposals_; }
    bool showsMigrationNotice() const { return config_.enabled && config_.migratedToRelay.value_or(false); }
    SyncEngine* engine() const { return engine_.get(); }
    // Items edited on two devices at once whose other version was kept as a "(conflit)" copy, since
    // the user last acknowledged them.
    int keptConflicts() const { return int(keptConflicts_.size()); }
    void acknowledgeConflicts();
    // A pass or engine operation is running.
    bool isRunning() const { return isRunning_; }
    // Local changes not yet on the relay: made after the last successful pass read the stores, or
    // not published by it.
    bool hasUnsentChanges() const { return unsent_; }
    // A question to the relay after a failed pass is under way.
    bool isProbing() const { return probing_; }
    // A key change has begun and not ended yet (also one interrupted by the end of the program, which
    // the next start takes up again).
    bool keyChangeUnderway() const { return keyChanging_; }
    const SyncLocalData& data() const { return data_; }
    SecretStorage& secrets() const { return *secrets_; }
    // The stored key's code, for the page that shows it; none when absent or unreadable.
    std::optional<QString> storedKeyText() const;

    // --- Configuration and keys ------------------------------------------------------------------
    // At launch: starts sync when it is on, and takes up a key change the program did not finish.
    void start();
    // Publishes and stores the configuration.
    void update(const SyncConfig& config);
    // A category switch: stored, given to the engine, and a pass half a second later.
    void setCategories(const SyncCategories& categories);
    // A fresh key whose box answers.
    void makeNewKey(std::function<void(std::optional<SyncKeyMaterial>, std::exception_ptr)> done);
    // Stores the key and starts sync with it. Throws SetupError::keychain.
    void activate(const SyncKeyMaterial& key);
    // Joins the devices that already use a typed key. Errors: SetupError. Once `cancel` is stopped
    // (the user gave up the search) the listing ends, nothing is stored, sync stays as it was and
    // `done` is not called.
    void join(const QString& keyText, std::function<void(std::exception_ptr)> done, std::stop_token cancel = {});
    // The key another computer changed to. Throws SetupError.
    void enterNewKey(const QString& text);
    // Moves this computer's data into the new key's box; `done` gets the number of old files retired.
    void changeKey(const SyncKeyMaterial& newKey, std::function<void(int retired, std::exception_ptr)> done);
    // Switches sync off here: key, hash key and state are removed; the box keeps this device's file.
    void disable();

    // --- Passes ------------------------------------------------------------------------------------
    void requestSync(double delaySeconds, bool allowMassDeletion, bool manual);
    // As the program quits: local changes not on the relay yet leave in a pass run at once, and a
    // pass or operation under way may end, within `boundMs` of real time. What is not sent by then
    // leaves at the next start.
    void sendBeforeQuit(int boundMs = quitBoundMs);
    static constexpr int quitBoundMs = 4000;
    // The user agreed to the held deletions of these items, the ones the page showed: a pass applies
    // them at once (and the passes after it, until one succeeds); deletions held later are asked again.
    void allowDeletions(const QStringList& ids);

    // --- Devices, approvals, proposals -------------------------------------------------------------
    void approve(const QStringList& ids);
    void dismiss(const QStringList& ids);
    void removeDevice(const QString& id, std::function<void(std::exception_ptr)> done);
    void republishHere();
    void refreshSSHHostKeyProposals();

    // What a sheet shows for an error of these operations.
    static QString errorText(std::exception_ptr error);
    // This computer's name as other devices see it: PRETTY_HOSTNAME of /etc/machine-info, else the
    // host name, else "Linux".
    static QString systemDeviceName(const QString& machineInfoPath = QStringLiteral("/etc/machine-info"));
    static QString appLabel();
    static SyncKeyMaterial parseKey(const QString& text);

Q_SIGNALS:
    // Any published value changed.
    void changed();
    // A pass or operation ended (tests and the page wait for it).
    void operationEnded();

private:
    std::optional<QByteArray> localHashKey(bool& locked);
    void launch(const SyncKeyMaterial& key, std::optional<SyncState> state = std::nullopt);
    // Moves the running engine's data to `newKey`, the vault already holding it and, under
    // previousKeyAccount, `previousText`; on failure the previous key is put back.
    // With `waitOutPassingFailures`, a failure to reach the relay leaves the change pending, taken
    // up again after the next pass that reaches it; only a definite refusal puts the previous key back.
    // A change that may have left this computer's file in the new box stays pending in any case.
    void moveToKey(const SyncKeyMaterial& newKey, const QString& previousText,
                   std::function<void(int retired, std::exception_ptr)> done, bool waitOutPassingFailures = false);
    // The key change an earlier run left unfinished: finished from the previous key, else rolled
    // back. True when there was one.
    bool resumeKeyChange(const SyncKeyMaterial& newKey);
    // Moves to the key an unfinished change named, waiting out passing failures.
    void finishKeyChange(const SyncKeyMaterial& newKey, const QString& previousText);
    // After a pass: takes up the unfinished change a passing failure left pending.
    void resumeKeyChangeAfterPass();
    static QString pendingKeyChangeText();
    void forgetPreviousKey();
    void stop();
    void observeChanges();
    void runSync(bool allowMassDeletion);
    void schedulePoll();
    // After a pass that did not reach the relay: asks it every probeMs, and runs a pass as soon as
    // it answers.
    void scheduleProbe();
    int64_t probeDelayMs() const { return failures_ <= 2 ? probeMs : 4 * probeMs; }
    void networkBack();
    void endOperation();
    void showPassFailure(const std::exception& error);
    void showActionFailure(const std::exception& error);
    void setStatus(const Status& status);
    // What a success, or a passing fault that is not shown, leaves on the page.
    Status restingStatus() const;
    // The last pass kept this device's file out of a box another device emptied: nothing flows
    // between the computers until a new key is entered or the file is published again.
    bool heldBackByEmptiedBox() const;
    void refreshApprovals();
    // Runs `body` once no pass or operation runs; `body` ends its work by calling endOperation().
    void whenIdle(std::function<void()> body);
    std::optional<QString> deviceID() const;
    std::optional<SyncKeyMaterial> storedKey() const;
    void retireOwnFile(const std::optional<SyncKeyMaterial>& oldKey, const std::optional<QString>& deviceID,
                       const SyncKeyMaterial& newKey);
    std::shared_ptr<SyncStorage> storageFor(const SyncKeyMaterial& key);
    int64_t monotonicMs() const { return clock_.monotonicMs(); }
    QString statePath() const;
    // Runs `work` on the pool; `then` gets its result or error on the GUI thread while this exists.
    template <typename Result>
    void onPool(std::function<Result(std::stop_token)> work, std::function<void(std::optional<Result>, std::exception_ptr)> then);

    SyncLocalData data_;
    std::shared_ptr<SecretStorage> secrets_;
    SettingsStore* defaults_;
    QString supportDirectory_;
    std::function<std::shared_ptr<SyncStorage>(const SyncKeyMaterial&)> relayStorage_;
    Clock& clock_;
    std::unique_ptr<SyncTimers> ownTimers_;
    SyncTimers& timers_;
    QString deviceName_;

    SyncConfig config_;
    Status status_;
    std::optional<QDateTime> lastSync_;
    std::vector<SyncDeviceSummary> devices_;
    std::vector<SyncIssue> issues_;
    SyncReport lastReport_;
    std::vector<SyncPendingApproval> pendingApprovals_;
    std::vector<SyncKnownHosts::Entry> proposals_;
    QSet<QString> keptConflicts_;         // copy ids not yet acknowledged
    QSet<QString> acknowledgedConflicts_; // copy ids the user has seen
    QSet<QString> allowedDeletions_;      // held deletions the user agreed to, until a pass applied them

    std::shared_ptr<SyncEngine> engine_;
    std::optional<SyncTimers::Id> pollTimer_;
    std::optional<SyncTimers::Id> pendingTimer_;
    std::optional<SyncTimers::Id> debounceTimer_;
    std::optional<SyncTimers::Id> lockedTimer_;
    std::optional<SyncTimers::Id> probeTimer_;
    bool probing_ = false; // a probe is on the pool
    bool keyChanging_ = false;
    std::optional<SyncKeyMaterial> resumeAfterPass_; // the key an unfinished change waits to move to
    bool unsent_ = false;
    uint64_t localChanges_ = 0;         // changes the stores announced outside a pass's own step
    std::optional<uint64_t> collected_; // localChanges_ when the running pass read the stores
    bool passReadingStores_ = false;
    bool unreachable_ = false; // the last failed pass did not reach the relay
    QSet<SyncTimers::Id> waitTimers_; // operations waiting for the running one
    int failures_ = 0;
    std::optional<int64_t> lastPassEnd_;
    QList<QMetaObject::Connection> observers_;
    bool isRunning_ = false;
    bool runAgain_ = false;
    QThreadPool pool_;
    std::stop_source stopAll_;
};

} // namespace kol

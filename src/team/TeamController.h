#pragma once
// The one object behind every team feature: the local teams and the last verified state of each
// of their shared folders, this computer's team identity, the invitations issued here and the join
// requests sent from here, the refresh timers, and the persistence of all of it ("teamConfigsRelay"
// in the settings, "team-state.json" in the data folder, the vault's "Kolvenmark Équipe").
//
// Lives on the GUI thread. Relay reads, verification, stretches and vault operations run on a pool
// of its own on copied values; every read or change of the controller's state is handed back to the
// GUI thread (SyncGuiStep), so the state is only ever touched there. A refresh pass is stopped only
// between two folders. Asynchronous calls answer through a callback on the GUI thread.
//
// What the team views call:
//   state     teams(), snapshots(), snapshot(), folder(), team(), identity(), isRefreshing(),
//             invitations(), pendingJoins(), notices(), toChange(), activeInvitations(),
//             invitation(), setupMode / joinPrefill / folderSheet (requests for sheets); changed()
//   refresh   start(), refresh(), refreshOnSelection(), refreshNow()
//   teams     ensureIdentity(), createTeam(), createSharedFolder(), renameSharedFolder(),
//             deleteSharedFolder(), leaveFolder(), leaveTeam(), forget(), renameTeam(), dismiss()
//   invites   createInvitation(), cancel(), joinTeam(), dismiss(join)
//   members   makeAdministrator(), stepDown(), setRights(), removeMember(), markChanged()
//   content   saveSession(), saveCredential(), deleteSession(), deleteCredential(), record(),
//             login(), sessionToOpen(), createSubfolder(), renameSubfolder(), deleteSubfolder(), move()

#include "credentials/SecretStorage.h"
#include "platform/Clock.h"
#include "relay/RelayTeamStorage.h"
#include "sync/SyncTimers.h"
#include "team/TeamControllerRecords.h"
#include "team/TeamFolderLocal.h"
#include "team/TeamIdentity.h"
#include "team/TeamInvitationFiles.h"
#include "team/TeamVault.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QThreadPool>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>

namespace kol {

class SettingsStore;
class TeamRelayHub;

struct TeamControllerSetup {
    std::shared_ptr<SecretStorage> secrets;  // the vault's "Kolvenmark Équipe"
    SettingsStore* defaults = nullptr;       // where "teamConfigsRelay" lives
    QString supportDirectory;                // holds team-state.json and team-copies/
    // The storage of a box; none: the hub's.
    std::function<std::shared_ptr<TeamStorage>(const TeamCrypto::RelayAddress&)> relay;
    TeamRelayHub* hub = nullptr;
    Clock* clock = nullptr;        // none: the shared clock
    SyncTimers* timers = nullptr;  // none: real timers
    bool background = true;        // false: no timers and no scheduled passes
    QString platform = QStringLiteral("linux");  // in journals and join requests
    // True: the stores kept in `secrets` are read on the controller's pool, as the keyring may take
    // its time to answer; invitations(), pendingJoins() and identity() are empty until then.
    bool readSecretsAhead = false;
};

class TeamController : public QObject {
    Q_OBJECT
public:
    static constexpr int64_t refreshIntervalMs = 30'000;
    static constexpr int64_t invitationIntervalMs = 5'000;
    static constexpr int64_t debounceMs = 1'500;
    static constexpr int64_t selectionSpacingMs = 5'000;
    static constexpr int64_t invitationWindowS = 300;
    static constexpr int64_t invitationKeptS = 300 + 86'400;
    static constexpr int64_t joinWindowS = 900;
    static constexpr int relayMoves = 3;
    // After a passing failure of a folder (a relay that did not answer once), a forced pass tries
    // again this soon instead of leaving the folder to its back-off; while the relay stays silent
    // for less than the first back-off, it tries again at every refresh interval, and those
    // failures do not lengthen the back-off.
    static constexpr int64_t passingRetryMs = 10'000;
    // Seconds a folder waits after this many failures in a row: 240, 480, 960, then 1800.
    static int64_t backoffSeconds(int failures);

    using Done = std::function<void(std::exception_ptr)>;
    template <typename T>
    using DoneWith = std::function<void(std::optional<T>, std::exception_ptr)>;
    // What an operation on shared content does with a vault and the folder's state.
    using WriteStep = std::function<TeamFolderState(const TeamVault&, const TeamFolderState&, std::stop_token)>;

    explicit TeamController(TeamControllerSetup setup, QObject* parent = nullptr);
    ~TeamController() override;

    // --- Published state -------------------------------------------------------------------------
    const QList<TeamConfig>& teams() const { return teams_; }
    // False when the build names no relay service: no team can be made or joined.
    bool hasService() const { return hasService_; }
    const QMap<QUuid, TeamSnapshot>& snapshots() const { return snapshots_; }
    const std::optional<TeamIdentity>& identity() const { return identity_; }
    bool isRefreshing() const { return isRefreshing_; }
    // Some background work started here has not answered yet (tests wait on it).
    bool isWorking() const { return working_ > 0; }
    // Nanoseconds the GUI thread has spent on the bookkeeping of background work so far.
    qint64 guiBusyNs() const { return guiNs_; }
    const QList<TeamInvitation>& invitations() const { return invitations_; }
    const QList<TeamPendingJoin>& pendingJoins() const { return pendingJoins_; }
    // False while the stores kept among the secrets are being read; changed() once they are.
    bool secretsRead() const { return secretsRead_; }
    const QList<TeamNotice>& notices() const { return notices_; }
    // Requests for sheets: set to ask the views to show one, cleared when it closes.
    const std::optional<TeamSetupMode>& setupMode() const { return setupMode_; }
    const std::optional<QString>& joinPrefill() const { return joinPrefill_; }
    const std::optional<TeamFolderSheet>& folderSheet() const { return folderSheet_; }
    void setSetupMode(std::optional<TeamSetupMode> mode, std::optional<QString> prefill = std::nullopt);
    void setFolderSheet(std::optional<TeamFolderSheet> sheet);

    // --- Lookups ----------------------------------------------------------------------------------
    TeamSnapshot snapshot(const QUuid& team) const;
    std::optional<TeamFolderState> folder(const TeamSelection& selection) const;
    std::optional<TeamConfig> team(const QUuid& id) const;
    QList<TeamPasswordToChange> toChange(const QString& folderID) const;
    QList<TeamInvitation> activeInvitations(const QString& folderID) const;
    std::optional<TeamInvitation> invitation(const QUuid& id) const;
    bool isWaitingForInvitation() const;
    const TeamFolderLocals& local() const { return local_; }
    const std::optional<RelayBackoff> backoff(const QString& folderID) const;
    // Every session id of every shared folder now shown.
    QSet<QUuid> sharedSessionIDs() const;
    // The member name a new identity takes: the account's full name (first field of its GECOS), else
    // its login name, cut to 48 bytes and cleaned, else "Moi".
    static QString defaultMemberName();

    // --- Refresh ----------------------------------------------------------------------------------
    void start();
    void refresh(bool force);
    void refreshSoon();
    // The user looked at a team item: a pass that also tries the folders in back-off, at most every
    // 5 s, so that what is shown is what the relay holds now.
    void refreshOnSelection();
    // One whole pass, now; `done` once it ended (or was stopped).
    void refreshNow(bool force, Done done = {});
    // The short poll of invitations and join requests.
    void refreshInvitationsNow(Done done = {});

    // --- Teams and folders ------------------------------------------------------------------------
    // Throws TeamError invalidName or keychain (also when the vault cannot be read now: an identity
    // that could not be read is never replaced by a new one).
    TeamIdentity ensureIdentity(const std::optional<QString>& name);
    void createTeam(const QString& name, const std::optional<QString>& firstFolder, DoneWith<TeamSelection> done);
    void createSharedFolder(const QUuid& team, const QString& name, DoneWith<TeamSelection> done);
    void renameSharedFolder(const QString& name, const TeamSelection& selection, Done done);
    void deleteSharedFolder(const TeamSelection& selection, Done done);
    // The administrator confirms a folder this computer put back from its copy, as it now shows:
    // the member list is signed again at the next version, and writes are open again for everyone.
    void confirmRestoredCopy(const TeamSelection& selection, Done done);
    void leaveFolder(const TeamSelection& selection, Done done = {});
    void leaveAsAdministrator(const QString& heir, const TeamSelection& selection, Done done);
    void leaveTeam(const QUuid& team, Done done);
    void forget(const QUuid& team);
    // Takes a folder this member was removed from off this computer, and nothing else: its relay
    // secret, kept copy and invitations go, and its team with it when the team holds no other
    // folder; nothing is written to the relay. The owner key pinned for the folder stays, so an
    // invitation naming it from another owner is still refused. Does nothing for a folder that is
    // not revoked.
    void forgetRevoked(const TeamSelection& selection);
    void renameTeam(const QUuid& team, const QString& name);
    void dismiss(const TeamNotice& notice);
    void pin(const QString& owner, const QString& folderID);

    // --- Invitations and joining ------------------------------------------------------------------
    // Throws TeamError folderUnreachable or notAllowed.
    TeamInvitation createInvitation(const TeamSelection& selection, const std::optional<TeamInvitation>& replacing);
    void cancel(const TeamInvitation& invitation);
    void joinTeam(const QString& code, const QString& name, Done done);
    // Forgets the join here and withdraws its request from the invitation box.
    void dismiss(const TeamPendingJoin& join, Done done = {});

    // --- Members ----------------------------------------------------------------------------------
    void makeAdministrator(const QString& memberID, const TeamSelection& selection, Done done);
    void stepDown(const TeamSelection& selection, Done done);
    void setRights(const QStringList& rights, const QString& memberID, const TeamSelection& selection, Done done);
    void removeMember(const QString& memberID, const TeamSelection& selection, DoneWith<TeamDepartureReport> done);
    void markChanged(const QString& credentialID, const TeamSelection& selection);
    static QStringList leavingMembers(const std::optional<TeamFolderState>& state);

    // --- Shared content ---------------------------------------------------------------------------
    void saveSession(const Session& session, const TeamSelection& selection, const std::optional<QString>& path,
                     Done done);
    // `password` none keeps the shared one. It is held, and put into the item, only as wiped
    // secrets: no copy of it outlives the write. `editedFrom`: the `modified` of the shared version
    // the user's edit began from; someone else's save since then fails it with TeamError
    // editedMeanwhile (their version kept, this folder read again), rather than one of the two
    // changes being dropped without a word.
    void saveCredential(const Credential& credential, std::optional<SecretText> password,
                        const TeamSelection& selection, Done done, std::optional<qint64> editedFrom = {});
    // The `modified` of the shared credential's version now shown, none when it is not shown.
    std::optional<qint64> credentialVersion(const QUuid& id, const TeamSelection& selection) const;
    void deleteSession(const QUuid& id, const TeamSelection& selection, Done done);
    void deleteCredential(const QUuid& id, const TeamSelection& selection, Done done);
    void createSubfolder(const QString& path, const TeamSelection& selection, Done done);
    void renameSubfolder(const QString& path, const QString& name, const TeamSelection& selection, Done done);
    void deleteSubfolder(const QString& path, const TeamSelection& selection, Done done);
    void move(const QList<QUuid>& ids, const QString& toPath, const TeamSelection& selection, Done done);
    // A journal entry written in the background; a forced refresh follows shortly.
    void record(const QString& action, const std::optional<QUuid>& item, const QString& name,
                const TeamSelection& selection);
    // The shared credential the session names and its password (none when empty).
    std::optional<std::pair<Credential, std::optional<SecretText>>> login(const TeamSessionItem& item,
                                                                          const TeamSelection& selection) const;
    Session sessionToOpen(const TeamSessionItem& item, const TeamSelection& selection) const;
    // The write of shared content: restored copies refused, a fresh check of the folder's box first,
    // and one clean retry when the folder moved to new keys while the step wrote.
    void write(const TeamSelection& selection, WriteStep step, Done done);

    // --- Boxes and vault access -------------------------------------------------------------------
    std::shared_ptr<TeamStorage> rawBox(const QByteArray& secret) const;
    std::shared_ptr<TeamStorage> openBox(const QByteArray& secret) const;
    // Throws TeamError folderUnreachable or notAllowed.
    std::pair<TeamVault, TeamFolderState> vault(const TeamSelection& selection) const;
    void replace(TeamFolderState state, const TeamSelection& selection);
    std::optional<QByteArray> relaySecret(const QString& folderID);
    // False when the vault refused the secret (the in-memory copy is kept).
    bool store(const QByteArray& relay, const QString& folderID);
    bool isRestoredCopy(const TeamFolderState& state);
    void forgetKeptCopy(const QByteArray& secret) const;
    QString keptRoot() const;
    QString statePath() const;

Q_SIGNALS:
    void changed();
    // A refresh pass ended (tests and views wait for it).
    void passEnded();

private:
    struct Tokens {
        std::stop_token life;    // the controller goes: everything ends
        std::stop_token cancel;  // this pass was replaced: it ends between two folders
        bool retry = false;      // started by the retry after a passing failure
    };
    class WrittenNames;

    template <typename Result>
    void onPool(std::function<Result(std::stop_token)> work, DoneWith<Result> done);
    void onPoolVoid(std::function<void(std::stop_token)> work, Done done);
    // Runs `step` on the GUI thread and gives its result.
    template <typename Step>
    auto gui(std::stop_token stop, Step&& step) const;

    // Worker-side bodies.
    void pass(bool force, Tokens tokens);
    std::optional<TeamFolderOutcome> loadFolder(const QString& folderID, const TeamIdentity& identity,
                                                std::stop_token stop);
    // Puts back, in each box the folder left at a key change, the members file naming its next box.
    // An administrator also retires those boxes, which the relay then keeps from every change.
    void keepWaysHere(const TeamFolderState& state, const QList<std::pair<QString, QByteArray>>& files,
                      const TeamIdentity& identity, std::stop_token stop) const;
    // True when an acceptance brought a folder (a new one, or one this member had been removed from).
    bool refreshJoins(std::stop_token stop);
    void refreshInvitations(const TeamIdentity& identity, std::stop_token stop);
    void shortPoll(std::stop_token stop);
    void removeMembersWhoLeft(std::stop_token stop);
    void repairDamagedFolders(std::stop_token stop);
    TeamDepartureReport removeMemberOnce(const QString& memberID, const TeamSelection& selection,
                                         std::stop_token stop);
    void memberChange(const TeamSelection& selection, std::stop_token stop,
                      const std::function<TeamFolderState(const TeamVault&, const TeamFolderState&)>& change);
    TeamFolderState writeBody(const TeamSelection& selection, const WriteStep& step, std::stop_token stop);
    void leaveAsAdministratorBody(const QString& heir, const TeamSelection& selection, std::stop_token stop);
    void leaveFolderBody(const TeamSelection& selection, std::stop_token stop);
    std::shared_ptr<TeamStorage> inviteBox(const QString& code) const;

    // GUI-side bookkeeping.
    // `previous` holds the team's folders as the last pass showed them.
    void absorb(const QString& folderID, const std::optional<TeamFolderOutcome>& outcome, TeamSnapshot& snapshot,
                const QList<TeamFolderState>* previous);
    void dropFolder(const QString& folderID, bool keepEmptyTeam);
    // How an acceptance ended: the folder joined, or refused as followed already, pinned here to
    // another owner, or an answer without what a join needs; or left for a later poll, as the
    // folder it names has not been read since launch and may be one this member was removed from.
    enum class JoinEnd { joined, followed, otherOwner, unfit, later };
    // `rescue`: the folder is followed here, but the answer's box is where it truly is now (see
    // answerRescues()); its secret replaces the one this computer had.
    JoinEnd finishJoin(const TeamPendingJoin& join, const TeamJoinAnswerBody& answer, bool rescue = false);
    // Whether an acceptance naming a folder followed here, in another box than the one this computer
    // reads, brings it back to the genuine folder: that box's verified member list names this member
    // and goes no further back than what was accepted here, unless what was accepted above it was
    // signed by someone that list removed (a fork this computer followed).
    bool answerRescues(const TeamJoinAnswerBody& answer, const TeamIdentity& identity, std::stop_token stop);
    bool pinnedToOther(const QString& folderID, const QString& ownerKey) const;
    bool isFollowed(const QString& folderID);
    // The folder is listed as "accès retiré" by the last read of its team.
    bool isRevoked(const QString& folderID) const;
    // The folder is in a team no pass has read since launch.
    bool unreadSinceLaunch(const QString& folderID) const;
    void noteKeptCopyRestored(const QString& folderID, const QByteArray& secret, qint64 version);
    // Remembers that the folder left the box of a relay secret (see TeamFolderLocal::leftBoxes).
    void noteLeft(const QString& folderID, const QByteArray& secret);
    void persistTeams();
    void persistLocal();
    void persistInvitations();
    void persistJoins();
    void addNotice(const QString& text, const QUuid& join = {}, const QString& followedFolder = {});
    QString sharedName(const TeamConfig& team) const;
    TeamVault makeVault(std::shared_ptr<TeamStorage> storage, const TeamIdentity& identity) const;
    void scheduleRefreshTick();
    void scheduleInvitationTick();
    void scheduleRetry(int64_t delayMs);
    void cancelPending();
    void loadStores();
    // The invitations, join requests and identity from the secrets, on the pool or here.
    void readSecretStores(bool ahead);
    struct SecretStores;
    void takeSecretStores(SecretStores stores);
    // The identity from the vault when none is known yet; the lookup's status for the caller.
    SecretLookup::Status readIdentity();
    // A store that could not be read is kept aside under its name + ".illisible", and the user told.
    void setAsideSecret(const QString& account, const SecretText& text, const QString& what);

    std::shared_ptr<SecretStorage> secrets_;
    SettingsStore* defaults_;
    QString supportDirectory_;
    bool hasService_ = false;
    // Until the stores kept among the secrets are read, nothing is written over them: a change
    // asked meanwhile is kept in memory and written with what was read.
    bool secretsRead_ = true;
    bool invitationsChanged_ = false;
    bool joinsChanged_ = false;
    std::function<std::shared_ptr<TeamStorage>(const TeamCrypto::RelayAddress&)> relay_;
    Clock& clock_;
    std::unique_ptr<SyncTimers> ownTimers_;
    SyncTimers& timers_;
    bool background_;
    QString platform_;

    QList<TeamConfig> teams_;
    QMap<QUuid, TeamSnapshot> snapshots_;
    std::optional<TeamIdentity> identity_;
    bool isRefreshing_ = false;
    // Each folder state written by an operation's read-back counts one more; a pass keeps such a
    // state over its own read of the folder when the write came after that read began.
    quint64 replaceGeneration_ = 0;
    QHash<QString, quint64> replacedAt_;
    QList<TeamInvitation> invitations_;
    QList<TeamPendingJoin> pendingJoins_;
    QList<TeamNotice> notices_;
    std::optional<TeamSetupMode> setupMode_;
    std::optional<QString> joinPrefill_;
    std::optional<TeamFolderSheet> folderSheet_;

    TeamFolderLocals local_;
    bool localUnreadable_ = false;
    std::optional<int64_t> lastSelectionRefreshMs_;
    QHash<QString, RelayBackoff> backoff_;
    // Folders whose relay stopped answering at that time, for less than the first back-off so far:
    // the retries meanwhile do not lengthen it.
    QHash<QString, QDateTime> passingSince_;
    bool nextPassRetries_ = false;  // the next pass refresh() starts is the retry
    QHash<QString, QByteArray> relaySecrets_;
    std::optional<SyncTimers::Id> timer_;
    std::optional<SyncTimers::Id> invitationTimer_;
    bool timersStarted_ = false;
    bool readingInvitations_ = false;
    int working_ = 0;
    mutable qint64 guiNs_ = 0;
    std::optional<std::stop_source> pending_;
    std::optional<SyncTimers::Id> debounce_;
    std::optional<SyncTimers::Id> retry_;  // the forced pass after a passing failure

    // One invitation-and-join poll at a time, and the requests answered by this process (only
    // touched while it is held), so that no request is answered twice.
    std::mutex pollLock_;
    std::set<QByteArray> answered_;

    // The secrets (hex) of old boxes this computer could not retire: a box without a seal, a relay
    // that keeps none, an administrator who is no keeper of it (or a relay that failed just then).
    // Asked again only after a restart.
    mutable std::mutex unretirableLock_;
    mutable QSet<QString> unretirable_;
    bool unretirable(const QString& box) const;

    // By folder id, the kept copy the last read of the folder went through, its copies perhaps
    // still on their way to the disk: the pass shows the folder without waiting for them; the
    // folder's next read, or the controller's end, waits for them before the mirror is read again.
    std::mutex flushingLock_;
    QHash<QString, std::shared_ptr<TeamStorage>> flushing_;

    std::stop_source stopAll_;
    QThreadPool pool_;
};

} // namespace kol

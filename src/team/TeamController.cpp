#include "team/TeamController.h"

#include "crypto/SyncCrypto.h"
#include "model/AppPaths.h"
#include "model/Json.h"
#include "model/SessionSafety.h"
#include "model/SessionTree.h"
#include "platform/Cancelled.h"
#include "platform/SettingsStore.h"
#include "sync/SyncGuiStep.h"
#include "team/KeptTeamStorage.h"
#include "team/TeamError.h"
#include "team/TeamInviteCode.h"
#include "team/TeamReader.h"
#include "team/UnavailableTeamStorage.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QtConcurrent>
#include <algorithm>
#include <pwd.h>
#include <unistd.h>

namespace kol {

namespace {

int64_t secondsBetween(const QDateTime& from, const QDateTime& to) { return from.msecsTo(to); }

bool olderThan(const QDateTime& created, const QDateTime& now, int64_t seconds)
{
    // now >= created + seconds, in milliseconds so 299.9 s is still inside.
    return secondsBetween(created, now) >= seconds * 1000;
}

QString lowerUuid(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toLower(); }

} // namespace

// The vault's storage during a first attempt at a write: every name written is noted, so the files
// can be removed when the folder turns out to have moved to new keys meanwhile.
class TeamController::WrittenNames final : public TeamStorage {
public:
    explicit WrittenNames(std::shared_ptr<TeamStorage> inner) : inner_(std::move(inner)) {}
    QList<SyncRemoteFile> listFiles(std::stop_token stop) override { return inner_->listFiles(stop); }
    QByteArray read(const QString& name, std::stop_token stop) override { return inner_->read(name, stop); }
    void write(const QByteArray& data, const QString& name, std::stop_token stop) override
    {
        inner_->write(data, name, stop);
        std::lock_guard guard(lock_);
        written_.append(name);
    }
    void remove(const QString& name, std::stop_token stop) override { inner_->remove(name, stop); }
    void maintain(std::stop_token stop) override { inner_->maintain(stop); }
    QStringList written() const
    {
        std::lock_guard guard(lock_);
        return written_;
    }

private:
    std::shared_ptr<TeamStorage> inner_;
    mutable std::mutex lock_;
    QStringList written_;
};

// --- Construction and stores -------------------------------------------------------------------

int64_t TeamController::backoffSeconds(int failures)
{
    // The exponent stops at 4: 120 × 2⁴ is already past the ceiling, and a larger one overflows.
    const int exponent = std::clamp(failures, 0, 4);
    return std::min<int64_t>(int64_t(120) << exponent, 1800);
}

TeamController::TeamController(TeamControllerSetup setup, QObject* parent)
    : QObject(parent),
      secrets_(std::move(setup.secrets)),
      defaults_(setup.defaults),
      supportDirectory_(setup.supportDirectory.isEmpty() ? AppPaths::applicationData() : setup.supportDirectory),
      relay_(std::move(setup.relay)),
      clock_(setup.clock ? *setup.clock : Clock::shared()),
      ownTimers_(setup.timers ? nullptr : std::make_unique<QtSyncTimers>()),
      timers_(setup.timers ? *setup.timers : *ownTimers_),
      background_(setup.background),
      platform_(setup.platform)
{
    if (!relay_ && setup.hub) {
        TeamRelayHub* hub = setup.hub;
        relay_ = [hub](const TeamCrypto::RelayAddress& address) -> std::shared_ptr<TeamStorage> {
            return hub->storage(address);
        };
    }
    if (!secrets_)
        secrets_ = std::make_shared<MemorySecrets>();
    pool_.setMaxThreadCount(4);
    loadStores();
}

TeamController::~TeamController()
{
    stopAll_.request_stop();
    cancelPending();
    for (const std::optional<SyncTimers::Id>& timer : {timer_, invitationTimer_})
        if (timer)
            timers_.cancel(*timer);
    pool_.waitForDone();
}

QString TeamController::statePath() const { return QDir(supportDirectory_).filePath(QStringLiteral("team-state.json")); }
QString TeamController::keptRoot() const { return QDir(supportDirectory_).filePath(QStringLiteral("team-copies")); }

void TeamController::setAsideSecret(const QString& account, const SecretText& text, const QString& what)
{
    secrets_->save(text, account + TeamStores::unreadableSuffix);
    addNotice(tr("La liste %1 de cet ordinateur était illisible : elle a été mise de côté dans le trousseau "
                 "et une nouvelle liste a été commencée.")
                  .arg(what));
}

void TeamController::loadStores()
{
    if (defaults_) {
        const QVariant stored = defaults_->storedValue(TeamStores::teamsKey);
        if (stored.isValid()) {
            const QByteArray bytes = stored.toByteArray();
            try {
                teams_ = TeamStores::decodeTeams(bytes);
            } catch (const std::exception&) {
                // One bad entry would otherwise drop every team at the next save: keep the whole
                // value beside it.
                defaults_->setValue(TeamStores::teamsKey + TeamStores::unreadableSuffix, bytes);
                defaults_->remove(TeamStores::teamsKey);
                addNotice(tr("La liste des équipes de cet ordinateur était illisible : elle a été mise de côté "
                             "et vos équipes ne sont plus affichées. Rejoignez-les à nouveau."));
            }
        }
    }

    const TeamStateFile::Loaded loaded = TeamStateFile::load(statePath());
    local_ = loaded.locals;
    localUnreadable_ = loaded.unreadable;
    if (localUnreadable_) {
        try {
            AppPaths::setAside(statePath(), QStringLiteral("illisible"));
            localUnreadable_ = false;
        } catch (const std::exception&) {
            // Kept marked: the next save sets it aside first or writes nothing.
        }
        addNotice(tr("Le fichier « team-state.json » était illisible : il a été mis de côté. Les dossiers "
                     "partagés seront vérifiés à nouveau depuis le relais."));
    }

    auto loadList = [this](const QString& account, const QString& what, auto decode, auto& into) {
        const SecretLookup found = secrets_->lookup(account);
        if (!found.found())
            return;
        try {
            into = decode(QByteArray::fromStdString(found.value.utf8()));
        } catch (const std::exception&) {
            setAsideSecret(account, found.value, what);
            secrets_->remove(account);
        }
    };
    loadList(TeamStores::invitationsAccount, tr("des invitations"), TeamStores::decodeInvitations, invitations_);
    loadList(TeamStores::joinsAccount, tr("des demandes pour rejoindre une équipe"), TeamStores::decodeJoins,
             pendingJoins_);

    readIdentity();
}

SecretLookup::Status TeamController::readIdentity()
{
    if (identity_)
        return SecretLookup::Status::found;
    const SecretLookup stored = secrets_->lookup(TeamStores::identityAccount);
    if (stored.found())
        identity_ = TeamIdentity::fromStoredText(stored.value.toString());
    return stored.status;
}

void TeamController::setSetupMode(std::optional<TeamSetupMode> mode, std::optional<QString> prefill)
{
    setupMode_ = mode;
    joinPrefill_ = std::move(prefill);
    Q_EMIT changed();
}

void TeamController::setFolderSheet(std::optional<TeamFolderSheet> sheet)
{
    folderSheet_ = std::move(sheet);
    Q_EMIT changed();
}

void TeamController::persistTeams()
{
    if (defaults_)
        defaults_->setValue(TeamStores::teamsKey, TeamStores::encodeTeams(teams_));
}

void TeamController::persistLocal()
{
    try {
        TeamStateFile::save(local_, localUnreadable_, statePath());
        localUnreadable_ = false;
    } catch (const std::exception&) {
        // Written whole again by the next save.
    }
}

void TeamController::persistInvitations()
{
    if (invitations_.isEmpty())
        secrets_->remove(TeamStores::invitationsAccount);
    else
        secrets_->save(SecretText(QString::fromUtf8(TeamStores::encodeInvitations(invitations_))),
                       TeamStores::invitationsAccount);
}

void TeamController::persistJoins()
{
    if (pendingJoins_.isEmpty())
        secrets_->remove(TeamStores::joinsAccount);
    else
        secrets_->save(SecretText(QString::fromUtf8(TeamStores::encodeJoins(pendingJoins_))), TeamStores::joinsAccount);
}

void TeamController::addNotice(const QString& text)
{
    notices_.append(TeamNotice{QUuid::createUuid(), text});
    Q_EMIT changed();
}

QString TeamController::defaultMemberName()
{
    QString full;
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_gecos)
        full = QString::fromUtf8(entry->pw_gecos).section(QLatin1Char(','), 0, 0);
    return TeamIdentity::nameFor(QString(), full);
}

// --- Lookups -----------------------------------------------------------------------------------

TeamSnapshot TeamController::snapshot(const QUuid& team) const { return snapshots_.value(team); }

std::optional<TeamFolderState> TeamController::folder(const TeamSelection& selection) const
{
    const auto it = snapshots_.constFind(selection.team);
    if (it == snapshots_.constEnd())
        return std::nullopt;
    for (const TeamFolderState& state : it->folders)
        if (state.meta.id == selection.folder)
            return state;
    return std::nullopt;
}

std::optional<TeamConfig> TeamController::team(const QUuid& id) const
{
    for (const TeamConfig& team : teams_)
        if (team.id == id)
            return team;
    return std::nullopt;
}

QList<TeamPasswordToChange> TeamController::toChange(const QString& folderID) const
{
    return local_.value(folderID).toChange;
}

QList<TeamInvitation> TeamController::activeInvitations(const QString& folderID) const
{
    const QDateTime now = clock_.now();
    QList<TeamInvitation> out;
    for (const TeamInvitation& invitation : invitations_)
        if (invitation.folder == folderID && !invitation.used && !olderThan(invitation.created, now, invitationWindowS))
            out.append(invitation);
    return out;
}

std::optional<TeamInvitation> TeamController::invitation(const QUuid& id) const
{
    for (const TeamInvitation& invitation : invitations_)
        if (invitation.id == id)
            return invitation;
    return std::nullopt;
}

bool TeamController::isWaitingForInvitation() const
{
    if (!identity_)
        return false;
    const QDateTime now = clock_.now();
    for (const TeamInvitation& invitation : invitations_)
        if (!invitation.used && !olderThan(invitation.created, now, invitationWindowS))
            return true;
    for (const TeamPendingJoin& join : pendingJoins_)
        if (!join.refused && !olderThan(join.created, now, joinWindowS))
            return true;
    return false;
}

const std::optional<RelayBackoff> TeamController::backoff(const QString& folderID) const
{
    const auto it = backoff_.constFind(folderID);
    if (it == backoff_.constEnd())
        return std::nullopt;
    return *it;
}

QSet<QUuid> TeamController::sharedSessionIDs() const
{
    QSet<QUuid> ids;
    for (const TeamSnapshot& snapshot : snapshots_)
        for (const TeamFolderState& state : snapshot.folders)
            for (const TeamSessionItem& item : state.sessions)
                ids.insert(item.session.id);
    return ids;
}

// --- Pool and GUI steps ------------------------------------------------------------------------

template <typename Step>
auto TeamController::gui(std::stop_token stop, Step&& step) const
{
    return SyncGuiStep::call(stop, [this, &step] {
        QElapsedTimer spent;
        spent.start();
        struct Count {
            qint64& total;
            QElapsedTimer& spent;
            ~Count() { total += spent.nsecsElapsed(); }
        } count{guiNs_, spent};
        return step();
    });
}

template <typename Result>
void TeamController::onPool(std::function<Result(std::stop_token)> work, DoneWith<Result> done)
{
    struct Outcome {
        std::optional<Result> value;
        std::exception_ptr error;
    };
    const std::stop_token stop = stopAll_.get_token();
    ++working_;
    QtConcurrent::run(&pool_, [work = std::move(work), stop]() -> Outcome {
        Outcome out;
        try {
            out.value.emplace(work(stop));
        } catch (...) {
            out.error = std::current_exception();
        }
        return out;
    }).then(this, [this, done = std::move(done)](Outcome out) {
        --working_;
        if (done)
            done(std::move(out.value), out.error);
    });
}

void TeamController::onPoolVoid(std::function<void(std::stop_token)> work, Done done)
{
    onPool<bool>(
        [work = std::move(work)](std::stop_token stop) {
            work(stop);
            return true;
        },
        [done = std::move(done)](std::optional<bool>, std::exception_ptr error) {
            if (done)
                done(error);
        });
}

// --- Boxes -------------------------------------------------------------------------------------

std::shared_ptr<TeamStorage> TeamController::rawBox(const QByteArray& secret) const
{
    if (secret.isEmpty() || !relay_)
        return std::make_shared<UnavailableTeamStorage>();
    const std::optional<TeamCrypto::RelayAddress> address = TeamCrypto::relayAddress(secret);
    if (!address)
        return std::make_shared<UnavailableTeamStorage>();
    return relay_(*address);
}

std::shared_ptr<TeamStorage> TeamController::openBox(const QByteArray& secret) const
{
    return KeptTeamStorage::wrap(rawBox(secret), keptRoot());
}

std::shared_ptr<TeamStorage> TeamController::inviteBox(const QString& code) const
{
    const TeamCrypto::RelayAddress address = TeamInviteCode{code}.box();
    if (!relay_)
        return std::make_shared<UnavailableTeamStorage>();
    return relay_(address);
}

TeamVault TeamController::makeVault(std::shared_ptr<TeamStorage> storage, const TeamIdentity& identity) const
{
    // The vault opens a rotation's new box through the same opener, kept copy included; the opener
    // only reads values fixed at construction, so it is safe on the pool.
    const QString root = keptRoot();
    auto relay = relay_;
    TeamVault::OpenBox opener = [root, relay](const QByteArray& secret) -> std::shared_ptr<TeamStorage> {
        if (secret.isEmpty() || !relay)
            return std::make_shared<UnavailableTeamStorage>();
        const std::optional<TeamCrypto::RelayAddress> address = TeamCrypto::relayAddress(secret);
        if (!address)
            return std::make_shared<UnavailableTeamStorage>();
        return KeptTeamStorage::wrap(relay(*address), root);
    };
    Clock* clock = &clock_;
    return TeamVault(std::move(storage), identity, std::move(opener),
                     [clock] { return double(clock->now().toMSecsSinceEpoch()) / 1000.0; }, platform_);
}

std::pair<TeamVault, TeamFolderState> TeamController::vault(const TeamSelection& selection) const
{
    if (!identity_)
        throw TeamError(TeamError::Kind::folderUnreachable);
    const std::optional<TeamFolderState> state = folder(selection);
    if (!state)
        throw TeamError(TeamError::Kind::folderUnreachable);
    const std::optional<QByteArray> secret = bytesFromHex(state->head.relay);
    if (!secret)
        throw TeamError(TeamError::Kind::folderUnreachable);
    if (!state->ownerConfirmed)
        throw TeamError(TeamError::Kind::notAllowed);
    return {makeVault(openBox(*secret), *identity_), *state};
}

std::optional<QByteArray> TeamController::relaySecret(const QString& folderID)
{
    if (const auto it = relaySecrets_.constFind(folderID); it != relaySecrets_.constEnd())
        return *it;
    const std::optional<SecretText> stored = secrets_->secret(TeamStores::relayAccount(folderID));
    if (!stored)
        return std::nullopt;
    const std::optional<QByteArray> bytes = bytesFromHex(stored->toString());
    if (!bytes || bytes->size() != 32)
        return std::nullopt;
    relaySecrets_.insert(folderID, *bytes);
    return bytes;
}

bool TeamController::store(const QByteArray& relay, const QString& folderID)
{
    const std::optional<QByteArray> current = relaySecret(folderID);
    if (current && *current != relay) {
        forgetKeptCopy(*current);
        if (auto it = local_.find(folderID); it != local_.end())
            it->restoredAtVersion.reset();
    }
    relaySecrets_.insert(folderID, relay);
    return secrets_->save(SecretText(hexString(relay)), TeamStores::relayAccount(folderID));
}

void TeamController::forgetKeptCopy(const QByteArray& secret) const
{
    if (const std::optional<QString> folder = KeptTeamStorage::mirrorFolder(keptRoot(), secret))
        QDir(*folder).removeRecursively();
}

void TeamController::noteKeptCopyRestored(const QString& folderID, const QByteArray& secret, qint64 version)
{
    if (!KeptTeamStorage::takeRestoredMark(keptRoot(), secret))
        return;
    TeamFolderLocal entry = local_.value(folderID);
    entry.restoredAtVersion = std::max(entry.restoredAtVersion.value_or(0), version);
    local_.insert(folderID, entry);
}

bool TeamController::isRestoredCopy(const TeamFolderState& state)
{
    const auto it = local_.find(state.meta.id);
    if (it == local_.end() || !it->restoredAtVersion)
        return false;
    if (*it->restoredAtVersion >= state.ownerVersion)
        return true;
    it->restoredAtVersion.reset();
    return false;
}

void TeamController::replace(TeamFolderState state, const TeamSelection& selection)
{
    const std::optional<TeamFolderLocal> entry =
        local_.contains(state.meta.id) ? std::optional(local_.value(state.meta.id)) : std::nullopt;
    state.ownerConfirmed = entry && entry->ownerSigningKey && *entry->ownerSigningKey == state.founderSign;
    state.restoredFromCopy = isRestoredCopy(state);
    if (const std::optional<QByteArray> relay = bytesFromHex(state.head.relay)) {
        const std::optional<QByteArray> known = relaySecret(state.meta.id);
        if (!known || *known != *relay)
            store(*relay, state.meta.id);
    }
    auto it = snapshots_.find(selection.team);
    if (it == snapshots_.end())
        return;
    auto found = std::find_if(it->folders.begin(), it->folders.end(),
                              [&](const TeamFolderState& s) { return s.meta.id == state.meta.id; });
    if (found == it->folders.end())
        return;
    *found = state;
    replacedAt_.insert(state.meta.id, ++replaceGeneration_);
    TeamFolderLocal updated = local_.value(state.meta.id);
    for (const auto& [author, count] : state.journalCounts)
        updated.journalSeen[author] = std::max(updated.journalSeen.value(author, 0), count);
    updated.minVersion = std::max(updated.minVersion, state.head.version);
    local_.insert(state.meta.id, updated);
    persistLocal();
    Q_EMIT changed();
}

// --- Refresh cycle -----------------------------------------------------------------------------

void TeamController::start()
{
    if (!background_ || timersStarted_)
        return;
    if (teams_.isEmpty() && invitations_.isEmpty() && pendingJoins_.isEmpty())
        return;
    timersStarted_ = true;
    scheduleRefreshTick();
    scheduleInvitationTick();
    refresh(true);
}

void TeamController::scheduleRefreshTick()
{
    QPointer<TeamController> self(this);
    timer_ = timers_.start(refreshIntervalMs, [self] {
        if (!self)
            return;
        self->scheduleRefreshTick();
        self->refresh(false);
    });
}

void TeamController::scheduleInvitationTick()
{
    QPointer<TeamController> self(this);
    invitationTimer_ = timers_.start(invitationIntervalMs, [self] {
        if (!self)
            return;
        self->scheduleInvitationTick();
        if (!self->isRefreshing_ && !self->readingInvitations_ && self->isWaitingForInvitation())
            self->refreshInvitationsNow();
    });
}

void TeamController::cancelPending()
{
    if (pending_) {
        pending_->request_stop();
        pending_.reset();
    }
    if (debounce_) {
        timers_.cancel(*debounce_);
        debounce_.reset();
    }
}

void TeamController::refresh(bool force)
{
    if (!background_)
        return;
    cancelPending();
    std::stop_source source;
    pending_ = source;
    const Tokens tokens{stopAll_.get_token(), source.get_token()};
    isRefreshing_ = true;
    Q_EMIT changed();
    onPoolVoid([this, force, tokens](std::stop_token) { pass(force, tokens); }, {});
}

void TeamController::refreshSoon()
{
    if (!background_)
        return;
    cancelPending();
    QPointer<TeamController> self(this);
    debounce_ = timers_.start(debounceMs, [self] {
        if (!self)
            return;
        self->debounce_.reset();
        self->refresh(true);
    });
}

void TeamController::refreshOnSelection()
{
    if (!background_ || isRefreshing_)
        return;
    const int64_t now = clock_.monotonicMs();
    if (lastSelectionRefreshMs_ && now - *lastSelectionRefreshMs_ < selectionSpacingMs)
        return;
    lastSelectionRefreshMs_ = now;
    refresh(false);
}

void TeamController::refreshNow(bool force, Done done)
{
    isRefreshing_ = true;
    Q_EMIT changed();
    onPoolVoid([this, force](std::stop_token life) { pass(force, Tokens{life, {}}); }, std::move(done));
}

void TeamController::pass(bool force, Tokens tokens)
{
    const std::stop_token life = tokens.life;
    auto finish = [&] {
        gui(life, [&] {
            isRefreshing_ = false;
            Q_EMIT changed();
            Q_EMIT passEnded();
        });
    };
    gui(life, [&] {
        isRefreshing_ = true;
        Q_EMIT changed();
    });
    {
        std::lock_guard poll(pollLock_);
        refreshJoins(life);
    }
    // A vault that was locked at launch may be open now.
    const std::optional<TeamIdentity> identity = gui(life, [&] {
        readIdentity();
        return identity_;
    });
    if (!identity) {
        finish();
        return;
    }
    const QList<TeamConfig> teams = gui(life, [&] { return teams_; });
    for (const TeamConfig& team : teams) {
        TeamSnapshot snapshot;
        snapshot.refreshed = QDateTime::currentDateTimeUtc();
        // The write generation each folder's state in this snapshot was read at.
        QHash<QString, quint64> readAt;
        quint64 teamReadAt = 0;
        const std::optional<TeamSnapshot> previous = gui(life, [&]() -> std::optional<TeamSnapshot> {
            teamReadAt = replaceGeneration_;
            const auto it = snapshots_.constFind(team.id);
            return it == snapshots_.constEnd() ? std::nullopt : std::optional(*it);
        });
        auto keepPrevious = [&](const QString& folderID) {
            if (!previous)
                return;
            for (const TeamFolderState& state : previous->folders)
                if (state.meta.id == folderID) {
                    snapshot.folders.append(state);
                    break;
                }
        };
        for (const QString& folderID : team.folders) {
            const bool load = gui(life, [&] {
                readAt.insert(folderID, replaceGeneration_);
                const auto it = backoff_.constFind(folderID);
                return force || it == backoff_.constEnd() || !it->retryAt || clock_.now() >= *it->retryAt;
            });
            if (!load) {
                keepPrevious(folderID);
                if (previous) {
                    if (!snapshot.error)
                        snapshot.error = previous->error;
                    snapshot.retrying = snapshot.retrying || previous->retrying;
                }
                continue;
            }
            std::optional<TeamFolderOutcome> outcome;
            std::exception_ptr failure;
            try {
                outcome = loadFolder(folderID, *identity, life);
            } catch (const Cancelled&) {
                if (life.stop_requested())
                    throw;
                failure = std::current_exception();
            } catch (...) {
                failure = std::current_exception();
            }
            if (tokens.cancel.stop_requested()) {
                finish();
                return;
            }
            gui(life, [&] {
                if (!failure) {
                    backoff_.insert(folderID, RelayBackoff{});
                    absorb(outcome, snapshot);
                    return;
                }
                RelayBackoff entry = backoff_.value(folderID);
                entry.failures += 1;
                entry.retryAt = clock_.now().addSecs(backoffSeconds(entry.failures));
                backoff_.insert(folderID, entry);
                keepPrevious(folderID);
                const double retryIn = std::max<double>(0, double(clock_.now().msecsTo(*entry.retryAt)) / 1000.0);
                RelayFailure shown;
                try {
                    std::rethrow_exception(failure);
                } catch (const std::exception& error) {
                    shown = TeamError::failure(error, retryIn);
                } catch (...) {
                    shown = TeamError::failure(std::runtime_error("?"), retryIn);
                }
                RelayLog::record(shown, RelayContext::team, entry.failures);
                if (shown.isTransient && entry.failures <= 1)
                    snapshot.retrying = true;
                else if (!snapshot.error)
                    snapshot.error = shown;
            });
        }
        gui(life, [&] {
            if (!this->team(team.id))
                return;
            // An operation that wrote a folder while this pass read it left a newer state than the
            // pass's read: it stays.
            if (const auto current = snapshots_.constFind(team.id); current != snapshots_.constEnd())
                for (TeamFolderState& state : snapshot.folders) {
                    const QString id = state.meta.id;
                    if (replacedAt_.value(id, 0) <= readAt.value(id, teamReadAt))
                        continue;
                    for (const TeamFolderState& newer : current->folders)
                        if (newer.meta.id == id)
                            state = newer;
                }
            // As the session list orders names: "Dossier 2" before "Dossier 10", letter case ignored.
            std::stable_sort(snapshot.folders.begin(), snapshot.folders.end(),
                             [](const TeamFolderState& a, const TeamFolderState& b) {
                                 return SessionTree::compareNames(a.meta.name, b.meta.name) < 0;
                             });
            snapshots_.insert(team.id, snapshot);
            Q_EMIT changed();
        });
    }
    gui(life, [&] { persistLocal(); });
    removeMembersWhoLeft(life);
    repairDamagedFolders(life);
    {
        std::lock_guard poll(pollLock_);
        refreshInvitations(*identity, life);
    }
    finish();
}

std::optional<TeamFolderOutcome> TeamController::loadFolder(const QString& folderID, const TeamIdentity& identity,
                                                           std::stop_token stop)
{
    std::optional<QByteArray> secret = gui(stop, [&] { return relaySecret(folderID); });
    if (!secret)
        throw TeamError(TeamError::Kind::unavailable);
    for (int hops = 0;; ++hops) {
        const TeamVault vault = makeVault(openBox(*secret), identity);
        const TeamFolderLocals local = gui(stop, [&] { return local_; });
        const QList<std::pair<QString, QByteArray>> files = vault.readFiles(stop);
        const TeamReader::Result result = TeamReader(identity).load(files, local);
        const auto found = std::find_if(result.outcomes.begin(), result.outcomes.end(),
                                        [&](const TeamFolderOutcome& o) { return o.folderID == folderID; });
        if (found == result.outcomes.end())
            return std::nullopt;
        if (found->kind == TeamFolderOutcome::Kind::revoked) {
            forgetKeptCopy(*secret);
            return *found;
        }
        if (found->kind == TeamFolderOutcome::Kind::deleted)
            return *found;
        const TeamFolderState& state = *found->state;
        const std::optional<QByteArray> relay = bytesFromHex(state.head.relay);
        if (relay && *relay != *secret) {
            gui(stop, [&] { store(*relay, folderID); });
            if (hops == relayMoves)
                return std::nullopt;
            secret = relay;
            continue;
        }
        gui(stop, [&] { noteKeptCopyRestored(folderID, *secret, state.head.version); });
        vault.storage()->maintain(stop);
        return *found;
    }
}

void TeamController::absorb(const std::optional<TeamFolderOutcome>& outcome, TeamSnapshot& snapshot)
{
    if (!outcome)
        return;
    switch (outcome->kind) {
    case TeamFolderOutcome::Kind::open: {
        TeamFolderState state = *outcome->state;
        state.restoredFromCopy = isRestoredCopy(state);
        snapshot.folders.append(state);
        TeamFolderLocal entry = local_.value(state.meta.id);
        entry.minVersion = std::max(entry.minVersion, state.head.version);
        for (const auto& [author, count] : state.journalCounts)
            entry.journalSeen[author] = std::max(entry.journalSeen.value(author, 0), count);
        local_.insert(state.meta.id, entry);
        snapshot.issues.append(state.issues);
        break;
    }
    case TeamFolderOutcome::Kind::revoked:
        snapshot.revoked.append(TeamSnapshot::Revoked{outcome->folderID, outcome->name});
        break;
    case TeamFolderOutcome::Kind::deleted:
        dropFolder(outcome->folderID, false);
        addNotice(tr("« %1 » a été supprimé par %2.").arg(outcome->name.value_or(QString()), outcome->by));
        break;
    }
}

// --- Upkeep ------------------------------------------------------------------------------------

void TeamController::dropFolder(const QString& folderID, bool keepEmptyTeam)
{
    if (const std::optional<QByteArray> secret = relaySecret(folderID))
        forgetKeptCopy(*secret);
    secrets_->remove(TeamStores::relayAccount(folderID));
    relaySecrets_.remove(folderID);
    backoff_.remove(folderID);
    replacedAt_.remove(folderID);
    local_.remove(folderID);
    invitations_.removeIf([&](const TeamInvitation& i) { return i.folder == folderID; });
    persistInvitations();
    QSet<QUuid> held;
    for (TeamConfig& team : teams_)
        if (team.folders.removeAll(folderID) > 0)
            held.insert(team.id);
    if (!keepEmptyTeam) {
        // Only the team that held the folder goes with its last folder: a team emptied on purpose
        // (its folder deleted here) is not the business of another folder's departure.
        auto emptied = [&](const TeamConfig& team) { return held.contains(team.id) && team.folders.isEmpty(); };
        for (const TeamConfig& team : std::as_const(teams_))
            if (emptied(team))
                snapshots_.remove(team.id);
        teams_.removeIf(emptied);
    }
    for (TeamSnapshot& snapshot : snapshots_)
        snapshot.folders.removeIf([&](const TeamFolderState& s) { return s.meta.id == folderID; });
    persistTeams();
    persistLocal();
    Q_EMIT changed();
}

QStringList TeamController::leavingMembers(const std::optional<TeamFolderState>& state)
{
    QStringList ids;
    if (!state || !state->ownerConfirmed || state->me.role == TeamRole::admin)
        return ids;
    const QSet<QString> mine = TeamRights::effective(state->me.role, state->me.rights);
    for (const TeamMember& member : state->head.members) {
        if (member.id == state->me.id)
            continue;
        bool allowed = false;
        if (state->me.role == TeamRole::owner)
            allowed = true;
        else if (state->me.role == TeamRole::member)
            allowed = mine.contains(QStringLiteral("remove")) && mine.contains(QStringLiteral("create")) &&
                      member.role != TeamRole::owner;
        if (!allowed)
            continue;
        const auto since = state->memberSince.find(member.id);
        const qint64 floor = since == state->memberSince.end() ? std::numeric_limits<qint64>::max() : since->second;
        const bool left = std::any_of(state->journal.begin(), state->journal.end(), [&](const TeamJournalEntry& e) {
            return e.author == member.id && e.payload.action == QLatin1String("leave") && e.payload.target &&
                   *e.payload.target == member.id && e.payload.mv >= floor;
        });
        if (left)
            ids.append(member.id);
    }
    return ids;
}

void TeamController::removeMembersWhoLeft(std::stop_token stop)
{
    const QList<TeamConfig> teams = gui(stop, [&] { return teams_; });
    for (const TeamConfig& team : teams)
        for (const QString& folderID : team.folders) {
            const TeamSelection selection{team.id, folderID};
            const QStringList ids = gui(stop, [&] { return leavingMembers(folder(selection)); });
            for (const QString& id : ids) {
                try {
                    removeMemberOnce(id, selection, stop);
                } catch (const Cancelled&) {
                    throw;
                } catch (...) {
                    break;
                }
            }
        }
}

void TeamController::repairDamagedFolders(std::stop_token stop)
{
    const QList<TeamConfig> teams = gui(stop, [&] { return teams_; });
    for (const TeamConfig& team : teams)
        for (const QString& folderID : team.folders) {
            const TeamSelection selection{team.id, folderID};
            const std::optional<TeamFolderState> state = gui(stop, [&] { return folder(selection); });
            if (!state || state->me.role != TeamRole::owner || !state->ownerConfirmed || state->damaged.empty())
                continue;
            try {
                const TeamVault vault = gui(stop, [&] { return this->vault(selection).first; });
                const TeamFolderState repaired = vault.repair(*state, stop);
                gui(stop, [&] { replace(repaired, selection); });
            } catch (const Cancelled&) {
                if (stop.stop_requested())
                    throw;
            } catch (...) {
            }
        }
}

// --- Invitations -------------------------------------------------------------------------------

TeamInvitation TeamController::createInvitation(const TeamSelection& selection,
                                                const std::optional<TeamInvitation>& replacing)
{
    const std::optional<TeamFolderState> state = folder(selection);
    if (!state || !state->ownerConfirmed)
        throw TeamError(TeamError::Kind::folderUnreachable);
    if (!TeamRights::effective(state->me.role, state->me.rights).contains(QStringLiteral("invite")))
        throw TeamError(TeamError::Kind::notAllowed);
    if (replacing && !replacing->used)
        cancel(*replacing);
    TeamInvitation invitation{QUuid::createUuid(), state->meta.id, TeamInviteCode::generate().text, clock_.now(),
                              false, std::nullopt};
    invitations_.append(invitation);
    persistInvitations();
    Q_EMIT changed();
    if (!timersStarted_)
        start();
    return invitation;
}

void TeamController::cancel(const TeamInvitation& invitation)
{
    invitations_.removeIf([&](const TeamInvitation& i) { return i.id == invitation.id; });
    persistInvitations();
    Q_EMIT changed();
}

void TeamController::refreshInvitationsNow(Done done)
{
    if (!identity_) {
        if (done)
            done(nullptr);
        return;
    }
    readingInvitations_ = true;
    onPoolVoid([this](std::stop_token stop) { shortPoll(stop); },
               [this, done = std::move(done)](std::exception_ptr error) {
                   readingInvitations_ = false;
                   if (done)
                       done(error);
               });
}

void TeamController::shortPoll(std::stop_token stop)
{
    auto count = [&] {
        return gui(stop, [&] {
            qsizetype n = 0;
            for (const TeamConfig& team : teams_)
                n += team.folders.size();
            return n;
        });
    };
    const qsizetype before = count();
    {
        std::lock_guard poll(pollLock_);
        refreshJoins(stop);
    }
    if (count() != before) {
        pass(true, Tokens{stop, {}});
        return;
    }
    const std::optional<TeamIdentity> identity =
        gui(stop, [&]() -> std::optional<TeamIdentity> { return invitations_.isEmpty() ? std::nullopt : identity_; });
    if (!identity)
        return;
    std::lock_guard poll(pollLock_);
    refreshInvitations(*identity, stop);
}

void TeamController::refreshInvitations(const TeamIdentity& identity, std::stop_token stop)
{
    const QList<TeamInvitation> invitations = gui(stop, [&] { return invitations_; });
    for (const TeamInvitation& listed : invitations) {
        const QDateTime now = clock_.now();
        if (secondsBetween(listed.created, now) > invitationKeptS * 1000) {
            gui(stop, [&] { cancel(listed); });
            continue;
        }
        std::shared_ptr<TeamStorage> box;
        QList<SyncRemoteFile> files;
        try {
            box = inviteBox(listed.code);
            files = box->listFiles(stop);
        } catch (const Cancelled&) {
            if (stop.stop_requested())
                throw;
            continue;
        } catch (...) {
            continue;
        }
        QSet<QString> names;
        for (const SyncRemoteFile& file : files)
            names.insert(file.name);
        std::stable_sort(files.begin(), files.end(), [](const SyncRemoteFile& a, const SyncRemoteFile& b) {
            if (a.modified.has_value() != b.modified.has_value())
                return a.modified.has_value();
            if (a.modified && *a.modified != *b.modified)
                return *a.modified < *b.modified;
            return a.name < b.name;
        });
        const TeamInviteCode code{listed.code};
        for (const SyncRemoteFile& file : files) {
            std::optional<TeamJoinRequest> request;
            try {
                request = TeamInvitationFiles::openRequest(box->read(file.name, stop), file.name, code);
            } catch (const Cancelled&) {
                if (stop.stop_requested())
                    throw;
                continue;
            } catch (...) {
                continue;
            }
            const QString answerName = TeamInvitationFiles::answerName(request->hash);
            if (names.contains(answerName) || answered_.count(request->hash))
                continue;
            const std::optional<TeamInvitation> current = gui(stop, [&] { return invitation(listed.id); });
            if (!current)
                break;
            const QString memberID = hexString(request->person.memberID());
            // Who is in the folder already (an earlier acceptance whose answer failed) is answered
            // again with the folder's access, whatever the invitation's state.
            const std::optional<TeamSelection> selection = gui(stop, [&]() -> std::optional<TeamSelection> {
                for (const TeamConfig& team : teams_)
                    if (team.folders.contains(current->folder))
                        return TeamSelection{team.id, current->folder};
                return std::nullopt;
            });
            const bool alreadyMember = selection && gui(stop, [&] {
                const std::optional<TeamFolderState> state = folder(*selection);
                return state && state->head.member(memberID).has_value();
            });
            bool accept = alreadyMember || (!current->used && !olderThan(current->created, clock_.now(),
                                                                          invitationWindowS));
            bool added = false;
            if (accept) {
                try {
                    if (!selection)
                        throw TeamError(TeamError::Kind::folderUnreachable);
                    auto vaultAndState = gui(stop, [&] { return this->vault(*selection); });
                    auto& vault = vaultAndState.first;
                    auto& state = vaultAndState.second;
                    if (!state.head.member(memberID)) {
                        state = vault.addMember(request->person, state, stop);
                        gui(stop, [&] { replace(state, *selection); });
                    }
                    added = true;
                    TeamJoinAnswerBody body;
                    body.folder = state.meta.id;
                    body.folderName = state.meta.name;
                    body.team = state.meta.team;
                    body.relay = state.head.relay;
                    body.owner = state.founderSign;
                    body.role = QStringLiteral("member");
                    body.rights = QStringList{QStringLiteral("connect")};
                    const TeamInvitationFiles::File answer =
                        TeamInvitationFiles::answer(body, request->hash, request->person, identity);
                    box->write(answer.data, answer.name, stop);
                    answered_.insert(request->hash);
                    try {
                        box->remove(request->name, stop);
                    } catch (...) {
                    }
                } catch (const Cancelled&) {
                    if (stop.stop_requested())
                        throw;
                    accept = false;
                } catch (...) {
                    accept = false;
                }
                if (added) {
                    // The requester is a member now: the invitation has served, and a failed answer
                    // is written again by the next poll rather than turned into a refusal.
                    gui(stop, [&] {
                        for (TeamInvitation& i : invitations_)
                            if (i.id == listed.id) {
                                i.used = true;
                                i.joinedName = request->person.name;
                            }
                        persistInvitations();
                        Q_EMIT changed();
                    });
                    continue;
                }
            }
            try {
                const TeamInvitationFiles::File refusal = TeamInvitationFiles::answer(
                    TeamJoinAnswerBody::refusal(), request->hash, request->person, identity);
                box->write(refusal.data, refusal.name, stop);
                answered_.insert(request->hash);
                try {
                    box->remove(request->name, stop);
                } catch (...) {
                }
            } catch (const Cancelled&) {
                if (stop.stop_requested())
                    throw;
            } catch (...) {
            }
        }
    }
}

// --- Joining -----------------------------------------------------------------------------------

void TeamController::joinTeam(const QString& text, const QString& name, Done done)
{
    std::optional<TeamInviteCode> code;
    std::optional<TeamIdentity> identity;
    try {
        try {
            code = TeamInviteCode::parse(text);
        } catch (const TeamInviteCodeError& error) {
            throw TeamError::invitationCode(error.kind());
        }
        if (!TeamPublicIdentity::cleanName(name))
            throw TeamError(TeamError::Kind::invalidName);
        for (const TeamPendingJoin& join : pendingJoins_)
            if (join.code == code->text && !join.refused)
                throw TeamError(TeamError::Kind::alreadyRequested);
        identity = ensureIdentity(name);
    } catch (...) {
        if (done)
            done(std::current_exception());
        return;
    }
    const QString platform = platform_;
    onPool<std::pair<QString, QString>>(
        [this, code = *code, identity = *identity, platform](std::stop_token stop) {
            const TeamInvitationFiles::File request =
                TeamInvitationFiles::request(identity, code, clock_.now(), platform);
            const std::shared_ptr<TeamStorage> box = inviteBox(code.text);
            box->write(request.data, request.name, stop);
            return std::pair{request.name, hexString(TeamCrypto::sha256({request.data}))};
        },
        [this, code = *code, identity = *identity, done = std::move(done)](
            std::optional<std::pair<QString, QString>> sent, std::exception_ptr error) {
            if (error) {
                if (done)
                    done(error);
                return;
            }
            pendingJoins_.append(TeamPendingJoin{QUuid::createUuid(), code.text, sent->first, sent->second,
                                                 identity.name, clock_.now(), false});
            persistJoins();
            Q_EMIT changed();
            if (!timersStarted_)
                start();
            refresh(true);
            if (done)
                done(nullptr);
        });
}

void TeamController::dismiss(const TeamPendingJoin& join, Done done)
{
    pendingJoins_.removeIf([&](const TeamPendingJoin& j) { return j.id == join.id; });
    persistJoins();
    Q_EMIT changed();
    if (join.refused) {
        if (done)
            done(nullptr);
        return;
    }
    // A request left in the box would still be answered, and could make this computer a member
    // after the user said no.
    onPoolVoid(
        [this, join](std::stop_token stop) {
            try {
                inviteBox(join.code)->remove(join.requestName, stop);
            } catch (const Cancelled&) {
                throw;
            } catch (...) {
            }
        },
        std::move(done));
}

bool TeamController::isFollowed(const QString& folderID)
{
    for (const TeamConfig& team : teams_)
        if (team.folders.contains(folderID))
            return true;
    if (relaySecret(folderID))
        return true;
    const auto it = local_.constFind(folderID);
    return it != local_.constEnd() && it->ownerSigningKey.has_value();
}

bool TeamController::finishJoin(const TeamPendingJoin& join, const TeamJoinAnswerBody& answer)
{
    const std::optional<QByteArray> folderBytes = answer.folder ? bytesFromHex(*answer.folder) : std::nullopt;
    const std::optional<QByteArray> relay = answer.relay ? bytesFromHex(*answer.relay) : std::nullopt;
    const std::optional<QByteArray> owner = answer.owner ? bytesFromHex(*answer.owner) : std::nullopt;
    const std::optional<QString> teamName = answer.team ? TeamPublicIdentity::cleanName(*answer.team) : std::nullopt;
    if (!folderBytes || folderBytes->size() != 16 || !relay || relay->size() != 32 || !owner || owner->size() != 32 ||
        !teamName)
        return false;
    const QString folderID = hexString(*folderBytes);
    if (isFollowed(folderID))
        return false;
    if (!store(*relay, folderID)) {
        // Without its secret in the vault the folder would be lost at the next launch.
        relaySecrets_.remove(folderID);
        throw TeamError(TeamError::Kind::keychain);
    }
    pin(hexString(*owner), folderID);
    auto found = std::find_if(teams_.begin(), teams_.end(), [&](const TeamConfig& team) {
        return team.name.compare(*teamName, Qt::CaseInsensitive) == 0;
    });
    if (found != teams_.end()) {
        if (!found->folders.contains(folderID))
            found->folders.append(folderID);
    } else {
        teams_.append(TeamConfig{QUuid::createUuid(), *teamName, {folderID}, std::nullopt});
    }
    persistTeams();
    pendingJoins_.removeIf([&](const TeamPendingJoin& j) { return j.id == join.id; });
    persistJoins();
    Q_EMIT changed();
    return true;
}

void TeamController::refreshJoins(std::stop_token stop)
{
    const std::optional<TeamIdentity> identity = gui(stop, [&] { return identity_; });
    if (!identity)
        return;
    const QList<TeamPendingJoin> joins = gui(stop, [&] { return pendingJoins_; });
    for (const TeamPendingJoin& join : joins) {
        if (join.refused || olderThan(join.created, clock_.now(), joinWindowS))
            continue;
        const std::optional<QByteArray> hash = bytesFromHex(join.requestHash);
        if (!hash || hash->size() != 32)
            continue;
        const QString answerName = TeamInvitationFiles::answerName(*hash);
        std::shared_ptr<TeamStorage> box;
        QByteArray data;
        try {
            box = inviteBox(join.code);
            data = box->read(answerName, stop);
        } catch (const Cancelled&) {
            if (stop.stop_requested())
                throw;
            continue;
        } catch (...) {
            continue;
        }
        auto markRefused = [&](bool notice) {
            gui(stop, [&] {
                for (TeamPendingJoin& j : pendingJoins_)
                    if (j.id == join.id)
                        j.refused = true;
                persistJoins();
                if (notice)
                    addNotice(tr("Cette invitation vise un dossier que vous suivez déjà sur cet ordinateur : elle a "
                                 "été ignorée et rien n'a été modifié."));
                Q_EMIT changed();
            });
        };
        TeamJoinAnswerBody answer;
        try {
            answer = TeamInvitationFiles::openAnswer(data, *hash, *identity);
        } catch (const TeamInvitationError& error) {
            if (error.kind() == TeamInvitationError::Kind::refused)
                markRefused(false);
            continue;
        } catch (...) {
            continue;
        }
        bool finished = false;
        try {
            finished = gui(stop, [&] { return finishJoin(join, answer); });
        } catch (const TeamError&) {
            // The vault refused the folder's secret: nothing was recorded; the answer stays in the
            // box for the next poll.
            gui(stop, [&] {
                // Once: the poll comes back every few seconds while the vault refuses.
                const QString text = TeamError(TeamError::Kind::keychain).message();
                if (std::none_of(notices_.begin(), notices_.end(), [&](const TeamNotice& n) { return n.text == text; }))
                    addNotice(text);
            });
            continue;
        }
        if (!finished)
            markRefused(true);
        for (const QString& name : {join.requestName, answerName}) {
            try {
                box->remove(name, stop);
            } catch (const Cancelled&) {
                if (stop.stop_requested())
                    throw;
            } catch (...) {
            }
        }
    }
}

// --- Teams and folders -------------------------------------------------------------------------

TeamIdentity TeamController::ensureIdentity(const std::optional<QString>& name)
{
    const std::optional<QString> cleaned = name ? TeamPublicIdentity::cleanName(*name) : std::nullopt;
    // An identity that is there but cannot be read now (a locked keyring) must not be replaced:
    // this computer would lose its place in every folder.
    if (readIdentity() == SecretLookup::Status::unavailable)
        throw TeamError(TeamError::Kind::keychain);
    if (identity_) {
        if (cleaned && *cleaned != identity_->name) {
            TeamIdentity renamed = *identity_;
            renamed.name = *cleaned;
            if (!secrets_->save(SecretText(renamed.storedText()), TeamStores::identityAccount))
                throw TeamError(TeamError::Kind::keychain);
            identity_ = renamed;
            Q_EMIT changed();
        }
        return *identity_;
    }
    const std::optional<QString> chosen = TeamPublicIdentity::cleanName(cleaned.value_or(defaultMemberName()));
    if (!chosen)
        throw TeamError(TeamError::Kind::invalidName);
    const TeamIdentity identity = TeamIdentity::generate(*chosen);
    if (!secrets_->save(SecretText(identity.storedText()), TeamStores::identityAccount))
        throw TeamError(TeamError::Kind::keychain);
    identity_ = identity;
    Q_EMIT changed();
    return identity;
}

void TeamController::pin(const QString& owner, const QString& folderID)
{
    TeamFolderLocal entry = local_.value(folderID);
    entry.ownerSigningKey = owner;
    local_.insert(folderID, entry);
    persistLocal();
}

QString TeamController::sharedName(const TeamConfig& team) const
{
    const auto it = snapshots_.constFind(team.id);
    if (it != snapshots_.constEnd() && !it->folders.isEmpty())
        return it->folders.first().meta.team;
    return team.name;
}

void TeamController::createTeam(const QString& name, const std::optional<QString>& firstFolder,
                                DoneWith<TeamSelection> done)
{
    std::optional<QString> teamName = TeamPublicIdentity::cleanName(name);
    TeamIdentity identity;
    try {
        if (!teamName)
            throw TeamError(TeamError::Kind::invalidName);
        identity = ensureIdentity(std::nullopt);
    } catch (...) {
        done(std::nullopt, std::current_exception());
        return;
    }
    const QString folderName = firstFolder.value_or(tr("Sessions"));
    onPool<TeamSelection>(
        [this, identity, folderName, teamName = *teamName](std::stop_token stop) {
            const TeamVault creator = makeVault(std::make_shared<UnavailableTeamStorage>(), identity);
            const TeamFolderState state = creator.createFolder(folderName, teamName, stop);
            const TeamConfig config{QUuid::createUuid(), teamName, {state.meta.id}, std::nullopt};
            gui(stop, [&] {
                if (!store(bytesFromHex(state.head.relay).value_or(QByteArray()), state.meta.id)) {
                    relaySecrets_.remove(state.meta.id);
                    throw TeamError(TeamError::Kind::keychain);
                }
                pin(state.me.sign, state.meta.id);
                teams_.append(config);
                persistTeams();
                Q_EMIT changed();
                if (!timersStarted_)
                    start();
            });
            pass(true, Tokens{stop, {}});
            return TeamSelection{config.id, state.meta.id};
        },
        std::move(done));
}

void TeamController::createSharedFolder(const QUuid& teamID, const QString& name, DoneWith<TeamSelection> done)
{
    const std::optional<TeamConfig> config = team(teamID);
    if (!identity_ || !config) {
        done(std::nullopt, std::make_exception_ptr(TeamError(TeamError::Kind::folderUnreachable)));
        return;
    }
    const QString shared = sharedName(*config);
    onPool<TeamSelection>(
        [this, identity = *identity_, teamID, name, shared](std::stop_token stop) {
            const TeamVault creator = makeVault(std::make_shared<UnavailableTeamStorage>(), identity);
            const TeamFolderState state = creator.createFolder(name, shared, stop);
            gui(stop, [&] {
                if (!store(bytesFromHex(state.head.relay).value_or(QByteArray()), state.meta.id)) {
                    relaySecrets_.remove(state.meta.id);
                    throw TeamError(TeamError::Kind::keychain);
                }
                pin(state.me.sign, state.meta.id);
                for (TeamConfig& team : teams_)
                    if (team.id == teamID)
                        team.folders.append(state.meta.id);
                persistTeams();
                Q_EMIT changed();
            });
            pass(true, Tokens{stop, {}});
            return TeamSelection{teamID, state.meta.id};
        },
        std::move(done));
}

void TeamController::renameSharedFolder(const QString& name, const TeamSelection& selection, Done done)
{
    onPoolVoid(
        [this, name, selection](std::stop_token stop) {
            auto vaultAndState = gui(stop, [&] { return this->vault(selection); });
            auto& vault = vaultAndState.first;
            auto& state = vaultAndState.second;
            const TeamFolderState renamed = vault.renameSharedFolder(name, state, stop);
            gui(stop, [&] { replace(renamed, selection); });
        },
        std::move(done));
}

void TeamController::deleteSharedFolder(const TeamSelection& selection, Done done)
{
    onPoolVoid(
        [this, selection](std::stop_token stop) {
            auto vaultAndState = gui(stop, [&] { return this->vault(selection); });
            auto& vault = vaultAndState.first;
            auto& state = vaultAndState.second;
            if (state.me.role != TeamRole::owner)
                throw TeamError(TeamError::Kind::notAllowed);
            const int left = vault.deleteSharedFolder(state, stop);
            gui(stop, [&] {
                dropFolder(state.meta.id, true);
                // The deletion file was written, so members see the folder gone; what could not be
                // removed stays on the relay until it expires, and the user should know.
                if (left > 0)
                    addNotice(tr("« %1 » a été supprimé, mais %n fichier(s) n'ont pas pu être effacés du relais ; "
                                 "ils y expireront d'eux-mêmes.", nullptr, left)
                                  .arg(state.meta.name));
            });
        },
        std::move(done));
}

void TeamController::leaveFolderBody(const TeamSelection& selection, std::stop_token stop)
{
    std::optional<TeamVault> leaving;
    const std::optional<TeamFolderState> state = gui(stop, [&]() -> std::optional<TeamFolderState> {
        const std::optional<TeamFolderState> found = folder(selection);
        if (!found)
            return std::nullopt;
        if (identity_)
            if (const std::optional<QByteArray> secret = bytesFromHex(found->head.relay)) {
                Clock* clock = &clock_;
                auto relay = relay_;
                leaving.emplace(rawBox(*secret), *identity_,
                                [this](const QByteArray& s) { return rawBox(s); },
                                [clock] { return double(clock->now().toMSecsSinceEpoch()) / 1000.0; }, platform_);
            }
        dropFolder(selection.folder, false);
        return found;
    });
    if (!state || !leaving)
        return;
    try {
        leaving->record(*state, QStringLiteral("leave"), std::nullopt, std::nullopt, state->me.id, state->me.name,
                        std::nullopt, std::nullopt, stop);
    } catch (const Cancelled&) {
        if (stop.stop_requested())
            throw;
    } catch (...) {
    }
}

void TeamController::leaveFolder(const TeamSelection& selection, Done done)
{
    onPoolVoid([this, selection](std::stop_token stop) { leaveFolderBody(selection, stop); }, std::move(done));
}

void TeamController::leaveAsAdministratorBody(const QString& heir, const TeamSelection& selection,
                                              std::stop_token stop)
{
    auto vaultAndState = gui(stop, [&] { return this->vault(selection); });
    auto& vault = vaultAndState.first;
    auto& state = vaultAndState.second;
    if (state.me.role != TeamRole::owner)
        throw TeamError(TeamError::Kind::notAllowed);
    if (state.head.owners().size() == 1) {
        if (!state.head.member(heir) || heir == state.me.id)
            throw TeamError(TeamError::Kind::unknownMember);
        state = vault.makeOwner(heir, state, stop);
        gui(stop, [&] { replace(state, selection); });
    }
    vault.record(state, QStringLiteral("leave"), std::nullopt, std::nullopt, state.me.id, state.me.name,
                 std::nullopt, std::nullopt, stop);
    gui(stop, [&] { dropFolder(selection.folder, false); });
}

void TeamController::leaveAsAdministrator(const QString& heir, const TeamSelection& selection, Done done)
{
    onPoolVoid([this, heir, selection](std::stop_token stop) { leaveAsAdministratorBody(heir, selection, stop); },
               std::move(done));
}

void TeamController::leaveTeam(const QUuid& teamID, Done done)
{
    if (!team(teamID)) {
        if (done)
            done(nullptr);
        return;
    }
    onPoolVoid(
        [this, teamID](std::stop_token stop) {
            pass(true, Tokens{stop, {}});
            const QList<TeamFolderState> folders = gui(stop, [&] { return snapshot(teamID).folders; });
            for (const TeamFolderState& state : folders) {
                if (state.me.role == TeamRole::owner && state.head.owners().size() == 1) {
                    const QList<TeamMember> heirs = TeamVault::successors(state);
                    if (!heirs.isEmpty())
                        leaveAsAdministratorBody(heirs.first().id, TeamSelection{teamID, state.meta.id}, stop);
                }
            }
            const QList<TeamFolderState> again = gui(stop, [&] { return snapshot(teamID).folders; });
            for (const TeamFolderState& state : again)
                if (state.head.members.size() > 1)
                    leaveFolderBody(TeamSelection{teamID, state.meta.id}, stop);
            gui(stop, [&] { forget(teamID); });
        },
        std::move(done));
}

void TeamController::forget(const QUuid& teamID)
{
    const std::optional<TeamConfig> config = team(teamID);
    if (!config)
        return;
    for (const QString& folderID : config->folders) {
        if (const std::optional<QByteArray> secret = relaySecret(folderID); secret && !secret->isEmpty())
            forgetKeptCopy(*secret);
        secrets_->remove(TeamStores::relayAccount(folderID));
        relaySecrets_.remove(folderID);
        backoff_.remove(folderID);
    }
    invitations_.removeIf([&](const TeamInvitation& i) { return config->folders.contains(i.folder); });
    persistInvitations();
    teams_.removeIf([&](const TeamConfig& team) { return team.id == teamID; });
    snapshots_.remove(teamID);
    persistTeams();
    Q_EMIT changed();
}

void TeamController::renameTeam(const QUuid& teamID, const QString& name)
{
    auto it = std::find_if(teams_.begin(), teams_.end(), [&](const TeamConfig& team) { return team.id == teamID; });
    if (it == teams_.end())
        return;
    std::optional<QString> alias = TeamPublicIdentity::cleanName(name);
    if (alias && *alias == sharedName(*it))
        alias.reset();
    it->alias = alias;
    persistTeams();
    Q_EMIT changed();
}

void TeamController::dismiss(const TeamNotice& notice)
{
    notices_.removeIf([&](const TeamNotice& n) { return n.id == notice.id; });
    Q_EMIT changed();
}

// --- Members -----------------------------------------------------------------------------------

TeamDepartureReport TeamController::removeMemberOnce(const QString& memberID, const TeamSelection& selection,
                                                     std::stop_token stop)
{
    auto vaultAndState = gui(stop, [&] { return this->vault(selection); });
    auto& vault = vaultAndState.first;
    auto& state = vaultAndState.second;
    auto updatedAndReport = vault.removeMember(memberID, state, stop);
    auto& updated = updatedAndReport.first;
    auto& report = updatedAndReport.second;
    gui(stop, [&] {
        replace(updated, selection);
        TeamFolderLocal entry = local_.value(state.meta.id);
        entry.toChange.removeIf([&](const TeamPasswordToChange& p) {
            return std::any_of(report.passwords.begin(), report.passwords.end(),
                               [&](const TeamPasswordToChange& r) { return r.credentialID == p.credentialID; });
        });
        entry.toChange.append(report.passwords);
        local_.insert(state.meta.id, entry);
        persistLocal();
        Q_EMIT changed();
    });
    return report;
}

void TeamController::memberChange(const TeamSelection& selection, std::stop_token stop,
                                  const std::function<TeamFolderState(const TeamVault&, const TeamFolderState&)>& change)
{
    auto vaultAndState = gui(stop, [&] { return this->vault(selection); });
    auto& vault = vaultAndState.first;
    auto& state = vaultAndState.second;
    try {
        const TeamFolderState updated = change(vault, state);
        gui(stop, [&] { replace(updated, selection); });
    } catch (const TeamError& error) {
        if (error.kind() != TeamError::Kind::conflict)
            throw;
        pass(true, Tokens{stop, {}});
        throw TeamError(TeamError::Kind::conflict);
    }
}

void TeamController::makeAdministrator(const QString& memberID, const TeamSelection& selection, Done done)
{
    onPoolVoid(
        [this, memberID, selection](std::stop_token stop) {
            memberChange(selection, stop, [&](const TeamVault& vault, const TeamFolderState& state) {
                return vault.makeOwner(memberID, state, stop);
            });
        },
        std::move(done));
}

void TeamController::stepDown(const TeamSelection& selection, Done done)
{
    onPoolVoid(
        [this, selection](std::stop_token stop) {
            memberChange(selection, stop, [&](const TeamVault& vault, const TeamFolderState& state) {
                return vault.stepDown(state, stop);
            });
            gui(stop, [&] {
                const std::optional<TeamFolderState> now = folder(selection);
                if (now && TeamRights::effective(now->me.role, now->me.rights).contains(QStringLiteral("invite")))
                    return;
                const QList<TeamInvitation> copy = invitations_;
                for (const TeamInvitation& invitation : copy)
                    if (invitation.folder == selection.folder)
                        cancel(invitation);
            });
        },
        std::move(done));
}

void TeamController::setRights(const QStringList& rights, const QString& memberID, const TeamSelection& selection,
                               Done done)
{
    onPoolVoid(
        [this, rights, memberID, selection](std::stop_token stop) {
            memberChange(selection, stop, [&](const TeamVault& vault, const TeamFolderState& state) {
                return vault.setRights(rights, memberID, state, stop);
            });
        },
        std::move(done));
}

void TeamController::removeMember(const QString& memberID, const TeamSelection& selection,
                                  DoneWith<TeamDepartureReport> done)
{
    onPool<TeamDepartureReport>(
        [this, memberID, selection](std::stop_token stop) {
            try {
                return removeMemberOnce(memberID, selection, stop);
            } catch (const TeamError& error) {
                if (error.kind() != TeamError::Kind::conflict)
                    throw;
                pass(true, Tokens{stop, {}});
                throw TeamError(TeamError::Kind::conflict);
            }
        },
        std::move(done));
}

void TeamController::markChanged(const QString& credentialID, const TeamSelection& selection)
{
    if (auto it = local_.find(selection.folder); it != local_.end())
        it->toChange.removeIf([&](const TeamPasswordToChange& p) { return p.credentialID == credentialID; });
    persistLocal();
    Q_EMIT changed();
}

// --- Shared content ----------------------------------------------------------------------------

TeamFolderState TeamController::writeBody(const TeamSelection& selection, const WriteStep& step, std::stop_token stop)
{
    auto fresh = [&] {
        auto pair = gui(stop, [&] { return this->vault(selection); });
        if (pair.second.restoredFromCopy)
            throw TeamRestoredCopyError();
        return pair;
    };
    auto vaultAndState = fresh();
    auto& vault = vaultAndState.first;
    auto& state = vaultAndState.second;
    bool catchUp = false;
    try {
        const TeamFolderState check = vault.state(state.meta.id, {}, stop);
        catchUp = check.head.relay != state.head.relay;
    } catch (const TeamError&) {
        catchUp = true;
    }
    if (catchUp) {
        pass(true, Tokens{stop, {}});
        std::tie(vault, state) = fresh();
    }
    const QString relay = state.head.relay;
    auto written = std::make_shared<WrittenNames>(vault.storage());
    const TeamVault recording = makeVault(written, *gui(stop, [&] { return identity_; }));
    const TeamFolderState first = step(recording, state, stop);
    if (first.head.relay == relay) {
        gui(stop, [&] { replace(first, selection); });
        return first;
    }
    // The folder moved to new keys while this wrote: what was written under the old keys goes,
    // and the step runs once more on the folder as it is now.
    for (const QString& name : written->written()) {
        try {
            vault.storage()->remove(name, stop);
        } catch (const Cancelled&) {
            if (stop.stop_requested())
                throw;
        } catch (...) {
        }
    }
    pass(true, Tokens{stop, {}});
    std::tie(vault, state) = fresh();
    if (state.head.relay == relay)
        throw TeamError(TeamError::Kind::conflict);
    const TeamFolderState second = step(vault, state, stop);
    gui(stop, [&] { replace(second, selection); });
    return second;
}

void TeamController::write(const TeamSelection& selection, WriteStep step, Done done)
{
    onPoolVoid([this, selection, step = std::move(step)](std::stop_token stop) { writeBody(selection, step, stop); },
               std::move(done));
}

void TeamController::saveSession(const Session& session, const TeamSelection& selection,
                                 const std::optional<QString>& path, Done done)
{
    Session shared = SessionSafety::neutralized(session);
    shared.lastUsed.reset();
    shared.startupMacroID.reset();
    shared.folder = QString();
    write(
        selection,
        [shared, path](const TeamVault& vault, const TeamFolderState& state, std::stop_token stop) {
            return vault.put(QStringLiteral("session"), shared.id, JSONValue::fromJson(shared.toJson()), state,
                             shared.displayName(), path, stop);
        },
        std::move(done));
}

void TeamController::saveCredential(const Credential& credential, const std::optional<QString>& password,
                                    const TeamSelection& selection, Done done)
{
    const nlohmann::json object = credential.toJson();
    if (!object.is_object()) {
        done(std::make_exception_ptr(TeamError::invalidItem(QStringLiteral("identifiant"))));
        return;
    }
    write(
        selection,
        [object, credential, password](const TeamVault& vault, const TeamFolderState& state, std::stop_token stop) {
            QString stored;
            if (password) {
                stored = *password;
            } else {
                for (const TeamCredentialItem& item : state.credentials)
                    if (item.credential.id == credential.id) {
                        stored = item.password.toString();
                        break;
                    }
            }
            nlohmann::json data = object;
            data["password"] = stored.toStdString();
            return vault.put(QStringLiteral("credential"), credential.id, JSONValue::fromJson(data), state,
                             credential.name, std::nullopt, stop);
        },
        [this, credential, password, selection, done = std::move(done)](std::exception_ptr error) {
            if (!error && password)
                markChanged(lowerUuid(credential.id), selection);
            if (done)
                done(error);
        });
}

void TeamController::deleteSession(const QUuid& id, const TeamSelection& selection, Done done)
{
    write(
        selection,
        [id](const TeamVault& vault, const TeamFolderState& state, std::stop_token stop) {
            QString name;
            for (const TeamSessionItem& item : state.sessions)
                if (item.session.id == id) {
                    name = item.session.displayName();
                    break;
                }
            return vault.deleteItem(QStringLiteral("session"), id, state, name, stop);
        },
        std::move(done));
}

void TeamController::deleteCredential(const QUuid& id, const TeamSelection& selection, Done done)
{
    write(
        selection,
        [id](const TeamVault& vault, const TeamFolderState& state, std::stop_token stop) {
            QString name;
            for (const TeamCredentialItem& item : state.credentials)
                if (item.credential.id == id) {
                    name = item.credential.name;
                    break;
                }
            return vault.deleteItem(QStringLiteral("credential"), id, state, name, stop);
        },
        std::move(done));
}

void TeamController::createSubfolder(const QString& path, const TeamSelection& selection, Done done)
{
    write(
        selection,
        [path](const TeamVault& vault, const TeamFolderState& state, std::stop_token stop) {
            return vault.createSubfolder(path, state, stop);
        },
        std::move(done));
}

void TeamController::renameSubfolder(const QString& path, const QString& name, const TeamSelection& selection,
                                     Done done)
{
    write(
        selection,
        [path, name](const TeamVault& vault, const TeamFolderState& state, std::stop_token stop) {
            return vault.renameSubfolder(path, name, state, stop);
        },
        std::move(done));
}

void TeamController::deleteSubfolder(const QString& path, const TeamSelection& selection, Done done)
{
    write(
        selection,
        [path](const TeamVault& vault, const TeamFolderState& state, std::stop_token stop) {
            return vault.deleteSubfolder(path, state, stop);
        },
        std::move(done));
}

void TeamController::move(const QList<QUuid>& ids, const QString& toPath, const TeamSelection& selection, Done done)
{
    write(
        selection,
        [ids, toPath](const TeamVault& vault, const TeamFolderState& state, std::stop_token stop) {
            return vault.move(ids, toPath, state, stop);
        },
        std::move(done));
}

void TeamController::record(const QString& action, const std::optional<QUuid>& item, const QString& name,
                            const TeamSelection& selection)
{
    std::optional<std::pair<TeamVault, TeamFolderState>> opened;
    try {
        opened.emplace(vault(selection));
    } catch (...) {
        return;
    }
    if (opened->second.restoredFromCopy)
        return;
    const std::optional<QString> itemText = item ? std::optional(lowerUuid(*item)) : std::nullopt;
    onPoolVoid(
        [opened = *opened, action, itemText, name](std::stop_token stop) {
            try {
                opened.first.record(opened.second, action, itemText, name, std::nullopt, std::nullopt, std::nullopt,
                                    std::nullopt, stop);
            } catch (const Cancelled&) {
                throw;
            } catch (...) {
            }
        },
        [this](std::exception_ptr) { refreshSoon(); });
}

std::optional<std::pair<Credential, std::optional<SecretText>>> TeamController::login(
    const TeamSessionItem& item, const TeamSelection& selection) const
{
    const std::optional<TeamFolderState> state = folder(selection);
    if (!state || !item.session.credentialID)
        return std::nullopt;
    for (const TeamCredentialItem& credential : state->credentials)
        if (credential.credential.id == *item.session.credentialID) {
            std::optional<SecretText> password;
            if (!credential.password.isEmpty())
                password = credential.password.copy();
            return std::pair<Credential, std::optional<SecretText>>{credential.credential, std::move(password)};
        }
    return std::nullopt;
}

Session TeamController::sessionToOpen(const TeamSessionItem& item, const TeamSelection& selection) const
{
    Session session = item.session;
    if (session.credentialID && !login(item, selection))
        session.credentialID.reset();
    return session;
}

} // namespace kol

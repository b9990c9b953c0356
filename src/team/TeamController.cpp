#include "team/TeamController.h"

#include "crypto/SyncCrypto.h"
#include "model/AppPaths.h"
#include "model/Json.h"
#include "model/SessionSafety.h"
#include "model/SessionTree.h"
#include "platform/Cancelled.h"
#include "platform/Continuation.h"
#include "platform/SettingsStore.h"
#include "team/KeptTeamStorage.h"
#include "team/TeamControllerSteps.h"
#include "team/TeamError.h"
#include "team/TeamInviteCode.h"
#include "team/TeamJournal.h"
#include "team/TeamReader.h"
#include "team/UnavailableTeamStorage.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QtConcurrent>
#include <algorithm>
#include <pwd.h>
#include <unistd.h>

namespace kol {

namespace {

// The id of the box a folder relay secret names; empty when none can be derived.
QString boxOf(QByteArrayView secret)
{
    const std::optional<TeamCrypto::RelayAddress> address = TeamCrypto::relayAddress(secret);
    return address ? address->box : QString();
}

} // namespace

using teamcontroller::olderThan;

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
    hasService_ = relay_ != nullptr || (setup.hub && setup.hub->hasBaseURL());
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
    readSecretStores(setup.readSecretsAhead);
}

TeamController::~TeamController()
{
    stopAll_.request_stop();
    cancelPending();
    for (const std::optional<SyncTimers::Id>& timer : {timer_, invitationTimer_, retry_})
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
}

struct TeamController::SecretStores {
    SecretLookup invitations;
    SecretLookup joins;
    SecretLookup identity;
};

void TeamController::readSecretStores(bool ahead)
{
    // Shared: a future's result is copied, a secret is not.
    auto read = [secrets = secrets_] {
        return std::make_shared<SecretStores>(SecretStores{secrets->lookup(TeamStores::invitationsAccount),
                                                           secrets->lookup(TeamStores::joinsAccount),
                                                           secrets->lookup(TeamStores::identityAccount)});
    };
    if (!ahead) {
        takeSecretStores(std::move(*read()));
        return;
    }
    secretsRead_ = false;
    continueOn(this, QtConcurrent::run(&pool_, read),
               [this](std::shared_ptr<SecretStores> stores) { takeSecretStores(std::move(*stores)); });
}

void TeamController::takeSecretStores(SecretStores stores)
{
    auto loadList = [this](const SecretLookup& found, const QString& account, const QString& what, auto decode,
                           auto& into) {
        if (!found.found())
            return;
        try {
            auto stored = decode(QByteArray::fromStdString(found.value.utf8()));
            // What was asked while the read waited stays, over what was stored under the same id.
            for (const auto& entry : into) {
                const auto same = std::find_if(stored.begin(), stored.end(), [&](const auto& s) { return s.id == entry.id; });
                if (same != stored.end())
                    *same = entry;
                else
                    stored.append(entry);
            }
            into = std::move(stored);
        } catch (const std::exception&) {
            setAsideSecret(account, found.value, what);
            secrets_->remove(account);
        }
    };
    loadList(stores.invitations, TeamStores::invitationsAccount, tr("des invitations"), TeamStores::decodeInvitations,
             invitations_);
    loadList(stores.joins, TeamStores::joinsAccount, tr("des demandes pour rejoindre une équipe"),
             TeamStores::decodeJoins, pendingJoins_);
    if (!identity_ && stores.identity.found())
        identity_ = TeamIdentity::fromStoredText(stores.identity.value.toString());
    const bool wasWaiting = !secretsRead_;
    secretsRead_ = true;
    if (std::exchange(invitationsChanged_, false))
        persistInvitations();
    if (std::exchange(joinsChanged_, false))
        persistJoins();
    if (wasWaiting)
        Q_EMIT changed();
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
    if (!secretsRead_) {
        invitationsChanged_ = true;
        return;
    }
    if (invitations_.isEmpty())
        secrets_->remove(TeamStores::invitationsAccount);
    else
        secrets_->save(SecretText(QString::fromUtf8(TeamStores::encodeInvitations(invitations_))),
                       TeamStores::invitationsAccount);
}

void TeamController::persistJoins()
{
    if (!secretsRead_) {
        joinsChanged_ = true;
        return;
    }
    if (pendingJoins_.isEmpty())
        secrets_->remove(TeamStores::joinsAccount);
    else
        secrets_->save(SecretText(QString::fromUtf8(TeamStores::encodeJoins(pendingJoins_))), TeamStores::joinsAccount);
}

void TeamController::addNotice(const QString& text, const QUuid& join, const QString& followedFolder)
{
    notices_.append(TeamNotice{QUuid::createUuid(), text, join, followedFolder});
    Q_EMIT changed();
}

QString TeamController::defaultMemberName()
{
    QString full, login;
    if (const passwd* entry = getpwuid(getuid())) {
        if (entry->pw_gecos)
            full = QString::fromUtf8(entry->pw_gecos).section(QLatin1Char(','), 0, 0);
        if (entry->pw_name)
            login = QString::fromUtf8(entry->pw_name);
    }
    return TeamIdentity::nameFor(QString(), full, login);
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

void TeamController::noteLeft(const QString& folderID, const QByteArray& secret)
{
    const QString box = boxOf(secret);
    if (box.isEmpty() || local_.value(folderID).hasLeft(box))
        return;
    TeamFolderLocal entry = local_.value(folderID);
    entry.leave(box);
    local_.insert(folderID, entry);
    persistLocal();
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
    // The relay has just taken a write and answered its read-back: the folder's back-off, and the
    // team's warning when no other folder of it is failing, have no ground left.
    backoff_.insert(state.meta.id, RelayBackoff{});
    passingSince_.remove(state.meta.id);
    if (const std::optional<TeamConfig> config = team(selection.team);
        config && std::none_of(config->folders.begin(), config->folders.end(),
                               [&](const QString& id) { return backoff_.value(id).failures > 0; })) {
        it->error.reset();
        it->retrying = false;
    }
    replacedAt_.insert(state.meta.id, ++replaceGeneration_);
    TeamFolderLocal updated = local_.value(state.meta.id);
    updated.raise(state);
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

void TeamController::scheduleRetry(int64_t delayMs)
{
    if (!background_ || retry_)
        return;
    QPointer<TeamController> self(this);
    retry_ = timers_.start(delayMs, [self] {
        if (!self)
            return;
        self->retry_.reset();
        self->nextPassRetries_ = true;
        self->refresh(true);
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
    const Tokens tokens{stopAll_.get_token(), source.get_token(), std::exchange(nextPassRetries_, false)};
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
    // Forced: a folder waiting out its back-off is tried at once when the user looks at it.
    refresh(true);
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
                    passingSince_.remove(folderID);
                    absorb(folderID, outcome, snapshot, previous ? &previous->folders : nullptr);
                    return;
                }
                const auto describe = [&](double retryIn) {
                    try {
                        std::rethrow_exception(failure);
                    } catch (const std::exception& error) {
                        return TeamError::failure(error, retryIn);
                    } catch (...) {
                        return TeamError::failure(std::runtime_error("?"), retryIn);
                    }
                };
                const QDateTime now = clock_.now();
                const bool transient = describe(0).isTransient;
                RelayBackoff entry = backoff_.value(folderID);
                const auto since = passingSince_.constFind(folderID);
                // The retries of an outage shorter than the first back-off do not lengthen it: a
                // relay back after a minute is read again at the next retry, not minutes later.
                const bool passing = transient && tokens.retry && entry.failures == 1 && since != passingSince_.cend()
                                     && since->secsTo(now) < backoffSeconds(1);
                if (!passing) {
                    entry.failures += 1;
                    entry.retryAt = now.addSecs(backoffSeconds(entry.failures));
                    if (entry.failures == 1 && transient)
                        passingSince_.insert(folderID, now);
                    else
                        passingSince_.remove(folderID);
                }
                backoff_.insert(folderID, entry);
                keepPrevious(folderID);
                const double retryIn = std::max<double>(0, double(clock_.now().msecsTo(*entry.retryAt)) / 1000.0);
                const RelayFailure shown = describe(retryIn);
                RelayLog::record(shown, RelayContext::team, entry.failures);
                if (shown.isTransient && entry.failures <= 1) {
                    // A relay that missed one answer is asked again in a few seconds, not after
                    // the back-off, then at every refresh interval while it stays silent; the
                    // views say meanwhile that the folder may not be current.
                    snapshot.retrying = true;
                    scheduleRetry(passing ? refreshIntervalMs : passingRetryMs);
                } else if (!snapshot.error) {
                    snapshot.error = shown;
                }
            });
        }
        gui(life, [&] {
            const std::optional<TeamConfig> now = this->team(team.id);
            if (!now)
                return;
            // A folder taken off this computer while the pass read it does not come back with it.
            snapshot.folders.removeIf([&](const TeamFolderState& s) { return !now->folders.contains(s.meta.id); });
            snapshot.revoked.removeIf([&](const TeamSnapshot::Revoked& r) { return !now->folders.contains(r.id); });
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

namespace {

std::optional<TeamFolderOutcome> outcomeOf(const TeamReader::Result& result, const QString& folderID)
{
    for (const TeamFolderOutcome& outcome : result.outcomes)
        if (outcome.folderID == folderID)
            return outcome;
    return std::nullopt;
}

// Whether a read shows the member list older than the one this computer verified: an older head,
// a removal from a version already passed, or no member list at all.
bool membersGoBack(const std::optional<TeamFolderOutcome>& outcome, const TeamFolderLocal& local)
{
    if (!outcome)
        return local.minVersion > 0;
    switch (outcome->kind) {
    case TeamFolderOutcome::Kind::open:
        // A member removed is never read back in by a list older than, or forked at, its removal.
        if (local.removedAtVersion && outcome->state->head.version <= *local.removedAtVersion)
            return true;
        return outcome->state->head.version < local.minVersion && !local.disowns(*outcome->state);
    case TeamFolderOutcome::Kind::revoked:
        return outcome->version < local.minVersion;
    case TeamFolderOutcome::Kind::deleted:
        break;
    }
    return false;
}

// Whether a read lost anything this computer verified: the member list, an item's newest version or
// journal entries.
bool losesVerified(const std::optional<TeamFolderOutcome>& outcome, const TeamFolderLocal& local)
{
    if (membersGoBack(outcome, local))
        return true;
    if (!outcome || outcome->kind != TeamFolderOutcome::Kind::open)
        return false;
    return std::any_of(outcome->state->issues.begin(), outcome->state->issues.end(), [](const TeamIssue& issue) {
        return issue.code == TeamIssue::Code::vanished || issue.code == TeamIssue::Code::journalTruncated;
    });
}

// The journal segments of a read whose author's journal the reader verified, and that no issue names.
QList<std::pair<QString, QByteArray>> verifiedSegments(const TeamFolderState& state,
                                                       const QList<std::pair<QString, QByteArray>>& files)
{
    QSet<QString> named;
    for (const TeamIssue& issue : state.issues)
        named.insert(issue.file);
    QHash<QString, const QByteArray*> byName;
    for (const auto& [name, data] : files)
        byName.insert(name, &data);
    const QByteArray folder = bytesFromHex(state.meta.id).value_or(QByteArray());
    QList<std::pair<QString, QByteArray>> segments;
    for (const auto& [author, count] : state.journalCounts) {
        const std::optional<QByteArray> id = bytesFromHex(author);
        if (!id || count < 1 || !state.journalHeads.count(author))
            continue;
        for (qint64 segment = 0; segment <= (count - 1) / TeamJournal::segmentCapacity; ++segment) {
            const QString name = TeamFileCodec::journalName(folder, *id, quint32(segment));
            if (const QByteArray* data = byName.value(name); data && !named.contains(name))
                segments.append({name, *data});
        }
    }
    return segments;
}

} // namespace

std::optional<TeamFolderOutcome> TeamController::loadFolder(const QString& folderID, const TeamIdentity& identity,
                                                           std::stop_token stop)
{
    std::optional<QByteArray> secret = gui(stop, [&] { return relaySecret(folderID); });
    if (!secret)
        throw TeamError(TeamError::Kind::unavailable);
    {
        // The last pass's copies are on the disk before this one reads the mirror.
        std::shared_ptr<TeamStorage> previous;
        {
            std::lock_guard guard(flushingLock_);
            previous = flushing_.take(folderID);
        }
    }
    for (int hops = 0;; ++hops) {
        const TeamVault vault = makeVault(openBox(*secret), identity);
        // The item signatures are checked as the files come in, while the reads wait for the relay.
        const TeamReader reader(identity);
        std::optional<TeamReader::EarlyChecks> early(std::in_place, reader);
        QList<std::pair<QString, QByteArray>> files =
            vault.readFiles(stop, [&early](const QString& name, const QByteArray& data) { early->arrived(name, data); });
        // A box the relay says is retired is one the folder left, whether or not this computer
        // saw the move: that stays known, also once a relay put back from a backup forgets it.
        if (RetirableBox* box = vault.storage()->retirable(); box && box->isRetired())
            gui(stop, [&] { noteLeft(folderID, *secret); });
        const TeamFolderLocals local = gui(stop, [&] { return local_; });
        const TeamFolderLocal floor = local.value(folderID);
        std::optional<TeamFolderOutcome> found = outcomeOf(reader.load(files, local, &*early), folderID);
        const auto kept = std::dynamic_pointer_cast<KeptTeamStorage>(vault.storage());
        if (floor.hasLeft(boxOf(*secret))) {
            // Only the way on counts in a box the folder left: what else was written there since
            // this computer verified it (a removed administrator's lists before the box was
            // retired, a deletion) is no verdict. The folder stays as verified here, from the copy
            // this computer held of the box, and never raises a floor.
            if (found && found->kind == TeamFolderOutcome::Kind::revoked) {
                // A removal is told, and lists no newer than the ones verified here never let this
                // member in again; but the floor stays where it was, so that the genuine chain,
                // which may not have removed them, still opens the folder through an invitation.
                forgetKeptCopy(*secret);
                return TeamFolderOutcome::revoked(folderID, found->name, std::min(found->version, floor.minVersion));
            }
            const std::optional<QByteArray> next =
                found && found->kind == TeamFolderOutcome::Kind::open && !membersGoBack(found, floor)
                    ? bytesFromHex(found->state->head.relay)
                    : std::nullopt;
            if (next && *next != *secret && !floor.hasLeft(boxOf(*next))) {
                gui(stop, [&] { store(*next, folderID); });
                if (hops == relayMoves)
                    return std::nullopt;
                secret = next;
                continue;
            }
            const QList<std::pair<QString, QByteArray>> held =
                kept ? kept->heldFiles() : QList<std::pair<QString, QByteArray>>();
            std::optional<TeamFolderOutcome> verified = outcomeOf(TeamReader(identity).load(held, local), folderID);
            if (!verified)
                // Nothing of it held here (the copy went with the move): the box's own read is
                // told only when it goes back, which never raises anything.
                return membersGoBack(found, floor) ? found : std::nullopt;
            if (verified->kind == TeamFolderOutcome::Kind::open)
                verified->state->issues.append(TeamIssue{TeamIssue::Code::leftBox, {}, {}});
            else if (verified->kind == TeamFolderOutcome::Kind::revoked)
                verified->version = std::min(verified->version, floor.minVersion);
            return verified;
        }
        // Files another token holder deleted come back from this computer's copy, then the box is
        // read again: the relay's listing alone never takes back what was verified here. Not in a
        // box the folder left at a key change, only a way to the next one, which holds all of it.
        const auto movedOn = [&] {
            if (!found || found->kind != TeamFolderOutcome::Kind::open || membersGoBack(found, floor))
                return false;
            const std::optional<QByteArray> next = bytesFromHex(found->state->head.relay);
            return next && *next != *secret;
        };
        QStringList putBack;
        if (kept && !movedOn() && (losesVerified(found, floor) || !kept->shortened().isEmpty())) {
            try {
                putBack = kept->putBack(stop);
            } catch (const Cancelled&) {
                throw;
            } catch (const std::exception&) {
                // The relay refused an upload: the read stands as it is, told, and the next pass tries again.
            }
            if (!putBack.isEmpty()) {
                early.emplace(reader);
                files = vault.readFiles(stop, [&early](const QString& name, const QByteArray& data) {
                    early->arrived(name, data);
                });
                found = outcomeOf(reader.load(files, local, &*early), folderID);
            }
        }
        // An older member list is not a verdict: neither a removal nor a way back to an earlier box.
        const bool goesBack = membersGoBack(found, floor);
        if (!found || goesBack)
            return found;
        if (found->kind == TeamFolderOutcome::Kind::revoked) {
            forgetKeptCopy(*secret);
            return *found;
        }
        if (found->kind == TeamFolderOutcome::Kind::deleted)
            return *found;
        TeamFolderState& state = *found->state;
        const std::optional<QByteArray> relay = bytesFromHex(state.head.relay);
        if (relay && *relay != *secret) {
            gui(stop, [&] {
                noteLeft(folderID, *secret);
                store(*relay, folderID);
            });
            if (hops == relayMoves)
                return std::nullopt;
            secret = relay;
            continue;
        }
        if (kept) {
            QStringList names;
            for (const auto& file : files)
                names.append(file.first);
            // A read that still misses something holds what it found beside what was held: what
            // is new stays protected for as long as the loss lasts.
            if (losesVerified(found, floor))
                names += kept->heldNames();
            kept->hold(names);
            kept->holdSegments(verifiedSegments(state, files));
        }
        for (const QString& name : putBack)
            state.issues.append(TeamIssue{TeamIssue::Code::vanished, name, TeamIssue::putBack});
        keepWaysHere(state, files, identity, stop);
        gui(stop, [&] { noteKeptCopyRestored(folderID, *secret, state.head.version); });
        vault.storage()->maintain(stop);
        if (kept) {
            std::shared_ptr<TeamStorage> replaced = kept;
            {
                std::lock_guard guard(flushingLock_);
                flushing_[folderID].swap(replaced);
            }
        }
        return *found;
    }
}

bool TeamController::unretirable(const QString& box) const
{
    std::lock_guard guard(unretirableLock_);
    return unretirable_.contains(box);
}

bool TeamController::answerRescues(const TeamJoinAnswerBody& answer, const TeamIdentity& identity,
                                   std::stop_token stop)
{
    const std::optional<QByteArray> folder = answer.folder ? bytesFromHex(*answer.folder) : std::nullopt;
    const std::optional<QByteArray> relay = answer.relay ? bytesFromHex(*answer.relay) : std::nullopt;
    if (!folder || !relay || relay->size() != 32)
        return false;
    const QString folderID = hexString(*folder);
    // The folder as this computer verified it last; none: nothing to weigh the answer against.
    const std::optional<TeamFolderState> shown = gui(stop, [&]() -> std::optional<TeamFolderState> {
        const std::optional<QByteArray> current = relaySecret(folderID);
        if (!current || *current == *relay || isRevoked(folderID))
            return std::nullopt;
        for (const TeamSnapshot& snapshot : snapshots_)
            for (const TeamFolderState& state : snapshot.folders)
                if (state.meta.id == folderID)
                    return state;
        return std::nullopt;
    });
    if (!shown)
        return false;
    // Never back into a box the folder was seen to leave.
    const QString named = hexString(*relay);
    for (const TeamFolderState::BoxMove& move : shown->boxMoves)
        if (move.from == named)
            return false;
    if (gui(stop, [&] { return local_.value(folderID).hasLeft(boxOf(*relay)); }))
        return false;
    try {
        // Read as is, without a kept copy: nothing of that box is kept unless it is taken.
        const TeamVault vault = makeVault(rawBox(*relay), identity);
        const QList<std::pair<QString, QByteArray>> files = vault.readFiles(stop);
        if (RetirableBox* box = vault.storage()->retirable(); box && box->isRetired())
            return false;
        const TeamFolderLocals local = gui(stop, [&] { return local_; });
        const std::optional<TeamFolderOutcome> found = outcomeOf(TeamReader(identity).load(files, local), folderID);
        if (!found || found->kind != TeamFolderOutcome::Kind::open || membersGoBack(found, local.value(folderID)))
            return false;
        // Anyone with the code can write an answer: the box it names must hold no list signed by
        // someone the folder shown here removed, beyond what that person signed in this chain
        // (a removed member's fork, or a box of his own).
        for (const auto& entry : found->state->versionAuthors) {
            const auto& author = entry.second;
            const auto same = shown->versionAuthors.find(entry.first);
            if (same != shown->versionAuthors.end() && same->second == author)
                continue;
            const bool removed = std::any_of(shown->head.removed.begin(), shown->head.removed.end(),
                                             [&](const TeamRemovedMember& former) { return former.id == author; });
            if (removed && !shown->head.member(author))
                return false;
        }
        return true;
    } catch (const Cancelled&) {
        if (stop.stop_requested())
            throw;
    } catch (const std::exception&) {
    }
    return false;
}

void TeamController::keepWaysHere(const TeamFolderState& state, const QList<std::pair<QString, QByteArray>>& files,
                                  const TeamIdentity& identity, std::stop_token stop) const
{
    // A member whose computer was off during a key change still reads the old box: the members file
    // that names the new box has to stay there, whoever of the old box's token holders deleted it.
    for (const TeamFolderState::BoxMove& move : state.boxMoves) {
        const std::optional<QByteArray> from = bytesFromHex(move.from);
        const auto pointer = std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.first == move.pointer; });
        if (!from || from->isEmpty() || move.from == state.head.relay || pointer == files.end())
            continue;
        try {
            const std::shared_ptr<TeamStorage> box = rawBox(*from);
            const QList<SyncRemoteFile> listed = box->listFiles(stop);
            const bool present = std::any_of(listed.begin(), listed.end(),
                                             [&](const SyncRemoteFile& file) { return file.name == move.pointer; });
            if (!present)
                box->write(pointer->second, move.pointer, stop);
            // Once the way is there it is made to stay: an administrator retires the box (again,
            // after a relay put back from a backup), so no holder of its old token changes it.
            if (isAdministrative(state.me.role) && box->retirable() && !box->retirable()->isRetired()
                && !unretirable(move.from) && !retireBox(*box, identity, stop)) {
                // A box made without a seal, or without this administrator among its keepers,
                // never will be retired by this computer: it is not asked again at every pass.
                std::lock_guard guard(unretirableLock_);
                unretirable_.insert(move.from);
            }
        } catch (const Cancelled&) {
            if (stop.stop_requested())
                throw;
        } catch (const std::exception&) {
            // The next pass tries again; the folder read itself stands.
        }
    }
}

void TeamController::absorb(const QString& folderID, const std::optional<TeamFolderOutcome>& outcome,
                            TeamSnapshot& snapshot, const QList<TeamFolderState>* previous)
{
    const TeamFolderLocal floor = local_.value(folderID);
    if (floor.removedAtVersion && outcome && membersGoBack(outcome, floor)) {
        // This member's removal was verified here: what the relay shows now (put back from a
        // backup, or forked by someone who kept the old token) does not let them in again.
        snapshot.revoked.append(TeamSnapshot::Revoked{
            folderID, outcome->state ? std::optional(outcome->state->meta.name) : outcome->name});
        return;
    }
    if (membersGoBack(outcome, floor) || !outcome) {
        // What was verified stays shown, with what the relay now shows told beside it.
        const TeamFolderState* before = nullptr;
        if (previous)
            for (const TeamFolderState& state : *previous)
                if (state.meta.id == folderID)
                    before = &state;
        QList<TeamIssue> told;
        if (outcome && outcome->kind == TeamFolderOutcome::Kind::open)
            for (const TeamIssue& issue : outcome->state->issues)
                if (issue.code == TeamIssue::Code::rollback)
                    told.append(issue);
        if (outcome && told.isEmpty())
            told.append(TeamIssue{TeamIssue::Code::rollback, {},
                                  QString::number(outcome->version) + QStringLiteral(" < ") +
                                      QString::number(floor.minVersion)});
        if (before) {
            TeamFolderState state = *before;
            for (const TeamIssue& issue : told)
                if (!state.issues.contains(issue))
                    state.issues.append(issue);
            snapshot.folders.append(state);
            snapshot.issues.append(told);
        } else if (outcome && outcome->kind == TeamFolderOutcome::Kind::open) {
            TeamFolderState state = *outcome->state;
            state.restoredFromCopy = isRestoredCopy(state);
            snapshot.folders.append(state);
            snapshot.issues.append(state.issues);
        }
        return;
    }
    switch (outcome->kind) {
    case TeamFolderOutcome::Kind::open: {
        TeamFolderState state = *outcome->state;
        state.restoredFromCopy = isRestoredCopy(state);
        snapshot.folders.append(state);
        TeamFolderLocal entry = local_.value(state.meta.id);
        entry.disown(state);
        entry.raise(state);
        // The boxes the verified chain moved on from are left, also by a computer that never read them.
        for (const TeamFolderState::BoxMove& move : state.boxMoves)
            if (const std::optional<QByteArray> from = bytesFromHex(move.from); from && move.from != state.head.relay)
                entry.leave(boxOf(*from));
        local_.insert(state.meta.id, entry);
        snapshot.issues.append(state.issues);
        break;
    }
    case TeamFolderOutcome::Kind::revoked: {
        snapshot.revoked.append(TeamSnapshot::Revoked{outcome->folderID, outcome->name});
        // The verdict is a floor like any verified list: an older one never opens the folder again.
        if (outcome->version > 0) {
            TeamFolderLocal entry = local_.value(outcome->folderID);
            entry.raiseToRemoval(outcome->version);
            local_.insert(outcome->folderID, entry);
        }
        break;
    }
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
    passingSince_.remove(folderID);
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

} // namespace kol

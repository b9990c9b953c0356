// Teams, shared folders, members and shared content: each operation runs its vault steps on the
// pool and ends with the folder read back.
#include "team/TeamController.h"

#include "crypto/JSONValue.h"
#include "crypto/SyncCrypto.h"
#include "model/Json.h"
#include "model/SessionSafety.h"
#include "platform/Cancelled.h"
#include "platform/SecretText.h"
#include "team/TeamControllerSteps.h"
#include "team/TeamError.h"
#include "team/UnavailableTeamStorage.h"

#include <algorithm>

namespace kol {

// The vault's storage during a first attempt at a write: every name written is noted, so the files
// can be removed when the folder turns out to have moved to new keys meanwhile.
class TeamController::WrittenNames final : public TeamStorage {
public:
    explicit WrittenNames(std::shared_ptr<TeamStorage> inner) : inner_(std::move(inner)) {}
    QList<SyncRemoteFile> listFiles(std::stop_token stop) override { return inner_->listFiles(stop); }
    QByteArray read(const QString& name, std::stop_token stop) override { return inner_->read(name, stop); }
    void write(const QByteArray& data, const QString& name, std::stop_token stop) override
    {
        // The name is noted only after the inner write has returned, so a write that throws leaves
        // no entry. The lock covers the list alone, and parallel writes do not wait for each
        // other's transfer.
        inner_->write(data, name, stop);
        std::lock_guard guard(lock_);
        written_.append(name);
    }
    void remove(const QString& name, std::stop_token stop) override { inner_->remove(name, stop); }
    void maintain(std::stop_token stop) override { inner_->maintain(stop); }
    int readsAtOnce() const override { return inner_->readsAtOnce(); }
    void beginReads() override { inner_->beginReads(); }
    void endReads() override { inner_->endReads(); }
    RetirableBox* retirable() override { return inner_->retirable(); }
    QStringList written() const
    {
        // The list is copied under the lock, so the caller can walk it while another thread still
        // appends.
        std::lock_guard guard(lock_);
        return written_;
    }

private:
    std::shared_ptr<TeamStorage> inner_;
    mutable std::mutex lock_;
    QStringList written_;
};

// --- Teams and folders -------------------------------------------------------------------------

TeamIdentity TeamController::ensureIdentity(const std::optional<QString>& name)
{
    // No name, and a name that cleans to nothing, both end as nullopt here: an existing identity
    // then keeps its name, and a new one takes the default name instead of failing.
    const std::optional<QString> cleaned = name ? TeamPublicIdentity::cleanName(*name) : std::nullopt;
    // An identity that is there but cannot be read now (a locked keyring) must not be replaced:
    // this computer would lose its place in every folder.
    if (readIdentity() == SecretLookup::Status::unavailable)
        throw TeamError(TeamError::Kind::keychain);
    if (identity_) {
        if (cleaned && *cleaned != identity_->name) {
            // The rename is made on a copy and saved before identity_ changes, so a failed save
            // leaves the old name both in memory and in the secret store.
            TeamIdentity renamed = *identity_;
            renamed.name = *cleaned;
            if (!secrets_->save(SecretText(renamed.storedText()), TeamStores::identityAccount))
                throw TeamError(TeamError::Kind::keychain);
            identity_ = renamed;
            Q_EMIT changed();
        }
        return *identity_;
    }
    // The default name goes through the same cleaning as a typed one, so an identity is not
    // generated with a name that cleanName refuses.
    const std::optional<QString> chosen = TeamPublicIdentity::cleanName(cleaned.value_or(defaultMemberName()));
    if (!chosen)
        throw TeamError(TeamError::Kind::invalidName);
    const TeamIdentity identity = TeamIdentity::generate(*chosen);
    // The identity is kept in memory only once it is saved. Otherwise a folder could be created
    // with keys that are gone at the next start.
    if (!secrets_->save(SecretText(identity.storedText()), TeamStores::identityAccount))
        throw TeamError(TeamError::Kind::keychain);
    identity_ = identity;
    Q_EMIT changed();
    return identity;
}

void TeamController::pin(const QString& owner, const QString& folderID)
{
    // value() gives a default entry for an unknown folder, so this creates the entry or changes
    // only the owner key of an existing one; its list of passwords to change is kept.
    TeamFolderLocal entry = local_.value(folderID);
    entry.ownerSigningKey = owner;
    local_.insert(folderID, entry);
    persistLocal();
}

QString TeamController::sharedName(const TeamConfig& team) const
{
    // The name the members share is read from the first folder of the snapshot. The name in the
    // local configuration serves only until a snapshot with at least one folder exists, and the
    // user's alias is not considered.
    const auto it = snapshots_.constFind(team.id);
    if (it != snapshots_.constEnd() && !it->folders.isEmpty())
        return it->folders.first().meta.team;
    return team.name;
}

void TeamController::createTeam(const QString& name, const std::optional<QString>& firstFolder,
                                DoneWith<TeamSelection> done)
{
    // The name and the identity are checked before any pool work. A failure here reaches done
    // directly, within this call, and no folder has been created.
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
            // The relay secret of the new folder is known only from state.head.relay, which
            // createFolder returns, so there is no box to give this vault beforehand.
            const TeamVault creator = makeVault(std::make_shared<UnavailableTeamStorage>(), identity);
            const TeamFolderState state = creator.createFolder(folderName, teamName, stop);
            const TeamConfig config{QUuid::createUuid(), teamName, {state.meta.id}, std::nullopt};
            // Vault work stays outside gui(), while teams_, local_ and relaySecrets_ are touched
            // inside it. An exception thrown in the block ends the whole step, so the pass below
            // does not run.
            gui(stop, [&] {
                // The relay secret must be stored before the folder enters any list, since without
                // it the folder could not be opened again. On failure the entry in memory is taken
                // back, and nothing has been pinned or added yet. A secret that is not valid hex
                // is handed over as an empty array.
                if (!store(bytesFromHex(state.head.relay).value_or(QByteArray()), state.meta.id)) {
                    relaySecrets_.remove(state.meta.id);
                    throw TeamError(TeamError::Kind::keychain);
                }
                // The creator is the first owner, so their own signing key is pinned as the owner
                // key of the folder.
                pin(state.me.sign, state.meta.id);
                teams_.append(config);
                persistTeams();
                Q_EMIT changed();
                // The first team may be what brings the periodic work to life; for later teams the
                // flag keeps start() from being called twice.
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
    // Unlike createTeam, this does not create an identity: a missing one is reported with the same
    // error as an unknown team.
    if (!identity_ || !config) {
        done(std::nullopt, std::make_exception_ptr(TeamError(TeamError::Kind::folderUnreachable)));
        return;
    }
    // The new folder carries the team name the members share, not this user's alias, so that its
    // metadata agrees with the team's other folders.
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
                // The team is looked up again by id, because teams_ may have changed while the
                // pool was creating the folder.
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
            // The vault and the state come as a pair from the controller's current data, so they
            // are fetched inside gui(). The vault call that follows works on these local values
            // and can take its time on the pool.
            auto vaultAndState = gui(stop, [&] { return this->vault(selection); });
            auto& vault = vaultAndState.first;
            auto& state = vaultAndState.second;
            const TeamFolderState renamed = vault.renameSharedFolder(name, state, stop);
            gui(stop, [&] { replace(renamed, selection); });
        },
        std::move(done));
}

void TeamController::confirmRestoredCopy(const TeamSelection& selection, Done done)
{
    onPoolVoid(
        [this, selection](std::stop_token stop) {
            // The explicit this-> is needed: the name vault declared on this line already hides
            // the method inside its own initializer.
            auto [vault, state] = gui(stop, [&] { return this->vault(selection); });
            if (state.me.role != TeamRole::owner)
                throw TeamError(TeamError::Kind::notAllowed);
            // With no restored state to end, the call succeeds without signing a new list.
            if (!state.restoredFromCopy)
                return;
            // A list the administrator signs after the restoration is newer than what was put
            // back: the restored state ends for every member who reads it.
            const TeamFolderState signedAgain =
                vault.publishMembers(state, state.head.members, state.head.removed, false, std::nullopt, {}, stop);
            gui(stop, [&] { replace(signedAgain, selection); });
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
            // The result counts the files that could not be removed, and 0 means that all went. If
            // the call throws instead, the folder stays in the local lists, because it is dropped
            // only afterwards.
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
    // The vault is built inside the gui() block but used after it, on the pool, so it lives out
    // here. It stays empty when there is no identity or the relay secret cannot be decoded.
    std::optional<TeamVault> leaving;
    const std::optional<TeamFolderState> state = gui(stop, [&]() -> std::optional<TeamFolderState> {
        const std::optional<TeamFolderState> found = folder(selection);
        if (!found)
            return std::nullopt;
        if (identity_)
            if (const std::optional<QByteArray> secret = bytesFromHex(found->head.relay)) {
                // The vault receives the time in seconds with a fraction: 1500 milliseconds become
                // 1.5.
                Clock* clock = &clock_;
                auto relay = relay_;
                leaving.emplace(rawBox(*secret), *identity_,
                                [this](const QByteArray& s) { return rawBox(s); },
                                [clock] { return double(clock->now().toMSecsSinceEpoch()) / 1000.0; }, platform_);
            }
        // The folder is dropped before the departure is recorded, and the vault for that record is
        // built before the drop. Leaving therefore works without a connection, and the record
        // needs nothing from the lists just changed.
        dropFolder(selection.folder, false);
        return found;
    });
    if (!state || !leaving)
        return;
    try {
        // The entry telling the others of the departure is a best effort: this computer has
        // already left, so a failure is swallowed and leaving counts as done.
        leaving->record(*state, QStringLiteral("leave"), std::nullopt, std::nullopt, state->me.id, state->me.name,
                        std::nullopt, std::nullopt, stop);
    } catch (const Cancelled&) {
        // Only a stop asked of this operation is passed on. A Cancelled that arises while stop was
        // not requested is treated like any other failed record.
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
    // A folder must keep an owner. A sole owner has to name another current member, while with two
    // or more owners the heir is neither checked nor promoted.
    if (state.head.owners().size() == 1) {
        if (!state.head.member(heir) || heir == state.me.id)
            throw TeamError(TeamError::Kind::unknownMember);
        // state is replaced by the promoted one because the record below must be written on the
        // folder as it is after the handover. Showing it at once also keeps the screen right if
        // that record then fails.
        state = vault.makeOwner(heir, state, stop);
        gui(stop, [&] { replace(state, selection); });
    }
    // Unlike in leaveFolderBody, the record comes before the drop and its failure is thrown. The
    // folder then stays in the list, with the heir already an owner, and leaving can be tried
    // again.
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
    // Leaving a team that is not there counts as success. done may be empty, so it is tested
    // before the direct call.
    if (!team(teamID)) {
        if (done)
            done(nullptr);
        return;
    }
    onPoolVoid(
        [this, teamID](std::stop_token stop) {
            // Roles and members are read anew first, because the choice of folders to hand over
            // depends on them.
            pass(true, Tokens{stop, {}});
            const QList<TeamFolderState> folders = gui(stop, [&] { return snapshot(teamID).folders; });
            for (const TeamFolderState& state : folders) {
                // Only folders where this user is the sole owner need an heir, and the first
                // successor is taken. Say A has a successor, in B the user is a plain member among
                // others, and C holds nobody else: A is handed over here, B is left in the second
                // loop, and C goes only with forget().
                if (state.me.role == TeamRole::owner && state.head.owners().size() == 1) {
                    const QList<TeamMember> heirs = TeamVault::successors(state);
                    if (!heirs.isEmpty())
                        leaveAsAdministratorBody(heirs.first().id, TeamSelection{teamID, state.meta.id}, stop);
                }
            }
            // The list is read again because the loop above dropped the folders it handed over;
            // going through the first list would leave them twice.
            const QList<TeamFolderState> again = gui(stop, [&] { return snapshot(teamID).folders; });
            for (const TeamFolderState& state : again)
                if (state.head.members.size() > 1)
                    leaveFolderBody(TeamSelection{teamID, state.meta.id}, stop);
            // The team is forgotten last. An exception in a handover ends the step before this
            // point, and the team stays in the list with the folders not yet left.
            gui(stop, [&] { forget(teamID); });
        },
        std::move(done));
}

void TeamController::forget(const QUuid& teamID)
{
    // config is a copy, so its folder list remains usable after the team is removed from teams_
    // below.
    const std::optional<TeamConfig> config = team(teamID);
    if (!config)
        return;
    for (const QString& folderID : config->folders) {
        // The kept copy is found by the relay secret, so it has to go before the secret is removed
        // from the store and from memory.
        if (const std::optional<QByteArray> secret = relaySecret(folderID); secret && !secret->isEmpty())
            forgetKeptCopy(*secret);
        secrets_->remove(TeamStores::relayAccount(folderID));
        relaySecrets_.remove(folderID);
        backoff_.remove(folderID);
    }
    // Invitations to folders of this team go with it; those of other teams stay.
    invitations_.removeIf([&](const TeamInvitation& i) { return config->folders.contains(i.folder); });
    persistInvitations();
    teams_.removeIf([&](const TeamConfig& team) { return team.id == teamID; });
    snapshots_.remove(teamID);
    persistTeams();
    Q_EMIT changed();
}

void TeamController::forgetRevoked(const TeamSelection& selection)
{
    const std::optional<TeamConfig> config = team(selection.team);
    // All three must hold: the team is known, it lists the folder, and the folder is marked as
    // revoked. A folder still in use is left alone even if this is called for it.
    if (!config || !config->folders.contains(selection.folder) || !isRevoked(selection.folder))
        return;
    const auto local = local_.constFind(selection.folder);
    // The local entry is copied before dropFolder, which may remove it and would leave the
    // iterator dangling.
    const std::optional<TeamFolderLocal> kept = local == local_.constEnd() ? std::nullopt : std::optional(*local);
    dropFolder(selection.folder, false);
    if (kept) {
        // The entry goes back after the drop, so the pinned owner key and the passwords still to
        // be changed outlive the folder in the list.
        local_.insert(selection.folder, *kept);
        persistLocal();
    }
    for (TeamSnapshot& snapshot : snapshots_)
        snapshot.revoked.removeIf([&](const TeamSnapshot::Revoked& r) { return r.id == selection.folder; });
    Q_EMIT changed();
}

void TeamController::renameTeam(const QUuid& teamID, const QString& name)
{
    auto it = std::find_if(teams_.begin(), teams_.end(), [&](const TeamConfig& team) { return team.id == teamID; });
    if (it == teams_.end())
        return;
    // The alias belongs to this computer and no folder is written. A name that cleans to nothing
    // removes the alias.
    std::optional<QString> alias = TeamPublicIdentity::cleanName(name);
    // An alias equal to the shared name is not stored. With the shared name « Ops », typing « Ops
    // » leaves no alias, so no copy remains that would go stale when the folder's own name
    // changes.
    if (alias && *alias == sharedName(*it))
        alias.reset();
    it->alias = alias;
    persistTeams();
    Q_EMIT changed();
}

void TeamController::dismiss(const TeamNotice& notice)
{
    // The id is copied: `notice` may be an element of the list this removes it from.
    const auto id = notice.id;
    notices_.removeIf([&](const TeamNotice& n) { return n.id == id; });
    Q_EMIT changed();
}

// --- Members -----------------------------------------------------------------------------------

TeamDepartureReport TeamController::removeMemberOnce(const QString& memberID, const TeamSelection& selection,
                                                     std::stop_token stop)
{
    auto vaultAndState = gui(stop, [&] { return this->vault(selection); });
    auto& vault = vaultAndState.first;
    auto& state = vaultAndState.second;
    // The vault returns both the folder after the removal and a report holding the passwords that
    // should now be changed.
    auto updatedAndReport = vault.removeMember(memberID, state, stop);
    auto& updated = updatedAndReport.first;
    auto& report = updatedAndReport.second;
    gui(stop, [&] {
        replace(updated, selection);
        TeamFolderLocal entry = local_.value(state.meta.id);
        // Entries the report names again are taken out before it is appended, so each such
        // credential appears with its latest entry. With A and B in the list and B and C in the
        // report, the result is A, then the new B, then C.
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
    // This is the common frame for changes to roles and rights: it opens the folder, runs the
    // change once, and shows the state it returned.
    auto vaultAndState = gui(stop, [&] { return this->vault(selection); });
    auto& vault = vaultAndState.first;
    auto& state = vaultAndState.second;
    try {
        const TeamFolderState updated = change(vault, state);
        gui(stop, [&] { replace(updated, selection); });
    } catch (const TeamError& error) {
        if (error.kind() != TeamError::Kind::conflict)
            throw;
        // After a conflict the folder is read again so that the user sees the current members, but
        // the change is not repeated: it was decided on a list that no longer holds. The conflict
        // is still reported.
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
                // memberChange has already put the new state in place, so this reads the role and
                // rights held after stepping down. Someone who may still invite keeps their
                // pending invitations; otherwise, or if the folder is gone, those for this folder
                // are cancelled.
                const std::optional<TeamFolderState> now = folder(selection);
                if (now && TeamRights::effective(now->me.role, now->me.rights).contains(QStringLiteral("invite")))
                    return;
                // The loop walks a copy, so cancel() can take entries out of invitations_ without
                // disturbing the iteration.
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
            // This follows the rule of memberChange, reading again and reporting the conflict
            // without a second try, but it needs its own form because it returns the departure
            // report.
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
    // find() is used rather than value() and insert(), so a folder without a local entry does not
    // gain an empty one.
    if (auto it = local_.find(selection.folder); it != local_.end())
        it->toChange.removeIf([&](const TeamPasswordToChange& p) { return p.credentialID == credentialID; });
    persistLocal();
    Q_EMIT changed();
}

// --- Shared content ----------------------------------------------------------------------------

TeamFolderState TeamController::writeBody(const TeamSelection& selection, const WriteStep& step, std::stop_token stop)
{
    // Every attempt starts from the controller's current data through this helper. It refuses a
    // folder put back from a copy, and the error says whether this user is an owner, the only role
    // confirmRestoredCopy accepts.
    auto fresh = [&] {
        auto pair = gui(stop, [&] { return this->vault(selection); });
        if (pair.second.restoredFromCopy)
            throw TeamRestoredCopyError(pair.second.me.role == TeamRole::owner);
        return pair;
    };
    auto vaultAndState = fresh();
    auto& vault = vaultAndState.first;
    auto& state = vaultAndState.second;
    // Before writing, the folder is read once to see whether this computer is behind. A different
    // relay secret, or a TeamError on reading, means it must catch up; any other exception goes to
    // the caller.
    bool catchUp = false;
    try {
        const TeamFolderState check = vault.state(state.meta.id, {}, stop);
        catchUp = check.head.relay != state.head.relay;
    } catch (const TeamError&) {
        catchUp = true;
    }
    if (catchUp) {
        pass(true, Tokens{stop, {}});
        // vault and state are references into vaultAndState, so the assignment replaces the pair
        // in place and every later use sees the new values.
        std::tie(vault, state) = fresh();
    }
    // This value marks the keys the attempt began with. Each later comparison against it tells
    // whether the folder has moved since.
    const QString relay = state.head.relay;
    // The recording storage wraps the same box as vault, so the first attempt writes to the usual
    // place while its file names are collected. Only this attempt runs on the recording vault.
    auto written = std::make_shared<WrittenNames>(vault.storage());
    const TeamVault recording = makeVault(written, *gui(stop, [&] { return identity_; }));
    TeamFolderState first;
    bool boxRetired = false;
    try {
        first = step(recording, state, stop);
    } catch (const TeamError& error) {
        // Someone saved the same item meanwhile: this computer shows their version before the user
        // decides again.
        if (error.kind() == TeamError::Kind::editedMeanwhile)
            pass(true, Tokens{stop, {}});
        throw;
    } catch (const std::exception& error) {
        // The relay refuses every change in a box its folder left: this computer missed a move
        // (a removal, say) and reads again, then writes where the folder is now, never here.
        if (!RelayTeamStorage::isRetiredBox(error))
            throw;
        // Only a flag is set here. The second attempt runs after the try block, so its errors go
        // straight to the caller instead of being taken for those of the first.
        boxRetired = true;
    }
    if (boxRetired) {
        pass(true, Tokens{stop, {}});
        std::tie(vault, state) = fresh();
        // The relay refused this box, yet the refresh still points to it. There is no newer place
        // to write to, so the operation ends in a conflict rather than trying the same box again.
        if (state.head.relay == relay)
            throw TeamError(TeamError::Kind::conflict);
        const TeamFolderState moved = step(vault, state, stop);
        gui(stop, [&] { replace(moved, selection); });
        return moved;
    }
    // This is the usual end: the folder kept its keys during the write, so the first result
    // stands.
    if (first.head.relay == relay) {
        gui(stop, [&] { replace(first, selection); });
        return first;
    }
    // The folder moved to new keys while this wrote: what was written under the old keys goes,
    // and the step runs once more on the folder as it is now.
    for (const QString& name : written->written()) {
        try {
            // vault still points to the old box here, which is why the removal must come before
            // fresh() replaces it. A file that cannot be removed does not prevent the second
            // attempt; a requested stop does.
            vault.storage()->remove(name, stop);
        } catch (const Cancelled&) {
            if (stop.stop_requested())
                throw;
        } catch (...) {
        }
    }
    pass(true, Tokens{stop, {}});
    std::tie(vault, state) = fresh();
    // If the first attempt began on relay value X and returned Y, the refreshed state must no
    // longer say X. If it does, the step would write under the old keys again, so a conflict is
    // thrown instead.
    if (state.head.relay == relay)
        throw TeamError(TeamError::Kind::conflict);
    const TeamFolderState second = step(vault, state, stop);
    gui(stop, [&] { replace(second, selection); });
    return second;
}

void TeamController::write(const TeamSelection& selection, WriteStep step, Done done)
{
    // A step may run twice, on different states. It therefore has to hold its data by value and
    // take whatever depends on the folder from the state it is given, not from an earlier attempt.
    onPoolVoid([this, selection, step = std::move(step)](std::stop_token stop) { writeBody(selection, step, stop); },
               std::move(done));
}

void TeamController::saveSession(const Session& session, const TeamSelection& selection,
                                 const std::optional<QString>& path, Done done)
{
    // The members get a neutralized copy. Last use, startup macro and folder belong to the user's
    // own list and are cleared; the place in the shared folder travels separately as path.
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

void TeamController::saveCredential(const Credential& credential, std::optional<SecretText> password,
                                    const TeamSelection& selection, Done done, std::optional<qint64> editedFrom)
{
    const nlohmann::json object = credential.toJson();
    // The step later adds the password as a field of this object, so anything but an object is
    // refused now, before pool work starts.
    if (!object.is_object()) {
        done(std::make_exception_ptr(TeamError::invalidItem(QStringLiteral("identifiant"))));
        return;
    }
    // This is noted before the password is moved away, because the completion below needs to know
    // whether a new one was given.
    const bool given = password.has_value();
    // Shared by the copies of the step (it may run again after a rotation); wiped with the last.
    auto secret = password ? std::make_shared<const SecretText>(std::move(*password)) : nullptr;
    password.reset();
    write(
        selection,
        [object, credential, secret, editedFrom](const TeamVault& vault, const TeamFolderState& state,
                                                 std::stop_token stop) {
            SecretText stored;
            if (secret) {
                stored = secret->copy();
            } else {
                // No password given means that the current one stays. It is looked up in the state
                // of this attempt, so a second run takes the value from the folder as it is then.
                // An unknown credential gets an empty password, and one given as empty replaces
                // the stored one.
                for (const TeamCredentialItem& item : state.credentials)
                    if (item.credential.id == credential.id) {
                        stored = item.password.copy();
                        break;
                    }
            }
            JSONValue data = JSONValue::fromJson(object);
            JSONValue& slot = (*data.object())["password"];
            slot = JSONValue(std::string(stored.utf8()));
            // text refers to the string inside data itself, not to a copy, so the wipe below
            // reaches the clear text that was handed to put().
            std::string& text = *slot.string();
            // The destructor overwrites the clear text whether put() returns or throws. It is
            // declared after data and so destroyed before it, while the string still exists.
            struct Wipe {
                std::string& text;
                ~Wipe() { wipeBytes(text.data(), text.size()); }
            } wipe{text};
            return vault.put(QStringLiteral("credential"), credential.id, data, state, credential.name, std::nullopt,
                             stop, editedFrom);
        },
        [this, credential, given, selection, done = std::move(done)](std::exception_ptr error) {
            // Only a successful save with a new password takes the credential off the list of
            // passwords to change. Editing its name alone leaves the reminder.
            if (!error && given)
                markChanged(TeamItemBody::idText(credential.id), selection);
            if (done)
                done(error);
        });
}

void TeamController::deleteSession(const QUuid& id, const TeamSelection& selection, Done done)
{
    write(
        selection,
        [id](const TeamVault& vault, const TeamFolderState& state, std::stop_token stop) {
            // The name only accompanies the deletion and is looked up in the state of each
            // attempt. If the session is no longer there, the name stays empty and deleteItem
            // decides what happens.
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
    // All the ids move in one step, so if the folder changes keys meanwhile, the whole group is
    // moved again and not just the rest.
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
    // The journal entry must not disturb the action it describes: if the folder cannot be opened,
    // the method returns without a word. The optional lets the pair be built inside the try and
    // used after it.
    std::optional<std::pair<TeamVault, TeamFolderState>> opened;
    try {
        opened.emplace(vault(selection));
    } catch (...) {
        return;
    }
    // Nothing is written to a folder put back from a copy. Ordinary writes raise an error in this
    // case; here the entry is simply skipped.
    if (opened->second.restoredFromCopy)
        return;
    const std::optional<QString> itemText = item ? std::optional(TeamItemBody::idText(*item)) : std::nullopt;
    // The vault and state are copied into the step, so it does not depend on what the controller
    // holds by the time it runs.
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

std::optional<qint64> TeamController::credentialVersion(const QUuid& id, const TeamSelection& selection) const
{
    // This and the two methods below answer from the folder state already held, without pool work.
    // nullopt covers both an unknown folder and an unknown credential.
    const std::optional<TeamFolderState> state = folder(selection);
    if (!state)
        return std::nullopt;
    for (const TeamCredentialItem& item : state->credentials)
        if (item.credential.id == id)
            return item.modified;
    return std::nullopt;
}

std::optional<std::pair<Credential, std::optional<SecretText>>> TeamController::login(
    const TeamSessionItem& item, const TeamSelection& selection) const
{
    const std::optional<TeamFolderState> state = folder(selection);
    if (!state || !item.session.credentialID)
        return std::nullopt;
    for (const TeamCredentialItem& credential : state->credentials)
        if (credential.credential.id == *item.session.credentialID) {
            // Two absences are kept apart: a credential without a password comes back paired with
            // nullopt, while a missing credential makes the whole result nullopt.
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
    // A link to a credential the folder no longer has is removed from the copy to open. One that
    // exists with an empty password keeps its link, because login() still returns a value for it.
    if (session.credentialID && !login(item, selection))
        session.credentialID.reset();
    return session;
}

} // namespace kol

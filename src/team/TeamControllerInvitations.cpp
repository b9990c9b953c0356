// Invitations and joining: codes made for a folder and their answers, the short poll while one is
// open, join requests sent with a code and the folders they bring.
#include "team/TeamController.h"

#include "crypto/SyncCrypto.h"
#include "platform/Cancelled.h"
#include "team/TeamControllerSteps.h"
#include "team/TeamError.h"
#include "team/TeamInviteCode.h"

#include <algorithm>

namespace kol {

using teamcontroller::olderThan;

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
    // The id is copied: `invitation` may be an element of the list this removes it from.
    const auto id = invitation.id;
    invitations_.removeIf([&](const TeamInvitation& i) { return i.id == id; });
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
    bool joined = false;
    {
        std::lock_guard poll(pollLock_);
        joined = refreshJoins(stop);
    }
    // A folder joined again after a removal keeps its place: the count alone would not show it.
    if (joined || count() != before) {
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
        if (listed.created.msecsTo(now) > invitationKeptS * 1000) {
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
            // Writes the answer and takes the request away; a request whose removal fails is still
            // noted as answered, so it is not answered twice.
            const auto answer = [&](const TeamJoinAnswerBody& body) {
                const TeamInvitationFiles::File file =
                    TeamInvitationFiles::answer(body, request->hash, request->person, identity);
                box->write(file.data, file.name, stop);
                answered_.insert(request->hash);
                try {
                    box->remove(request->name, stop);
                } catch (...) {
                }
            };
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
                    answer(body);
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
                answer(TeamJoinAnswerBody::refusal());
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
                                                 identity.name, clock_.now(), false, std::nullopt});
            persistJoins();
            Q_EMIT changed();
            if (!timersStarted_)
                start();
            refresh(true);
            if (done)
                done(nullptr);
        });
}

void TeamController::dismiss(const TeamPendingJoin& given, Done done)
{
    // A copy: `given` may be an element of the list this removes it from.
    const TeamPendingJoin join = given;
    pendingJoins_.removeIf([&](const TeamPendingJoin& j) { return j.id == join.id; });
    persistJoins();
    notices_.removeIf([&](const TeamNotice& n) { return n.join == join.id; });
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
    // The owner key pinned when the folder was joined stays after "Ne plus suivre": it alone does not
    // make the folder followed, or a computer that left could never join again with a new code.
    // A folder this member was removed from is not followed either: its row only says so, and a new
    // invitation is the way back (the pinned owner key is still compared).
    if (isRevoked(folderID))
        return false;
    for (const TeamConfig& team : teams_)
        if (team.folders.contains(folderID))
            return true;
    return relaySecret(folderID).has_value();
}

bool TeamController::isRevoked(const QString& folderID) const
{
    for (const TeamSnapshot& snapshot : snapshots_)
        for (const TeamSnapshot::Revoked& revoked : snapshot.revoked)
            if (revoked.id == folderID)
                return true;
    return false;
}

bool TeamController::unreadSinceLaunch(const QString& folderID) const
{
    for (const TeamConfig& team : teams_)
        if (team.folders.contains(folderID)) {
            const auto snapshot = snapshots_.constFind(team.id);
            return snapshot == snapshots_.constEnd() || !snapshot->refreshed;
        }
    return false;
}

bool TeamController::pinnedToOther(const QString& folderID, const QString& ownerKey) const
{
    const auto it = local_.constFind(folderID);
    return it != local_.constEnd() && it->ownerSigningKey && *it->ownerSigningKey != ownerKey;
}

TeamController::JoinEnd TeamController::finishJoin(const TeamPendingJoin& join, const TeamJoinAnswerBody& answer,
                                                   bool rescue)
{
    const std::optional<QByteArray> folderBytes = answer.folder ? bytesFromHex(*answer.folder) : std::nullopt;
    const std::optional<QByteArray> relay = answer.relay ? bytesFromHex(*answer.relay) : std::nullopt;
    const std::optional<QByteArray> owner = answer.owner ? bytesFromHex(*answer.owner) : std::nullopt;
    const std::optional<QString> teamName = answer.team ? TeamPublicIdentity::cleanName(*answer.team) : std::nullopt;
    if (!folderBytes || folderBytes->size() != 16 || !relay || relay->size() != 32 || !owner || owner->size() != 32 ||
        !teamName)
        return JoinEnd::unfit;
    const QString folderID = hexString(*folderBytes);
    // A poll at launch runs before the folders are read: whether this one is revoked is not known yet.
    if (unreadSinceLaunch(folderID) && !pinnedToOther(folderID, hexString(*owner)))
        return JoinEnd::later;
    const bool revoked = isRevoked(folderID);
    // A member stranded on a fork (a box a removed member made) comes back through an invitation
    // to the box the folder truly is in now; any other acceptance of a followed folder changes nothing.
    if (isFollowed(folderID) && !rescue)
        return JoinEnd::followed;
    // A folder known here under another owner: an answer forged by whoever holds the code.
    if (pinnedToOther(folderID, hexString(*owner)))
        return JoinEnd::otherOwner;
    if (!store(*relay, folderID)) {
        // Without its secret in the vault the folder would be lost at the next launch.
        relaySecrets_.remove(folderID);
        throw TeamError(TeamError::Kind::keychain);
    }
    pin(hexString(*owner), folderID);
    // A folder this member was removed from stays in its team: the acceptance replaces its row.
    const bool listed = std::any_of(teams_.begin(), teams_.end(),
                                    [&](const TeamConfig& team) { return team.folders.contains(folderID); });
    if (!listed) {
        auto found = std::find_if(teams_.begin(), teams_.end(), [&](const TeamConfig& team) {
            return team.name.compare(*teamName, Qt::CaseInsensitive) == 0;
        });
        if (found != teams_.end())
            found->folders.append(folderID);
        else
            teams_.append(TeamConfig{QUuid::createUuid(), *teamName, {folderID}, std::nullopt});
    }
    if (revoked) {
        for (TeamSnapshot& snapshot : snapshots_)
            snapshot.revoked.removeIf([&](const TeamSnapshot::Revoked& r) { return r.id == folderID; });
        backoff_.remove(folderID);
    }
    persistTeams();
    // An earlier request turned down ("Ce code a déjà servi…") no longer holds once a later code let
    // this computer in: its row goes with the request that succeeded. One set aside here for a
    // reason of this computer's own stays, with its notice.
    pendingJoins_.removeIf([&](const TeamPendingJoin& j) {
        return j.id == join.id || (j.refused && !j.setAside && j.created <= join.created);
    });
    persistJoins();
    // "Already followed" said of this folder no longer holds.
    notices_.removeIf([&](const TeamNotice& n) { return n.followedFolder == folderID; });
    Q_EMIT changed();
    return JoinEnd::joined;
}

bool TeamController::refreshJoins(std::stop_token stop)
{
    bool joined = false;
    const std::optional<TeamIdentity> identity = gui(stop, [&] { return identity_; });
    if (!identity)
        return joined;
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
        // A refusal by the inviter (`why` absent), or an acceptance set aside here: then the user is
        // told why, in the notices and on the request itself.
        auto markRefused = [&](std::optional<JoinEnd> why, const QString& folderID) {
            gui(stop, [&] {
                std::optional<QString> text;
                if (why == JoinEnd::followed)
                    text = tr("Cette invitation vise un dossier que vous suivez déjà sur cet ordinateur : elle a "
                              "été ignorée et rien n'a été modifié.");
                else if (why == JoinEnd::otherOwner)
                    text = tr("Cette invitation vise un dossier que cet ordinateur a connu avec un autre "
                              "propriétaire : elle a été ignorée et rien n'a été modifié.");
                else if (why == JoinEnd::unfit)
                    text = tr("La réponse à cette invitation est incomplète : elle a été ignorée et rien n'a été "
                              "modifié. Demandez un nouveau code à l'administrateur.");
                for (TeamPendingJoin& j : pendingJoins_)
                    if (j.id == join.id) {
                        j.refused = true;
                        j.setAside = text;
                    }
                persistJoins();
                if (text)
                    addNotice(*text, join.id, why == JoinEnd::followed ? folderID : QString());
                Q_EMIT changed();
            });
        };
        TeamJoinAnswerBody answer;
        try {
            answer = TeamInvitationFiles::openAnswer(data, *hash, *identity);
        } catch (const TeamInvitationError& error) {
            if (error.kind() == TeamInvitationError::Kind::refused)
                markRefused(std::nullopt, QString());
            continue;
        } catch (...) {
            continue;
        }
        JoinEnd finished = JoinEnd::unfit;
        try {
            const bool rescue = answerRescues(answer, *identity, stop);
            finished = gui(stop, [&] { return finishJoin(join, answer, rescue); });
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
        if (finished == JoinEnd::later)
            continue;
        if (finished == JoinEnd::joined)
            joined = true;
        else
            markRefused(finished, answer.folder.value_or(QString()));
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
    return joined;
}

} // namespace kol

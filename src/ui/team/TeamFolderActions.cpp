/*
 * Carries out what the user asks of one shared folder: leaving, renaming, deleting, adding
 * subfolders, moving and sharing sessions. Most actions follow the same path: read the folder's
 * current state, put a question through asks_, then start a controller call with run(), which
 * alerts on failure. The work that follows a call may happen after this object is gone, so the
 * callbacks hold copies or a pointer to the application state rather than `this`. That state must
 * therefore outlive the calls.
 */
#include "ui/team/TeamFolderActions.h"

#include "app/AppState.h"
#include "model/SessionStore.h"
#include "team/TeamController.h"
#include "team/TeamError.h"
#include "team/TeamFolderActionRules.h"
#include "team/TeamPath.h"
#include "team/TeamVault.h"
#include "ui/sessions/SidebarTarget.h"
#include "ui/team/TeamShare.h"

#include <QPointer>

namespace kol {

namespace {

// "Clients/Paris" gives "Paris"; a path without a slash comes back whole.
QString lastComponent(const QString& path) { return path.section(QLatin1Char('/'), -1); }

// Shows what a finished call threw; the alert outlives the actions that started the call.
std::function<void(std::exception_ptr)> alerting(const TeamAsks& asks, std::function<void()> onSuccess)
{
    // The alert function is copied out of `asks`, so the callback does not depend on the object
    // that created it. A null `error` means success, and both functions may be empty.
    return [alert = asks.alert, onSuccess = std::move(onSuccess)](std::exception_ptr error) {
        if (!error) {
            if (onSuccess)
                onSuccess();
            return;
        }
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            if (alert)
                alert(e);
        } catch (...) {
            // Something thrown that is not a std::exception has no text to show, so it is reported
            // as the team being unavailable.
            if (alert)
                alert(TeamError(TeamError::Kind::unavailable));
        }
    };
}

} // namespace

TeamFolderActions::TeamFolderActions(AppState& state, TeamSelection selection, TeamAsks asks,
                                     std::function<void(const QString&)> expand)
    : state_(state), selection_(std::move(selection)), asks_(std::move(asks)), expand_(std::move(expand))
{
}

TeamController& TeamFolderActions::team() const { return state_.team(); }

void TeamFolderActions::run(const std::function<void(std::function<void(std::exception_ptr)>)>& call,
                            std::function<void()> onSuccess)
{
    // `call` runs at once, inside run(), which is why the callers may capture their locals by
    // reference in it. What they pass as onSuccess may run later and has to own its data.
    call(alerting(asks_, std::move(onSuccess)));
}

void TeamFolderActions::clearSelectionIfShown()
{
    // The user may be looking at another folder by now; that selection is left alone.
    if (state_.teamSelection() == selection_)
        state_.setTeamSelection(std::nullopt);
}

void TeamFolderActions::leave()
{
    const std::optional<TeamFolderState> folder = team().folder(selection_);
    if (!folder)
        return;
    // The folder's state decides the route: two of them ask their own question and end there, and
    // only `confirm` goes on to the plain question below.
    switch (TeamFolderActionRules::leaveRoute(*folder)) {
    case TeamFolderActionRules::LeaveRoute::chooseHeir: leaveAsAdministrator(); return;
    case TeamFolderActionRules::LeaveRoute::deleteShared: deleteShared(); return;
    case TeamFolderActionRules::LeaveRoute::confirm: break;
    }
    if (!asks_.confirm(QStringLiteral("Quitter le dossier « ") + folder->meta.name + QStringLiteral(" » ?"),
                       QStringLiteral("Vous ne le verrez plus sur cet ordinateur. Les autres membres le gardent."),
                       QStringLiteral("Quitter")))
        return;
    clearSelectionIfShown();
    // leaveFolder() takes no completion callback, so this route does not go through run() and
    // raises no alert of its own.
    team().leaveFolder(selection_);
}

void TeamFolderActions::leaveAsAdministrator()
{
    const std::optional<TeamFolderState> folder = team().folder(selection_);
    if (!folder)
        return;
    QList<std::pair<QString, QString>> members;
    for (const TeamMember& member : TeamVault::successors(*folder))
        members.append({member.id, member.name});
    // Without a possible successor there is nobody to offer, and members.first() below needs at
    // least one entry.
    if (members.isEmpty())
        return;
    const std::optional<QString> heir = asks_.heir(
        QStringLiteral("Vous êtes l'administrateur de « ") + folder->meta.name + QStringLiteral(" »"),
        [](const QString& name) {
            return QStringLiteral("En partant, ") + name + QStringLiteral(" deviendra administrateur.");
        },
        members, members.first().first, QStringLiteral("Quitter le dossier"));
    if (!heir)
        return;
    clearSelectionIfShown();
    // The selection has already been cleared at this point, so a failure shows the alert but does
    // not bring the folder back into view.
    run([&](auto done) { team().leaveAsAdministrator(*heir, selection_, done); });
}

void TeamFolderActions::newSubfolder(const QString& inPath)
{
    const std::optional<QString> name =
        asks_.text(QStringLiteral("Nouveau sous-dossier"), QStringLiteral("Nom du dossier :"), QString());
    if (!name)
        return;
    // The name is cleaned before it is joined to the path, and one that cannot be used is reported
    // here without calling the controller.
    const std::optional<QString> clean = TeamPath::cleanName(*name);
    if (!clean) {
        asks_.alert(TeamError(TeamError::Kind::invalidName));
        return;
    }
    const QString opening = TeamFolderActionRules::openingID(selection_.folder, inPath);
    // The new folder's parent is expanded only once the creation has succeeded. `expand` and
    // `opening` are copied because that may be after this object is gone.
    run([&](auto done) { team().createSubfolder(TeamPath::join(inPath, *clean), selection_, done); },
        [expand = expand_, opening] {
            if (expand)
                expand(opening);
        });
}

void TeamFolderActions::renameShared()
{
    const std::optional<TeamFolderState> folder = team().folder(selection_);
    if (!folder)
        return;
    const std::optional<QString> name =
        asks_.text(QStringLiteral("Renommer le dossier"), QStringLiteral("Nouveau nom :"), folder->meta.name);
    if (!name)
        return;
    run([&](auto done) { team().renameSharedFolder(*name, selection_, done); });
}

void TeamFolderActions::deleteShared()
{
    const std::optional<TeamFolderState> folder = team().folder(selection_);
    if (!folder)
        return;
    if (!asks_.confirm(QStringLiteral("Supprimer le dossier partagé « ") + folder->meta.name + QStringLiteral(" » ?"),
                       QStringLiteral("Il sera supprimé pour tous ses membres, et ses fichiers seront effacés du "
                                      "serveur. Cette action est définitive."),
                       QStringLiteral("Supprimer")))
        return;
    AppState* state = &state_;
    // Unlike leaving, deletion clears the selection only on success, so a folder that could not be
    // deleted stays on screen. The comparison is made at that moment, in case the user has moved
    // to another folder meanwhile.
    run([&](auto done) { team().deleteSharedFolder(selection_, done); },
        [state, selection = selection_] {
            if (state->teamSelection() == selection)
                state->setTeamSelection(std::nullopt);
        });
}

void TeamFolderActions::rename(const QString& path)
{
    // Only the last part of the path is offered for editing, while the call below gets the full
    // path to find the folder.
    const std::optional<QString> name =
        asks_.text(QStringLiteral("Renommer le dossier"), QStringLiteral("Nouveau nom :"), lastComponent(path));
    if (!name)
        return;
    run([&](auto done) { team().renameSubfolder(path, *name, selection_, done); });
}

void TeamFolderActions::remove(const QString& path)
{
    const std::optional<TeamFolderState> folder = team().folder(selection_);
    if (!folder)
        return;
    const TeamFolderState::Count count = folder->contentCount(path);
    // An empty folder goes without a question; a single subfolder with no session in it (0 items,
    // 1 folder) is enough to ask.
    if (count.items + count.folders > 0
        && !asks_.confirm(QStringLiteral("Supprimer le dossier « ") + lastComponent(path) + QStringLiteral(" » ?"),
                          QStringLiteral("Ce qu'il contient n'est pas supprimé : cela remonte dans le dossier parent."),
                          QStringLiteral("Supprimer le dossier")))
        return;
    run([&](auto done) { team().deleteSubfolder(path, selection_, done); });
}

void TeamFolderActions::move(const QList<QUuid>& ids, const QString& toPath)
{
    run([&](auto done) { team().move(ids, toPath, selection_, done); });
}

void TeamFolderActions::removeSession(const QUuid& id)
{
    const std::optional<TeamFolderState> folder = team().folder(selection_);
    if (!folder)
        return;
    // The name serves only the question; the removal itself goes by id.
    QString name;
    for (const TeamSessionItem& item : folder->sessions)
        if (item.session.id == id)
            name = item.session.displayName();
    if (!asks_.confirm(QStringLiteral("Retirer « ") + name + QStringLiteral(" » du dossier partagé ?"),
                       QStringLiteral("Tous les membres ne la verront plus."), QStringLiteral("Retirer")))
        return;
    // A removal that did not happen must not look as if it had: the user is told.
    run([&](auto done) { team().deleteSession(id, selection_, done); });
}

bool TeamFolderActions::drop(const QStringList& texts, const QString& onPath)
{
    const std::optional<TeamFolderState> folder = team().folder(selection_);
    if (!folder)
        return false;
    // Sorts what was dropped into ids to move and sessions to share, before anything is changed.
    const TeamFolderActionRules::Dropped dropped = TeamFolderActionRules::sortDrop(
        SidebarSelection::droppedIDs(texts), selection_.folder, state_.store().sessions());
    switch (TeamFolderActionRules::verdict(dropped, folder->me)) {
    case TeamFolderActionRules::DropVerdict::refused: return false;
    case TeamFolderActionRules::DropVerdict::readOnly: asks_.alert(TeamError(TeamError::Kind::readOnly)); return false;
    case TeamFolderActionRules::DropVerdict::accepted: break;
    }
    // One drop can fill both lists. The move starts at once, while the question about sharing
    // waits for the event loop, so true means that the drop was taken and not that either has
    // finished.
    if (!dropped.move.isEmpty())
        move(dropped.move, onPath);
    if (!dropped.share.isEmpty())
        share(dropped.share, onPath);
    return true;
}

void TeamFolderActions::share(QList<Session> sessions, const QString& path)
{
    const std::optional<TeamFolderState> folder = team().folder(selection_);
    const QString folderName = folder ? folder->meta.name : QString();
    // The question comes after the drop has been taken, as the drop itself must answer at once.
    QPointer<TeamController> controller = &team();
    AppState* state = &state_;
    // Queued on the controller, so Qt discards the call if the controller is destroyed first. The
    // lambda works on copies made now: the sessions are those of the moment of the drop, even if
    // the store changes before the user answers.
    QMetaObject::invokeMethod(
        controller.data(),
        [controller, state, sessions, path, folderName, asks = asks_, expand = expand_, selection = selection_] {
            if (!controller)
                return;
            if (!asks.confirm(TeamFolderActionRules::shareQuestion(static_cast<int>(sessions.size()), path, folderName),
                              QStringLiteral("Une copie chiffrée sera visible par les membres du dossier, sans les "
                                             "options qui agissent sans votre accord (commande à la connexion, "
                                             "transfert de l'agent SSH, X11…)."),
                              QStringLiteral("Partager")))
                return;
            const QString opening = TeamFolderActionRules::openingID(selection.folder, path);
            // One after the other, in the dropped order; the first refusal or failure stops the rest.
            auto next = std::make_shared<std::function<void(int)>>();
            *next = [controller, state, sessions, path, asks, expand, selection, opening, next](int index) {
                // The controller can disappear between two shares, as each one may finish much
                // later than it started; it is tested again before every use.
                if (!controller)
                    return;
                // Reached only when all shares succeeded: with 3 sessions the calls go 0, 1, 2,
                // and index 3 expands the folder and stops. The function keeps itself alive
                // through `next`, so emptying it ends that cycle. It also destroys the captures,
                // so nothing captured may be used afterwards.
                if (index >= sessions.size()) {
                    if (expand)
                        expand(opening);
                    *next = nullptr;
                    return;
                }
                TeamShare::share(*controller, sessions[index], selection, path, state->credentials(), asks,
                                 [asks, next, index](bool shared, std::exception_ptr error) {
                                     if (error) {
                                         // The same alert path as run(), with no success action.
                                         // Sessions shared before this one stay shared, and the
                                         // folder is not expanded.
                                         alerting(asks, {})(error);
                                         *next = nullptr;
                                         return;
                                     }
                                     // Not shared and no error: the chain stops without an alert,
                                     // as there is no failure to report.
                                     if (!shared) {
                                         *next = nullptr;
                                         return;
                                     }
                                     if (*next)
                                         (*next)(index + 1);
                                 });
            };
            (*next)(0);
        },
        Qt::QueuedConnection);
}

} // namespace kol

/*
 * Opens a shared session in three steps whose order matters: check the right, gather the shared
 * login, then open and journal.
 */
#include "ui/team/TeamConnect.h"

#include "app/AppState.h"
#include "team/TeamController.h"
#include "team/TeamRights.h"

namespace kol::TeamConnect {

bool connect(TeamController& team, const TeamSessionItem& item, const TeamSelection& selection, AppState& state)
{
    const std::optional<TeamFolderState> folder = team.folder(selection);
    if (!folder || !TeamRights::effective(folder->me.role, folder->me.rights).contains(QStringLiteral("connect")))
        return false;
    // Stays empty when the folder shares no login for this item. A login without a password is
    // still passed on, with its user name and domain and the password left unset.
    std::optional<TeamLogin> login;
    if (auto shared = team.login(item, selection)) {
        TeamLogin value;
        value.credential.username = shared->first.username;
        value.credential.domain = shared->first.domain;
        if (shared->second)
            value.password = shared->second->toString();
        login = std::move(value);
    }
    const Session session = team.sessionToOpen(item, selection);
    if (!state.open(session, false, login))
        return false;
    team.record(QStringLiteral("connect"), item.session.id, item.session.displayName(), selection);
    return true;
}

} // namespace kol::TeamConnect

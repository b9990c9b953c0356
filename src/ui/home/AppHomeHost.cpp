/*
 * Passes the home page's reads and button actions straight to the application state, keeping no
 * copy of sessions or favourites.
 */
#include "ui/home/AppHomeHost.h"

#include "app/AppState.h"
#include "app/ImportFlows.h"
#include "model/AppSettings.h"
#include "model/SessionStore.h"

namespace kol {

AppHomeHost::AppHomeHost(AppState& state, LastMeasureStore* measures, QObject* parent)
    : HomeHost(parent), state_(state), measures_(measures)
{
    // Both stores feed the one inherited signal, so a listener cannot tell a session change from a
    // settings change and has to read everything again.
    connect(&state_.store(), &SessionStore::changed, this, &HomeHost::changed);
    connect(&state_.settings(), &AppSettings::changed, this, &HomeHost::changed);
}

QList<Session> AppHomeHost::sessions() const { return state_.store().sessions(); }

bool AppHomeHost::sessionsComplete() const { return state_.store().complete(); }

// The callback may be unset, and the set is then empty.
QSet<QUuid> AppHomeHost::teamSessionIDs() const { return teamSessions ? teamSessions() : QSet<QUuid>(); }

QStringList AppHomeHost::favoriteSessionIDs() const { return state_.settings().favoriteSessionIDs(); }

void AppHomeHost::setFavoriteSessionIDs(const QStringList& ids) { state_.settings().setFavoriteSessionIDs(ids); }

void AppHomeHost::openLocalTerminal() { state_.openLocalTerminal(); }

void AppHomeHost::newSession() { state_.newSession(SessionType::ssh, QString()); }

void AppHomeHost::importMobaXterm()
{
    // Without import flows the click does nothing; the two imports below follow the same rule.
    if (ImportFlows* flows = state_.importFlows())
        flows->importMobaXterm();
}

void AppHomeHost::importTermius()
{
    if (ImportFlows* flows = state_.importFlows())
        flows->importTermius();
}

void AppHomeHost::importRDPFiles()
{
    if (ImportFlows* flows = state_.importFlows())
        flows->importRDPFiles();
}

void AppHomeHost::open(const Session& session) { state_.open(session, true); }

void AppHomeHost::edit(const Session& session)
{
    // The request carries a copy of the session, and isNew set to false marks it as an existing
    // one.
    EditorRequest request;
    request.session = session;
    request.isNew = false;
    state_.setEditor(request);
}

} // namespace kol

/*
 * Adapts the application state to two views, the sessions sidebar and the key manager, mostly by
 * passing calls straight through. Sidebar actions take one of three routes: to AppState, to its
 * ImportFlows for import and export, or to the team sections for the team hooks. The last two
 * targets can be absent, so they are tested at the moment of each call and the action then does
 * nothing. Changes come back through a single connection, which passes the state's selection
 * change on as the sidebar's own signal.
 */
#include "ui/main/AppHosts.h"

#include "app/AppState.h"
#include "app/ImportFlows.h"
#include "credentials/KeyListing.h"
#include "launch/SecurityKeyModule.h"
#include "model/AppSettings.h"
#include "model/SessionColor.h"
#include "model/SessionStore.h"
#include "monitoring/LastMeasureStore.h"
#include "tunnels/TunnelManager.h"
#include "ui/tabs/DetachedTabWindow.h"
#include "ui/team/TeamSidebarSections.h"

namespace kol {

// --- Sessions sidebar --------------------------------------------------------------------------------

AppSessionsHost::AppSessionsHost(AppState& state, std::function<void(QDialog*)> present, QObject* parent)
    : SessionsHost(parent), state_(state), present_(std::move(present))
{
    // Signal joined to signal: listeners of this host learn of a new selection without knowing
    // AppState, then read it with teamSelection().
    connect(&state_, &AppState::selectionChanged, this, &SessionsHost::teamSelectionChanged);
}

void AppSessionsHost::teamSelect(const QString& tag)
{
    // team_ is a QPointer, so it is null both before setTeam() and after the sections are
    // destroyed; the hooks below rely on the same test.
    if (team_)
        team_->select(tag);
}

void AppSessionsHost::teamActivate(const QString& tag)
{
    if (team_)
        team_->activate(tag);
}

void AppSessionsHost::fillTeamMenu(const QString& tag, QMenu& menu)
{
    if (team_)
        team_->fillMenu(tag, menu);
}

bool AppSessionsHost::teamExpanded(const QString& tag) const { return team_ && team_->isExpanded(tag); }

void AppSessionsHost::setTeamExpanded(const QString& tag, bool open)
{
    if (team_)
        team_->setExpanded(tag, open);
}

bool AppSessionsHost::teamDrop(const QStringList& texts, const QString& tag)
{
    return team_ && team_->drop(texts, tag);
}

std::optional<QString> AppSessionsHost::teamSelection() const
{
    // Without a team selection the answer is nullopt, not an empty string, so callers can tell the
    // two apart.
    if (const auto& selection = state_.teamSelection())
        return selection->folder;
    return std::nullopt;
}

void AppSessionsHost::open(const Session& session)
{
    state_.open(session, true);
}

void AppSessionsHost::edit(const Session& session)
{
    // A fresh id per request makes two edits of the same session two distinct requests.
    state_.setEditor(EditorRequest{QUuid::createUuid(), session, false});
}

void AppSessionsHost::newSession(SessionType type, const QString& folder)
{
    state_.newSession(type, folder);
}

void AppSessionsHost::exportSessions(const QList<Session>& sessions, const QString& suggestedName)
{
    if (ImportFlows* flows = state_.importFlows())
        flows->exportSessions(sessions, suggestedName);
}

QList<Session> AppSessionsHost::sessionsInFolder(const QString& path) const
{
    return state_.sessions(path);
}

void AppSessionsHost::importMobaXterm()
{
    if (ImportFlows* flows = state_.importFlows())
        flows->importMobaXterm();
}

void AppSessionsHost::importTermius()
{
    if (ImportFlows* flows = state_.importFlows())
        flows->importTermius();
}

void AppSessionsHost::importRDPFiles()
{
    if (ImportFlows* flows = state_.importFlows())
        flows->importRDPFiles();
}

void AppSessionsHost::importArchive()
{
    if (ImportFlows* flows = state_.importFlows())
        flows->importArchive();
}

void AppSessionsHost::present(QDialog* dialog)
{
    // Without a presenter the dialog opens by itself. open() returns at once, so in that case the
    // caller gets control back before the user has answered.
    if (present_)
        present_(dialog);
    else
        dialog->open();
}

// --- Key manager -------------------------------------------------------------------------------------

void AppKeyManagerHost::runInTerminal(const QString& title, const QString& command)
{
    state_.runInTerminal(title, command, true); // a key tool: its successful run is not offered again
}

std::optional<QString> AppKeyManagerHost::agentSocketPath() const
{
    return state_.settings().agentSocketPath();
}

QList<Session> AppKeyManagerHost::sessions() const
{
    return state_.store().sessions();
}

QString AppKeyManagerHost::loginUser(const Session& session) const
{
    return KeyListing::loginUser(session, &state_.credentials());
}

std::optional<QString> AppKeyManagerHost::securityKeyModule() const
{
    return SecurityKeyModule::path();
}

} // namespace kol

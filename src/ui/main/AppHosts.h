#pragma once
// The application state as the hosted views see it: the tab strip, the mosaic and the detached
// windows (TabHost), the sessions sidebar (SessionsHost), the home page (HomeHost) and the ribbon
// (RibbonHost). Each adapter forwards the user's actions to the state and its changes to the view.

#include "ui/credentials/KeyManagerHost.h"
#include "ui/home/HomeHost.h"
#include "ui/ribbon/RibbonHost.h"
#include "ui/sessions/SessionsHost.h"
#include "ui/tabs/TabHost.h"
#include "ui/team/TeamSidebarSections.h"

#include <QPointer>
#include <functional>

namespace kol {

class AppState;
class DetachedTabWindows;

class OpenTab;


class AppSessionsHost : public SessionsHost {
    Q_OBJECT
public:
    // `present` shows a dialog through the window's presenter.
    AppSessionsHost(AppState& state, std::function<void(QDialog*)> present, QObject* parent = nullptr);

    void open(const Session& session) override;
    void edit(const Session& session) override;
    void newSession(SessionType type, const QString& folder) override;
    void exportSessions(const QList<Session>& sessions, const QString& suggestedName) override;
    QList<Session> sessionsInFolder(const QString& path) const override;
    void importMobaXterm() override;
    void importTermius() override;
    void importRDPFiles() override;
    void importArchive() override;
    void present(QDialog* dialog) override;

    // The team part of the list, which the team hooks below go to.
    void setTeam(TeamSidebarSections* sections) { team_ = sections; }
    TeamSidebarSections* team() const { return team_; }
    void teamSelect(const QString& tag) override;
    void teamActivate(const QString& tag) override;
    void fillTeamMenu(const QString& tag, QMenu& menu) override;
    bool teamExpanded(const QString& tag) const override;
    void setTeamExpanded(const QString& tag, bool open) override;
    bool teamDrop(const QStringList& texts, const QString& tag) override;
    std::optional<QString> teamSelection() const override;

private:
    AppState& state_;
    std::function<void(QDialog*)> present_;
    QPointer<TeamSidebarSections> team_;
};



// The key manager's view of the state: terminal tabs for the key scripts, the agent of the
// settings, the sessions and who each logs in as.
class AppKeyManagerHost final : public KeyManagerHost {
public:
    explicit AppKeyManagerHost(AppState& state) : state_(state) {}

    void runInTerminal(const QString& title, const QString& command) override;
    std::optional<QString> agentSocketPath() const override;
    QList<Session> sessions() const override;
    QString loginUser(const Session& session) const override;
    std::optional<QString> securityKeyModule() const override;

private:
    AppState& state_;
};

} // namespace kol

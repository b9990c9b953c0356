#pragma once
// The team part of the sessions sidebar, in the panel's own list below "Mes sessions": while there
// is no team, an "Équipe" section to create or join one; the controller's notices; one section per
// team (header with its name, relay warning, "+" and menu; its shared folders with their trees,
// revoked folders, or a line while it has none); the join requests still waiting. The rows are
// listed again from the controller on every change and the panel updates its own by tag, so only
// what changed is touched and selection and open rows stay. The sidebar's team hooks (selection, activation, menus, open rows, drops) land here.

#include "team/TeamControllerRecords.h"
#include "team/TeamFolderState.h"
#include "ui/sessions/SessionsTreeModel.h"
#include "ui/team/TeamAsks.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <vector>

class QMenu;
class QWidget;

namespace kol {

class AppState;
class SessionsPanel;
class TeamController;
class TeamFolderActions;

class TeamSidebarSections : public QObject {
    Q_OBJECT
public:
    TeamSidebarSections(AppState& state, SessionsPanel& panel, TeamAsks asks, QObject* parent = nullptr);
    ~TeamSidebarSections() override;

    // --- The sidebar's team hooks ----------------------------------------------------------------
    void select(const QString& tag);
    void activate(const QString& tag);
    void fillMenu(const QString& tag, QMenu& menu);
    bool isExpanded(const QString& tag) const;
    void setExpanded(const QString& tag, bool open);
    bool drop(const QStringList& texts, const QString& tag);

    // The rows of the team part as of now (the panel shows them).
    std::vector<SessionsTreeModel::TeamRow> rows() const;
    // Hands the rows of the controller's present state to the panel.
    void refresh();
    // One shared folder's row with its whole tree.
    static SessionsTreeModel::TeamRow folderRow(const TeamFolderState& folder);
    // The folder actions of one shared folder, opening rows in this sidebar.
    TeamFolderActions actions(const TeamSelection& selection);

    // The team menu of a team's header (the "…" button and the header's context menu).
    void fillTeamMenu(QMenu& menu, const QUuid& team);

private:
    TeamController& team() const;
    void placeWidgets();
    void closeVanishedFolder();
    std::optional<TeamSelection> selectionFor(const QString& folder) const;
    QString expandedRaw() const;
    void markOpen(const QString& openingID);
    QWidget* headerWidget(const TeamConfig& config, const TeamSnapshot& snapshot);
    QWidget* noticeWidget(const TeamNotice& notice);
    QWidget* joinWidget(const TeamPendingJoin& join);
    QWidget* actionWidget(const QString& title, const QString& symbol, std::function<void()> action);
    void leaveTeam(const TeamConfig& config);
    // The menu of a revoked row: asks, then takes that folder alone off this computer.
    void forgetRevoked(const TeamSelection& selection);

    AppState& state_;
    QPointer<SessionsPanel> panel_;
    TeamAsks asks_;
    QTimer joinRedraw_;
};

} // namespace kol

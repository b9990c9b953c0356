#pragma once
// The sessions sidebar: favourite sessions, then the user's sessions in their folder tree, with
// multiple selection, opening by double-click or Return, deletion with confirmation, context
// menus, drag and drop of sessions onto folders, and a footer with the buttons for a new session,
// a new folder and the importers. Every change goes through the session store, every opening
// through the host; the open folders are kept in the settings under "expandedFolders".

#include "ui/sessions/SessionsTreeModel.h"
#include "ui/sessions/SidebarMenuEntry.h"
#include "ui/sessions/SidebarTarget.h"

#include <QSet>
#include <QWidget>
#include <optional>

class QFrame;
class QLabel;
class QMenu;
class QPushButton;
class QToolButton;
class QTreeView;

namespace kol {

class AppSettings;
class SessionStore;
class SessionsHost;
class SessionsTreeModel;

class SessionsPanel : public QWidget {
    Q_OBJECT
public:
    SessionsPanel(SessionsHost& host, SessionStore& store, AppSettings& settings, QWidget* parent = nullptr);
    ~SessionsPanel() override;

    // The tags of the selected rows (stale tags of removed rows are harmless: every use goes
    // through selectedIDs()).
    QSet<QString> selection() const { return selection_; }
    void setSelection(const QSet<QString>& tags);
    // The selected sessions' ids, each once, in the store's order.
    QList<QUuid> selectedIDs() const;
    QList<Session> selectedSessions() const;

    // The expanded folder tags, as stored under "expandedFolders".
    QSet<QString> expanded() const;
    void setExpanded(const QSet<QString>& tags);

    // Return or double-click on these rows: one team row goes to the team part; one folder row
    // opens or closes it; otherwise the selected sessions open. False when nothing was done.
    bool activate(const QSet<QString>& tags);
    // Opens each in its own tab, asking first when there are more than 10.
    void openAll(const QList<Session>& sessions);
    // Asks, then deletes; the deleted sessions' tags leave the selection.
    void confirmDelete(const QList<Session>& sessions);
    void deleteSelection() { confirmDelete(selectedSessions()); }
    void newFolder();

    // What a right-click on the row acts on: a session that is one of several selected widens to
    // the whole selection.
    SidebarTarget menuTarget(const std::optional<QString>& tag) const;
    // The context menu of a row (no tag: the empty part of the list).
    void fillContextMenu(QMenu& menu, const std::optional<QString>& tag);
    // Dropped texts onto a folder ("" for the top level): true when a session moved.
    bool dropTexts(const QStringList& texts, const QString& folder);

    // The team sections below "Mes sessions", brought row by row to `rows` (see the model):
    // selection, open rows and scroll position stay; a team row that goes leaves the selection.
    void setTeamRows(std::vector<SessionsTreeModel::TeamRow> rows);

    QTreeView* view() const { return view_; }
    SessionsTreeModel* model() const { return model_; }
    QFrame* favoritesHint() const { return hintPopover_; }
    void toggleFavoritesHint();

Q_SIGNALS:
    // Rows were made anew or the team rows changed: widgets placed on rows are placed again.
    void rowsChanged();

private:
    friend class SessionsTreeView;

    void rebuild();
    void updateNotice();
    // From the top-level row `firstTopRow` on: 0 for every row.
    void applyExpansion(int firstTopRow = 0);
    void applySelection();
    void setFolderExpanded(const QString& tag, bool open);
    void readViewSelection();
    void onTeamSelectionChanged();
    void showContextMenu(const std::optional<QString>& tag, const QPoint& globalPos);
    void addEntry(QMenu& menu, SidebarMenuEntry entry, const std::optional<Session>& session,
                  const std::optional<QString>& path, const std::optional<QString>& tag);
    void addMoveMenu(QMenu& menu);
    void confirm(const QString& message, const QString& informative, const QString& action,
                 std::function<void()> onAction);
    void renameFolder(const QString& path);
    void deleteFolder(const QString& path);
    void newSubfolder(const QString& path, const QString& tag);

    SessionsHost& host_;
    SessionStore& store_;
    AppSettings& settings_;
    SessionsTreeModel* model_ = nullptr;
    QTreeView* view_ = nullptr;
    QFrame* hintPopover_ = nullptr;
    QFrame* notice_ = nullptr;
    QLabel* noticeText_ = nullptr;
    QString dismissedNotice_;
    QPushButton* newSession_ = nullptr;
    QToolButton* newFolder_ = nullptr;
    QToolButton* import_ = nullptr;
    QSet<QString> selection_;
    bool restoring_ = false;
};

} // namespace kol

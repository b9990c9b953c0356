#pragma once
// What the team part of the sidebar does to one shared folder: leaving it (a sole owner through the
// heir chooser), its subfolders, renaming and deleting it, moving its sessions, removing one, and
// texts dropped on it. Each asks what it needs, then makes one controller call; a failure is the
// team alert. Built afresh for each use.

#include "team/TeamControllerRecords.h"
#include "ui/team/TeamAsks.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <functional>

namespace kol {

class AppState;
class TeamController;

class TeamFolderActions {
public:
    // `expand` marks an opening id open (the sidebar's rows); it may be empty.
    TeamFolderActions(AppState& state, TeamSelection selection, TeamAsks asks,
                      std::function<void(const QString& openingID)> expand = {});

    void leave();
    void newSubfolder(const QString& inPath);
    void renameShared();
    void deleteShared();
    void rename(const QString& path);
    void remove(const QString& path);
    void move(const QList<QUuid>& ids, const QString& toPath);
    // Asks, then removes the shared session for every member; a failure is shown.
    void removeSession(const QUuid& id);
    // Texts dropped on the root ("") or a subfolder: true when taken (before any question).
    bool drop(const QStringList& texts, const QString& onPath);

private:
    TeamController& team() const;
    void run(const std::function<void(std::function<void(std::exception_ptr)>)>& call,
             std::function<void()> onSuccess = {});
    void leaveAsAdministrator();
    void share(QList<Session> sessions, const QString& path);
    void clearSelectionIfShown();

    AppState& state_;
    TeamSelection selection_;
    TeamAsks asks_;
    std::function<void(const QString&)> expand_;
};

} // namespace kol

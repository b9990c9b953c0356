#pragma once
// What the sessions sidebar asks of the application: opening and editing sessions, the import and
// export flows, the presenter of sheets and alerts, and the team part of the list. The application
// state implements it; tests give a fake.

#include "model/Session.h"

#include <QDialog>
#include <QList>
#include <QObject>
#include <optional>

class QMenu;

namespace kol {

class SessionsHost : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Validates the session and opens it in a new, selected tab, marking it used in the store; a
    // failure is the application's own alert.
    virtual void open(const Session& session) = 0;
    // The session editor on a copy of the stored session.
    virtual void edit(const Session& session) = 0;
    // The session editor on a new session of that type in that folder, not yet saved.
    virtual void newSession(SessionType type, const QString& folder) = 0;
    // The export flow (save panel, archive, report); nothing to export is reported by the flow.
    virtual void exportSessions(const QList<Session>& sessions, const QString& suggestedName) = 0;
    // Every session for "", else those of the folder and of its subfolders.
    virtual QList<Session> sessionsInFolder(const QString& path) const = 0;
    virtual void importMobaXterm() = 0;
    virtual void importTermius() = 0;
    virtual void importRDPFiles() = 0;
    virtual void importArchive() = 0;

    // Shows a sheet or an alert through the application's presenter (one at a time); the dialog
    // is window-modal and reports through its own signals.
    virtual void present(QDialog* dialog) { dialog->open(); }

    // Team rows (tags beginning "team:"). Without team sharing there are none and these do
    // nothing.
    virtual void teamSelect(const QString& tag) { Q_UNUSED(tag); }
    virtual void teamActivate(const QString& tag) { Q_UNUSED(tag); }
    virtual void fillTeamMenu(const QString& tag, QMenu& menu) { Q_UNUSED(tag); Q_UNUSED(menu); }
    // The open state of a team row (tags "team:f:" and "team:d:"), kept by the team views.
    virtual bool teamExpanded(const QString& tag) const { Q_UNUSED(tag); return false; }
    virtual void setTeamExpanded(const QString& tag, bool open) { Q_UNUSED(tag); Q_UNUSED(open); }
    // Texts dropped on a team row that takes drops; true when they were taken.
    virtual bool teamDrop(const QStringList& texts, const QString& tag) { Q_UNUSED(texts); Q_UNUSED(tag); return false; }
    // The shared folder whose page the main window shows (its id), if any.
    virtual std::optional<QString> teamSelection() const { return std::nullopt; }

Q_SIGNALS:
    // teamSelection() changed.
    void teamSelectionChanged();
};

} // namespace kol

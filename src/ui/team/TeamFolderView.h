#pragma once
// The page of one shared folder in the content area: who has access, what the folder shares and
// its journal, drawn again from the team controller's verified state at every change. The page
// keeps the selection only; a folder that is gone shows the no-access face, an owner this computer
// does not recognise the unrecognised face, and the page asks to close when its team goes.

#include "relay/RelayFailure.h"
#include "team/TeamControllerRecords.h"
#include "team/TeamFolderPageRules.h"

#include <QPointer>
#include <QWidget>
#include <exception>
#include <functional>
#include <optional>

#include <QDialog>
class QMenu;
class QScrollArea;
class QVBoxLayout;

namespace kol {

class AppState;
class CredentialAccess;
class SecretClipboard;
class TeamController;
struct Credential;
struct Session;

// A question asked before an action; true when the user chose `confirm`.
struct TeamQuestion {
    QString title;
    QString text;
    QString confirm;
    bool destructive = false;
};
using TeamAsk = std::function<bool(QWidget* parent, const TeamQuestion& question)>;
// The default: an application-modal warning with `confirm` and "Annuler".
bool askWithAlert(QWidget* parent, const TeamQuestion& question);

// What the page hands to the rest of the application.
struct TeamFolderHooks {
    std::function<void(const TeamSelection&)> leave;    // "Quitter ce dossier…" (confirms and leaves)
    std::function<void(const TeamSessionItem&, const TeamSelection&)> connect;  // "Se connecter"
    std::function<void()> close;                        // the team is gone: the page asks to go
};

class TeamFolderView : public QWidget {
    Q_OBJECT
public:
    TeamFolderView(AppState& state, TeamController& team, CredentialAccess& access, SecretClipboard& clipboard,
                   const TeamSelection& selection, TeamFolderHooks hooks, QWidget* parent = nullptr);
    ~TeamFolderView() override;

    const TeamSelection& selection() const { return selection_; }
    TeamFolderPageRules::Face face() const { return face_; }
    // The questions before an action (tests answer them).
    void setAsk(TeamAsk ask) { ask_ = std::move(ask); }

    // --- What the page's controls do -------------------------------------------------------------
    void leave();
    void invite();
    void makeOwner(const TeamMember& member);
    void stepDown();
    void editRights(const TeamMember& member);
    void removeMember(const TeamMember& member);
    void connectSession(const TeamSessionItem& item);
    void deleteSession(const TeamSessionItem& item);
    void share(const Session& session);
    void copyPassword(const TeamCredentialItem& item);
    void editCredential(const std::optional<Credential>& credential);
    void deleteCredential(const TeamCredentialItem& item);
    void markChanged(const QString& credentialID);

    // The last failure of an operation started here, pinned at the top until dismissed.
    const std::optional<RelayFailure>& error() const { return error_; }
    void dismissError();
    // The sheet now open over the page, if any.
    QDialog* sheet() const { return sheet_; }
    // The menu of a member's row (built on demand, for the row's button and for tests).
    QMenu* memberMenu(const TeamMember& member, QWidget* parent);

Q_SIGNALS:
    void redrawn();

private:
protected:
    // The folder state now, if the page still has one (the controller's; tests may show another).
    virtual std::optional<TeamFolderState> folder() const;
    void redraw();

private:
    void checkTeam();
    // Redraws now, or once a menu of the page open now has closed.
    void redrawWhenNoMenuIsOpen();
    void fail(std::exception_ptr error);
    void openSheet(QDialog* sheet);
    // A completion that reaches the page only while it exists.
    std::function<void(std::exception_ptr)> onFailure();

    QWidget* content(const TeamFolderState& state);
    QWidget* header(const TeamFolderState& state);
    QWidget* restoredBanner(const TeamFolderState& state);
    QWidget* toChangeBanner(const QList<TeamPasswordToChange>& entries);
    QWidget* issuesBanner(const TeamFolderState& state);
    QWidget* access(const TeamFolderState& state);
    QWidget* memberRow(const TeamMember& member, const TeamFolderState& state);
    QWidget* contents(const TeamFolderState& state);
    QWidget* sessionRow(const TeamSessionItem& item, const TeamFolderPageRules::Controls& controls);
    QWidget* credentialRow(const TeamCredentialItem& item, const TeamFolderPageRules::Controls& controls);
    QWidget* journal(const TeamFolderState& state);
    QWidget* noAccess();
    QWidget* unrecognized();

    AppState& state_;
    TeamController& team_;
    CredentialAccess& access_;
    SecretClipboard& clipboard_;
    const TeamSelection selection_;
    TeamFolderHooks hooks_;
    TeamAsk ask_ = askWithAlert;
    TeamFolderPageRules::Face face_ = TeamFolderPageRules::Face::noAccess;
    std::optional<RelayFailure> error_;
    QPointer<QDialog> sheet_;
    QVBoxLayout* layout_ = nullptr;
    QPointer<QWidget> note_;
    QPointer<QWidget> body_;
    QList<QUuid> teamIDs_;
    bool redrawWaiting_ = false;
    // Shared with the page's callbacks so that an answer arriving after the page went is dropped.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace kol

#pragma once
// The sheets of team sharing: setting up a team (create, or join with a code or link), a new shared
// folder, and inviting a member with a one-time code. TeamSheetHost turns the controller's requests
// (setupMode, folderSheet) into these sheets and clears the request when the sheet closes.

#include "team/TeamControllerRecords.h"
#include "team/TeamInviteProgress.h"

#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <optional>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace kol {

class AppState;
class TeamController;

class TeamSetupSheet : public QDialog {
    Q_OBJECT
public:
    TeamSetupSheet(AppState& state, TeamSetupMode mode, QWidget* parent = nullptr);

    TeamSetupMode mode() const { return mode_; }
    // Runs the main button's action when it may act.
    void go();
    // Judges the wait again at the state's clock (the sheet does so every 5 s).
    void tick();
    TeamJoinProgress::Kind progress() const;

    QLineEdit* teamName() const { return teamName_; }
    QLineEdit* code() const { return code_; }
    QLineEdit* memberName() const { return memberName_; }
    QPushButton* goButton() const { return go_; }
    QLabel* failure() const { return failure_; }

private:
    void applyPrefill();
    void update();

    AppState& state_;
    TeamSetupMode mode_;
    QLineEdit* teamName_ = nullptr;
    QLineEdit* code_ = nullptr;
    QLineEdit* memberName_ = nullptr;
    QWidget* fields_ = nullptr;
    QWidget* waitingRow_ = nullptr;
    QLabel* failure_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* go_ = nullptr;
    std::optional<QString> error_;
    std::optional<QString> submitted_;
    bool working_ = false;
    QTimer tick_;
};

class NewSharedFolderSheet : public QDialog {
    Q_OBJECT
public:
    NewSharedFolderSheet(AppState& state, const QUuid& team, QWidget* parent = nullptr);
    void go();
    QLineEdit* name() const { return name_; }
    QPushButton* goButton() const { return go_; }
    QLabel* failure() const { return failure_; }

private:
    void update();
    AppState& state_;
    QUuid team_;
    QLineEdit* name_ = nullptr;
    QLabel* failure_ = nullptr;
    QPushButton* go_ = nullptr;
    bool working_ = false;
};

class TeamInviteSheet : public QDialog {
    Q_OBJECT
public:
    TeamInviteSheet(AppState& state, const TeamSelection& selection, QWidget* parent = nullptr);

    std::optional<TeamInviteProgress> progress() const;
    // A new code in place of the one shown.
    void renew();
    // Shows the state at the state's clock again (the sheet does so every second).
    void tick();
    QLabel* codeLabel() const { return code_; }
    QLabel* linkLabel() const { return link_; }
    QLabel* status() const { return status_; }
    QLabel* failure() const { return failure_; }
    QPushButton* newCode() const { return newCode_; }
    QPushButton* done() const { return done_; }

    // The address invitation links start with (a build setting); empty for none.
    static QString site();

private:
    void create(const std::optional<TeamInvitation>& replacing);
    void update();
    std::optional<TeamInvitation> shown() const;

    AppState& state_;
    TeamSelection selection_;
    std::optional<QUuid> invitationID_;
    std::optional<QString> error_;
    QLabel* explanation_ = nullptr;
    QLabel* code_ = nullptr;
    QLabel* link_ = nullptr;
    QLabel* status_ = nullptr;
    QWidget* copyRow_ = nullptr;
    QPushButton* copyLink_ = nullptr;
    QPushButton* copyCode_ = nullptr;
    QLabel* failure_ = nullptr;
    QPushButton* newCode_ = nullptr;
    QPushButton* done_ = nullptr;
    QHBoxLayout* buttons_ = nullptr;
    QTimer tick_;
};

// Shows the setup sheet while the controller asks for one, and the new-folder or invite sheet while
// it asks for a folder sheet; a join link becomes the join sheet with its code filled in.
class TeamSheetHost : public QObject {
    Q_OBJECT
public:
    // `present` shows a sheet through the window's presenter.
    TeamSheetHost(AppState& state, std::function<void(QDialog*)> present, QObject* parent = nullptr);
    // The sheets it opened work on its state: they go with it, whichever window holds them.
    ~TeamSheetHost() override;
    QDialog* setupSheet() const { return setup_; }
    QDialog* folderSheet() const { return folder_; }

private:
    void sync();
    AppState& state_;
    std::function<void(QDialog*)> present_;
    QPointer<QDialog> setup_;
    bool makingSetup_ = false; // a sheet being built takes the link's code, which announces a change
    QPointer<QDialog> folder_;
    QList<QPointer<QDialog>> opened_;  // every sheet it opened, closed ones waiting for deletion too
    std::optional<TeamFolderSheet> shownFolderSheet_;
};

} // namespace kol

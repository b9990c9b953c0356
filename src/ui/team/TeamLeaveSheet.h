#pragma once
// Removing another member from a shared folder: first a confirmation with the passwords the person
// could see or use, then, once removed, the report of the passwords to change on their servers
// with "Copier la liste". A failed removal stays in the confirmation with its message in red;
// starting the removal again clears that message.

#include "team/TeamControllerRecords.h"
#include "team/TeamVault.h"

#include <QDialog>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace kol {

class Pasteboard;
class TeamController;

class TeamLeaveSheet : public QDialog {
    Q_OBJECT
public:
    TeamLeaveSheet(TeamController& team, const TeamSelection& selection, const TeamMember& member,
                   QWidget* parent = nullptr);
    ~TeamLeaveSheet() override;
    // The clipboard "Copier la liste" writes to (the system one unless a test sets another).
    void setPasteboard(Pasteboard* board) { board_ = board; }

    const std::optional<TeamDepartureReport>& report() const { return report_; }
    bool isDone() const { return done_; }
    bool isWorking() const { return working_; }
    const std::optional<QString>& error() const { return error_; }
    void remove();
    void copyList();

private:
    void redraw();
    QWidget* passwordList(const TeamDepartureReport& report, QWidget* parent);

    TeamController& team_;
    const TeamSelection selection_;
    const TeamMember member_;
    std::optional<TeamDepartureReport> report_;
    bool done_ = false;
    std::optional<QString> error_;
    bool working_ = false;
    Pasteboard* board_ = nullptr;
    QVBoxLayout* layout_ = nullptr;
    QWidget* body_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace kol

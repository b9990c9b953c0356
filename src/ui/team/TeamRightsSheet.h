#pragma once
// The rights of one member of a shared folder: eight check boxes that start on the member's
// effective rights, each enabled only where the user may change that right, and "Enregistrer",
// which writes the ticked rights in their fixed order. A failure stays in the sheet in red.

#include "team/TeamControllerRecords.h"

#include <QDialog>
#include <QSet>
#include <memory>

class QCheckBox;
class QLabel;
class QPushButton;

namespace kol {

class TeamController;

class TeamRightsSheet : public QDialog {
    Q_OBJECT
public:
    TeamRightsSheet(TeamController& team, const TeamSelection& selection, const TeamMember& member,
                    QWidget* parent = nullptr);
    ~TeamRightsSheet() override;

    QCheckBox* box(const QString& key) const;
    QPushButton* saveButton() const { return save_; }
    QString errorText() const;
    bool isWorking() const { return working_; }
    void save();

private:
    void refresh();

    TeamController& team_;
    const TeamSelection selection_;
    const TeamMember member_;
    QSet<QString> checked_;
    bool working_ = false;
    QList<QCheckBox*> boxes_;
    QLabel* error_ = nullptr;
    QPushButton* save_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace kol

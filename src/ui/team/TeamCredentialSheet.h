#pragma once
// A credential shared in a folder, new or edited: name, user name, domain and a masked password.
// When editing, an empty password keeps the one already shared; "Générer un mot de passe" puts a
// 20-character one in the field. A failed save stays in the sheet in red with everything typed.

#include "credentials/Credential.h"
#include "team/TeamControllerRecords.h"

#include <QDialog>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace kol {

class TeamController;

class TeamCredentialSheet : public QDialog {
    Q_OBJECT
public:
    TeamCredentialSheet(TeamController& team, const TeamSelection& selection, const std::optional<Credential>& existing,
                        QWidget* parent = nullptr);
    ~TeamCredentialSheet() override;

    QLineEdit* nameField() const { return name_; }
    QLineEdit* usernameField() const { return username_; }
    QLineEdit* domainField() const { return domain_; }
    QLineEdit* passwordField() const { return password_; }
    QPushButton* saveButton() const { return save_; }
    QString errorText() const;
    void generate();
    void save();

private:
    void refresh();

    TeamController& team_;
    const TeamSelection selection_;
    const std::optional<Credential> existing_;
    std::optional<qint64> editedFrom_;
    bool working_ = false;
    QLineEdit* name_ = nullptr;
    QLineEdit* username_ = nullptr;
    QLineEdit* domain_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLabel* error_ = nullptr;
    QPushButton* save_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace kol

#pragma once
// The question asked before a stored password leaves the vault: the password of the session
// account, checked through PAM off the GUI thread. Only a check that says yes opens the way; a
// password that cannot be checked at all is a no.

#include "credentials/CredentialAccess.h"
#include "credentials/OwnerPasswordCheck.h"

#include <QDialog>
#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;

namespace kol {

class OwnerCheckDialog : public QDialog {
    Q_OBJECT
public:
    OwnerCheckDialog(const QString& reason, std::shared_ptr<OwnerPasswordCheck> check, QWidget* parent = nullptr);
    ~OwnerCheckDialog() override;

    static QString headline(const QString& reason);

Q_SIGNALS:
    // Once, whichever way the dialog ends (closing it, or its window closing, is a no).
    void answered(bool yes);

private:
    void submit();
    void checked(OwnerPasswordCheck::Result result);
    void answer(bool yes);
    void showError(const QString& text);
    void fit();

    std::shared_ptr<OwnerPasswordCheck> check_;
    QLineEdit* field_ = nullptr;
    QLabel* error_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
    bool answered_ = false;
    bool checking_ = false;
};

// The application's CredentialAccess: an OwnerCheckDialog over the asking window.
class DialogCredentialAccess final : public CredentialAccess {
public:
    explicit DialogCredentialAccess(std::shared_ptr<OwnerPasswordCheck> check);
    void authorize(const QString& reason, QWidget* parent, std::function<void(bool)> done) override;

private:
    std::shared_ptr<OwnerPasswordCheck> check_;
};

} // namespace kol

#pragma once
// The dialogs of FTP and S3 tabs: the masked secret question and the certificate question. Both
// are window-modal over the window that asks and return when the user has answered.

#include "launch/LoginPrompts.h"

#include <QDialog>
#include <QPointer>
#include <optional>

class QLineEdit;
class QPushButton;

namespace kol {

// "Connexion FTP à …" / "Connexion S3 à …" with one masked field; "Se connecter" is the default.
class SecretDialog : public QDialog {
    Q_OBJECT

public:
    SecretDialog(const SecretQuestion& question, QWidget* parent = nullptr);
    ~SecretDialog() override;

    // The typed text, unchanged; the field is emptied.
    SecretText takeSecret();

    // Shows the dialog and waits; the typed text when "Se connecter" ended it, nothing otherwise.
    static std::optional<SecretText> ask(const SecretQuestion& question, QWidget* parent);

private:
    QLineEdit* field_;
};

// The asker the FTP and S3 logins are given: a SecretDialog over the window, shown on the GUI
// thread even when the login is asked from a worker.
SecretAsker secretAsker(QWidget* parent);

namespace S3CertificateDialog {

// True only when the user chose to trust the certificate; "Refuser" is the default answer.
bool ask(const S3CertificateRequest& request, QWidget* parent);

} // namespace S3CertificateDialog

} // namespace kol

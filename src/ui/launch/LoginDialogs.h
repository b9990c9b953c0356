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

// The warning with its two answers, not shown yet; "Refuser" is the default answer.
QDialog* make(const S3CertificateRequest& request, QWidget* parent);
// True only when the user chose to trust the certificate in that finished dialog.
bool trusted(QDialog& finished);
// Shows the warning and waits.
bool ask(const S3CertificateRequest& request, QWidget* parent);

} // namespace S3CertificateDialog

// The login dialogs of the FTP and S3 tabs, window-modal over `window`.
class WindowLoginDialogs : public LoginDialogs {
public:
    explicit WindowLoginDialogs(QWidget* window) : window_(window) {}
    QDialog* secretDialog(const SecretQuestion& question) override;
    std::optional<SecretText> secretAnswer(QDialog& finished) override;
    QDialog* certificateDialog(const S3CertificateRequest& request) override;
    bool trusted(QDialog& finished) override;

private:
    QPointer<QWidget> window_;
};

} // namespace kol

#pragma once
// The secrets of FTP and S3 tabs that have none stored: asked once, kept in memory for the life of
// the tab, forgotten when the server refuses them so the next connection asks again. The question
// itself is put by the view layer (a masked dialog); here live the rules and the texts.
// Every call happens on the GUI thread.

#include "files/FTPClient.h"
#include "platform/Error.h"
#include "platform/SecretText.h"
#include "s3/S3Client.h"

#include <QString>
#include <functional>
#include <optional>

class QDialog;

namespace kol {

// What a secret dialog shows.
struct SecretQuestion {
    enum class Kind { ftpPassword, s3SecretKey };
    Kind kind = Kind::ftpPassword;
    QString message;     // "Connexion FTP à <host>"
    QString informative; // "Mot de passe de <user>"
    int fieldWidth = 260;
    int fieldHeight = 24;

    bool operator==(const SecretQuestion&) const = default;

    static SecretQuestion ftpPassword(const QString& host, const QString& username);
    static SecretQuestion s3SecretKey(const QString& host, const QString& accessKey);
    static QString confirmButton(); // "Se connecter", the default button
    static QString cancelButton();  // "Annuler"
};

// Shows the question; the typed text (unchanged, possibly empty) when the user confirmed, nothing
// when the dialog was cancelled.
using SecretAsker = std::function<std::optional<SecretText>(const SecretQuestion&)>;

// "connexion annulée": the error of a connection whose secret dialog was cancelled.
QString loginCancelledText();

class FTPLogin {
public:
    FTPLogin(QString host, int port, QString username, std::optional<SecretText> password, bool secure,
             SecretAsker ask);

    // Throws SFTPError::closed("connexion annulée") when the user cancels the dialog.
    FTPClient::Login credentials();
    // Forgets the password when the server refused the login; any other error changes nothing.
    void rejected(const std::exception& error);

    bool hasPassword() const { return password_.has_value(); }

private:
    QString host_;
    int port_;
    QString username_;
    std::optional<SecretText> password_;
    bool secure_;
    SecretAsker ask_;
};

class S3Login {
public:
    S3Login(QString host, QString accessKey, std::optional<SecretText> secret, SecretAsker ask);

    S3Credentials credentials();
    // Forgets the secret when the server's message begins with the refusal text.
    void rejected(const std::exception& error);

    bool hasSecret() const { return secret_.has_value(); }

private:
    QString host_;
    QString accessKey_;
    std::optional<SecretText> secret_;
    SecretAsker ask_;
};

// The dialogs of the FTP and S3 logins, made on the GUI thread for a caller that shows them with
// open() and reads the answer once they are finished. The view layer provides them.
class LoginDialogs {
public:
    virtual ~LoginDialogs() = default;
    // The masked secret question, not shown yet.
    virtual QDialog* secretDialog(const SecretQuestion& question) = 0;
    // The typed text of a finished secret dialog that was confirmed; none when it was cancelled.
    virtual std::optional<SecretText> secretAnswer(QDialog& finished) = 0;
    // The certificate question, not shown yet.
    virtual QDialog* certificateDialog(const S3CertificateRequest& request) = 0;
    // True only when the user chose to trust the certificate.
    virtual bool trusted(QDialog& finished) = 0;
};

// The question about an S3 server certificate: texts of the warning and which answer trusts it.
namespace S3CertificatePrompt {

struct Texts {
    QString message;
    QString informative;
    QString refuseButton; // first, the default one
    QString trustButton;  // second: the only answer that trusts the certificate

    bool operator==(const Texts&) const = default;
};

Texts texts(const S3CertificateRequest& request);

} // namespace S3CertificatePrompt

} // namespace kol

/*
 * Builds the login questions and holds the secrets of FTP and S3 connections that may start
 * without one. credentials() comes before a connection: it asks through the injected callback when
 * an account name has no secret, and keeps the answer for later calls. After a failure, rejected()
 * takes the exception and drops the secret only for a login refusal, so the next credentials()
 * asks again. The certificate texts at the end take no part in that cycle.
 */
#include "launch/LoginPrompts.h"

#include "files/SFTPError.h"

#include <QCoreApplication>

namespace kol {

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("LoginPrompts", text);
}

// The status message of a file-client error, when it is one.
std::optional<QString> statusMessage(const std::exception& error)
{
    // The pointer form of the cast gives null for an unrelated exception type instead of throwing,
    // so rejected() can be handed whatever exception ended the connection.
    const auto* sftp = dynamic_cast<const SFTPError*>(&error);
    if (sftp == nullptr || sftp->kind() != SFTPError::Kind::status)
        return std::nullopt;
    return sftp->serverMessage();
}

// Asks when a name is given and no secret is known yet; throws when the user cancels.
void askIfNeeded(const QString& name, std::optional<SecretText>& secret, const SecretAsker& ask,
                 const SecretQuestion& question)
{
    // Without an account name there is nothing to ask. A secret that is present but empty counts
    // as known, so a confirmed empty answer is not asked for again.
    if (name.isEmpty() || secret.has_value())
        return;
    // A missing callback has the same effect as a cancelled dialog: the exception below is thrown
    // and the secret stays unset.
    std::optional<SecretText> typed = ask ? ask(question) : std::nullopt;
    if (!typed)
        throw SFTPError::closed(loginCancelledText());
    secret = std::move(*typed);
}

} // namespace

SecretQuestion SecretQuestion::ftpPassword(const QString& host, const QString& username)
{
    SecretQuestion q;
    q.kind = Kind::ftpPassword;
    q.message = tr("Connexion FTP à %1").arg(host);
    q.informative = tr("Mot de passe de %1").arg(username);
    q.fieldWidth = 260;
    return q;
}

SecretQuestion SecretQuestion::s3SecretKey(const QString& host, const QString& accessKey)
{
    SecretQuestion q;
    q.kind = Kind::s3SecretKey;
    q.message = tr("Connexion S3 à %1").arg(host);
    q.informative = tr("Clé secrète de la clé d'accès %1").arg(accessKey);
    q.fieldWidth = 300;
    return q;
}

QString SecretQuestion::confirmButton() { return tr("Se connecter"); }
QString SecretQuestion::cancelButton() { return tr("Annuler"); }

QString loginCancelledText() { return tr("connexion annulée"); }

FTPLogin::FTPLogin(QString host, int port, QString username, std::optional<SecretText> password, bool secure,
                   SecretAsker ask)
    : host_(std::move(host)), port_(port), username_(std::move(username)), password_(std::move(password)),
      secure_(secure), ask_(std::move(ask))
{
}

FTPClient::Login FTPLogin::credentials()
{
    askIfNeeded(username_, password_, ask_, SecretQuestion::ftpPassword(host_, username_));
    FTPClient::Login login;
    login.host = host_;
    login.port = port_;
    login.username = username_;
    // The login receives a copy, so password_ remains here for the next connection. Without a
    // password the field keeps its default.
    if (password_)
        login.password = password_->copy();
    login.secure = secure_;
    return login;
}

// An error without a status message gives an empty optional, which never equals the refusal text,
// so such a failure leaves the password in place.
void FTPLogin::rejected(const std::exception& error)
{
    // The whole text: a refusal worded otherwise may be a passing failure worth retrying as is.
    if (statusMessage(error) == FTPClient::loginRefused())
        password_.reset();
}

S3Login::S3Login(QString host, QString accessKey, std::optional<SecretText> secret, SecretAsker ask)
    : host_(std::move(host)), accessKey_(std::move(accessKey)), secret_(std::move(secret)), ask_(std::move(ask))
{
}

S3Credentials S3Login::credentials()
{
    askIfNeeded(accessKey_, secret_, ask_, SecretQuestion::s3SecretKey(host_, accessKey_));
    S3Credentials credentials;
    credentials.accessKey = accessKey_;
    if (secret_)
        credentials.secretKey = secret_->copy();
    return credentials;
}

void S3Login::rejected(const std::exception& error)
{
    // The S3 client adds the server's own detail after the refusal text.
    const std::optional<QString> message = statusMessage(error);
    if (message && message->startsWith(S3Client::loginRefused()))
        secret_.reset();
}

namespace S3CertificatePrompt {

Texts texts(const S3CertificateRequest& request)
{
    Texts t;
    const QString fingerprint = tr("Empreinte SHA-256 :\n%1").arg(request.fingerprint);
    // An earlier accepted fingerprint selects the stronger warning, which shows both fingerprints
    // for comparison. Otherwise the text gives the system's reason and only the current
    // fingerprint.
    if (request.previous) {
        t.message = tr("Le certificat de %1 a changé").arg(request.host);
        t.informative = tr("Ce serveur présente un autre certificat que celui que vous aviez accepté. Si vous "
                           "n'avez pas changé son certificat, quelqu'un se fait peut-être passer pour lui.")
                        + QStringLiteral("\n\n") + fingerprint + QStringLiteral("\n\n")
                        + tr("Empreinte acceptée avant :\n%1").arg(*request.previous);
        t.trustButton = tr("Accepter ce nouveau certificat");
    } else {
        t.message = tr("Certificat de %1 non reconnu").arg(request.host);
        // arg() applies to the translated sentence before the strings are joined, so it cannot
        // replace anything inside the fingerprint text.
        t.informative = tr("Le système ne reconnaît pas ce certificat (%1). C'est courant pour un NAS ou un MinIO "
                           "à la maison. N'acceptez que si vous reconnaissez l'empreinte ci-dessous.")
                            .arg(request.reason)
                        + QStringLiteral("\n\n") + fingerprint;
        t.trustButton = tr("Faire confiance à ce certificat");
    }
    t.refuseButton = tr("Refuser");
    return t;
}

} // namespace S3CertificatePrompt

} // namespace kol

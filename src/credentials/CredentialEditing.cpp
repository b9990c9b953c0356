/*
 * Holds what the credential editor knows while it is open: the edited copy, the password text, and
 * whether that text is shown or was changed. To show a stored password, the caller tries
 * hideIfRevealed(), has the owner checked, reads the vault if needsStoredPassword() says so, and
 * calls reveal(). At the end saveArguments() gives the cleaned credential, with a password only if
 * there is one to write.
 */
#include "credentials/CredentialEditing.h"

#include "credentials/CredentialListing.h"
#include "credentials/CredentialStore.h"
#include "model/Text.h"

#include <QCoreApplication>

namespace kol {

namespace {
QString tr(const char* text) { return QCoreApplication::translate("CredentialEditor", text); }
} // namespace

CredentialEditing::CredentialEditing(Credential credential, bool isNew) : credential(std::move(credential)), isNew_(isNew) {}

CredentialEditing::~CredentialEditing() { wipeString(password_); }

QString CredentialEditing::title() const { return isNew_ ? tr("Nouvel identifiant") : tr("Modifier l'identifiant"); }

QString CredentialEditing::confirmTitle() const { return isNew_ ? tr("Ajouter") : tr("Enregistrer"); }

QString CredentialEditing::passwordPlaceholder() const { return isNew_ ? QString() : tr("inchangé"); }

QString CredentialEditing::revealToolTip() const
{
    return revealed_ ? tr("Masquer") : tr("Afficher (demande le mot de passe de votre session)");
}

QString CredentialEditing::revealSymbol() const { return revealed_ ? QStringLiteral("eye.slash") : QStringLiteral("eye"); }

bool CredentialEditing::canSave() const { return !Text::trimmedWhitespace(credential.username).isEmpty(); }

void CredentialEditing::typePassword(const QString& text)
{
    // Text equal to what is held is not a change. A field that reports back the value reveal() has
    // just put in it therefore does not mark the password as changed.
    if (text == password_)
        return;
    wipeString(password_);
    password_ = text;
    // Emptying the field counts as a change too: the stored password is no longer fetched, and
    // saving hands over an empty one.
    passwordChanged_ = true;
}

void CredentialEditing::generate()
{
    wipeString(password_);
    password_ = CredentialStore::generatePassword(20);
    passwordChanged_ = true;
    // No owner check is needed here, since the text is new and nothing stored is disclosed.
    revealed_ = true;
}

bool CredentialEditing::hideIfRevealed()
{
    if (!revealed_)
        return false;
    revealed_ = false;
    return true;
}

QString CredentialEditing::revealReason() const { return CredentialListing::revealReason(credential.name); }

bool CredentialEditing::needsStoredPassword() const { return !passwordChanged_ && password_.isEmpty() && !isNew_; }

void CredentialEditing::reveal(std::optional<SecretLookup> stored)
{
    // The need is tested again because the user may have typed during the owner check; the typed
    // text then wins over the stored one.
    if (stored && needsStoredPassword()) {
        if (stored->unavailable()) {
            // Showing an empty field would say that nothing is saved; the keyring could not be read.
            failure_ = stored->locked
                ? tr("Trousseau verrouillé : déverrouillez-le pour lire le mot de passe enregistré.")
                : tr("Trousseau illisible : le mot de passe enregistré n'a pas pu être lu.");
            // Leaving here keeps the field hidden, with only the failure to show.
            return;
        }
        // passwordChanged_ stays false, so a password that was merely looked at is not written
        // again on saving.
        if (stored->found())
            password_ = QString::fromUtf8(stored->value.utf8().data(), qsizetype(stored->value.utf8().size()));
    }
    revealed_ = true;
}

std::pair<Credential, std::optional<SecretText>> CredentialEditing::saveArguments() const
{
    Credential c = credential;
    c.username = Text::trimmedWhitespace(c.username);
    // With a user name " root " and a blank name, both become "root". A name with any other text
    // is kept as typed, outer spaces included.
    if (Text::trimmedWhitespace(c.name).isEmpty())
        c.name = c.username;
    std::optional<SecretText> password;
    // No value means that the stored password is to be left alone, which differs from an empty
    // password.
    if (isNew_ || passwordChanged_)
        password = SecretText(password_);
    return {std::move(c), std::move(password)};
}

void CredentialEditing::saveRefused() { failure_ = tr("Le trousseau a refusé l'enregistrement du mot de passe."); }

} // namespace kol

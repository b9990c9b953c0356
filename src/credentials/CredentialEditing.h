#pragma once
// The state and rules of the credential editor, apart from its widgets. The stored password is
// never read when the editor opens; it is read only to be shown, after the owner check, and only
// while the field is still empty and untouched. It is handed back to the store only when the
// credential is new or the password was changed here.

#include "credentials/Credential.h"
#include "credentials/SecretStorage.h"

#include <QString>
#include <optional>
#include <utility>

namespace kol {

class CredentialEditing {
public:
    CredentialEditing(Credential credential, bool isNew);
    ~CredentialEditing();
    CredentialEditing(const CredentialEditing&) = delete;
    CredentialEditing& operator=(const CredentialEditing&) = delete;

    Credential credential; // the edited copy; its id never changes

    bool isNew() const { return isNew_; }
    const QString& password() const { return password_; }
    bool revealed() const { return revealed_; }
    bool passwordChanged() const { return passwordChanged_; }
    const std::optional<QString>& failure() const { return failure_; }

    QString title() const;               // "Nouvel identifiant" / "Modifier l'identifiant"
    QString confirmTitle() const;        // "Ajouter" / "Enregistrer"
    QString passwordPlaceholder() const; // "" / "inchangé"
    QString revealToolTip() const;
    QString revealSymbol() const;        // "eye" / "eye.slash"
    // The user name has something but spaces and tabs.
    bool canSave() const;

    // A change of the field by the user.
    void typePassword(const QString& text);
    // A generated password replaces the field and is shown at once.
    void generate();

    // The eye button: hiding needs nothing (true: done); showing needs the owner check first
    // (false: ask, then call reveal()).
    bool hideIfRevealed();
    QString revealReason() const;
    // The stored password is to be read before showing.
    bool needsStoredPassword() const;
    // After the owner said yes; `stored` is the read of the vault when needsStoredPassword().
    void reveal(std::optional<SecretLookup> stored);

    // What save() hands the store: the credential with its user name trimmed and its name filled
    // in when empty, and the password when new or changed.
    std::pair<Credential, std::optional<SecretText>> saveArguments() const;
    // The store refused the password.
    void saveRefused();

private:
    bool isNew_;
    QString password_;
    bool revealed_ = false;
    bool passwordChanged_ = false;
    std::optional<QString> failure_;
};

} // namespace kol

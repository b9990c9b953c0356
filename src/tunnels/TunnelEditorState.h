#pragma once
// The rules of the tunnel editor sheet, apart from its widgets: which authentication controls
// show, the note under them, when "Enregistrer" is enabled, the sentence under the kind, and what
// saving writes.

#include "tunnels/Tunnel.h"
#include "tunnels/TunnelCredentials.h"

#include <variant>

namespace kol {

class TunnelManager;

struct TunnelEditorState {
    // The "Identifiant" picker: a new password, or a credential (perhaps one that no longer exists).
    struct NewPassword {
        friend bool operator==(const NewPassword&, const NewPassword&) = default;
    };
    struct CredentialChoice {
        QUuid id;
        friend bool operator==(const CredentialChoice&, const CredentialChoice&) = default;
    };
    using Choice = std::variant<NewPassword, CredentialChoice>;

    Tunnel tunnel;
    bool isNew = false;
    bool usesPassword = false;
    bool newPassword = false;
    QString password;
    std::optional<QUuid> lastCredential;

    TunnelEditorState(const Tunnel& tunnel, bool isNew);

    Choice choice() const;
    void setChoice(const Choice& choice);
    std::optional<QUuid> missingCredential(const TunnelCredentials& credentials) const;
    QString effectiveUser(const TunnelCredentials& credentials) const;
    std::optional<QString> passwordNote(const TunnelCredentials& credentials) const;
    bool canSave(const TunnelCredentials& credentials) const;
    void setPasswordMode(bool on, const TunnelCredentials& credentials);
    QString explanation() const;

    // "Tunnel « name or summary »": the name of a credential made for the tunnel.
    static QString credentialName(const Tunnel& tunnel);

    // Writes the credential (when a new password was typed) and the tunnel. False when the vault
    // refused the password: nothing was written and the manager's lastError says so.
    bool save(TunnelCredentials& credentials, TunnelManager& manager);
    // The refusal of a port another saved tunnel listens on, none when it is free.
    std::optional<QString> portConflict(const TunnelManager& manager) const;
};

} // namespace kol

/*
 * Holds what the tunnel editor has entered and derives from it the picker's choice, the note,
 * whether saving is allowed and the explaining sentence. The credential choice is spread over
 * tunnel.credentialID and newPassword, which setChoice() and setPasswordMode() change together.
 * save() works on a copy of the tunnel, stores a new password first and only then hands the tunnel
 * to the manager.
 */
#include "tunnels/TunnelEditorState.h"

#include "tunnels/TunnelManager.h"

#include <QCoreApplication>

namespace kol {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("TunnelEditor", text); }

} // namespace

TunnelEditorState::TunnelEditorState(const Tunnel& t, bool fresh) : tunnel(t), isNew(fresh), usesPassword(t.usesPassword())
{
}

TunnelEditorState::Choice TunnelEditorState::choice() const
{
    // Without a credential id the picker shows a new password, even when newPassword is false.
    if (newPassword || !tunnel.credentialID)
        return NewPassword{};
    return CredentialChoice{*tunnel.credentialID};
}

void TunnelEditorState::setChoice(const Choice& choice)
{
    if (const auto* c = std::get_if<CredentialChoice>(&choice)) {
        newPassword = false;
        tunnel.credentialID = c->id;
    } else {
        newPassword = true;
        tunnel.credentialID.reset();
    }
}

std::optional<QUuid> TunnelEditorState::missingCredential(const TunnelCredentials& credentials) const
{
    // Only an id that was chosen and is no longer found counts as missing; a new password has no
    // id to look up.
    if (newPassword || !tunnel.credentialID || credentials.credential(tunnel.credentialID))
        return std::nullopt;
    return tunnel.credentialID;
}

QString TunnelEditorState::effectiveUser(const TunnelCredentials& credentials) const
{
    // The user typed in the tunnel wins over the credential's. A missing credential gives an empty
    // name, which blocks saving in password mode.
    if (!tunnel.sshUser.isEmpty())
        return tunnel.sshUser;
    const auto c = credentials.credential(tunnel.credentialID);
    return c ? c->username : QString();
}

std::optional<QString> TunnelEditorState::passwordNote(const TunnelCredentials& credentials) const
{
    if (!usesPassword)
        return std::nullopt;
    if (effectiveUser(credentials).isEmpty())
        return tr("Indiquez l'utilisateur du serveur SSH.");
    if (missingCredential(credentials))
        return tr("L'identifiant de ce tunnel n'est plus dans le coffre : son mot de passe sera demandé à chaque démarrage.");
    return std::nullopt;
}

bool TunnelEditorState::canSave(const TunnelCredentials& credentials) const
{
    if (!tunnel.isValid())
        return false;
    if (!usesPassword)
        return true;
    if (effectiveUser(credentials).isEmpty())
        return false;
    // A chosen credential is enough even if it no longer exists: passwordNote() then warns that
    // the password will be asked for at each start.
    if (!newPassword)
        return true;
    return !password.isEmpty();
}

void TunnelEditorState::setPasswordMode(bool on, const TunnelCredentials& credentials)
{
    usesPassword = on;
    if (on) {
        // Turning the mode back on restores the credential it had before, else takes the first
        // stored one; with an empty store the editor falls back to a new password.
        std::optional<QUuid> id = lastCredential;
        if (!id) {
            const QList<TunnelCredential> list = credentials.credentials();
            if (!list.isEmpty())
                id = list.first().id;
        }
        tunnel.credentialID = id;
        newPassword = !tunnel.credentialID.has_value();
    } else {
        if (tunnel.credentialID)
            lastCredential = tunnel.credentialID;
        tunnel.credentialID.reset();
        newPassword = false;
        // Clearing alone would release the characters without overwriting them.
        wipeString(password);
        password.clear();
    }
}

QString TunnelEditorState::explanation() const
{
    const QString listen = QString::number(tunnel.listenPort);
    const QString destination = tunnel.destinationHost + QLatin1Char(':') + QString::number(tunnel.destinationPort);
    switch (tunnel.kind) {
    case TunnelKind::local:
        // One arg() call with all the strings replaces the markers in a single pass, so a host
        // text containing "%2" is not filled in itself.
        return tr("Les clients de cet ordinateur se connectent à %1:%2 ; le trafic ressort du serveur SSH vers %3.")
            .arg(tunnel.listenHost, listen, destination);
    case TunnelKind::remote:
        return tr("Le serveur SSH écoute sur son port %1 et renvoie le trafic vers %2, vu depuis cet ordinateur.")
            .arg(listen, destination);
    case TunnelKind::dynamic:
        return tr("Cet ordinateur ouvre un proxy SOCKS sur %1:%2 : toute application qui l'utilise sort par le serveur SSH.")
            .arg(tunnel.listenHost, listen);
    }
    return QString();
}

QString TunnelEditorState::credentialName(const Tunnel& tunnel)
{
    return tr("Tunnel « %1 »").arg(tunnel.name.isEmpty() ? tunnel.summary() : tunnel.name);
}

bool TunnelEditorState::save(TunnelCredentials& credentials, TunnelManager& manager)
{
    // Two tunnels on one port: the second would only ever fail with ssh's "Address already in use".
    if (const std::optional<QString> taken = portConflict(manager)) {
        manager.setLastError(*taken);
        return false;
    }
    Tunnel copy = tunnel;
    if (!usesPassword) {
        copy.credentialID.reset();
    } else if (newPassword) {
        TunnelCredential credential{QUuid::createUuid(), credentialName(tunnel), tunnel.sshUser};
        // On a refusal the typed password stays in the editor, so the user can try again without
        // typing it anew.
        if (!credentials.add(credential, SecretText(password))) {
            manager.setLastError(tr("Enregistrement du mot de passe impossible : %1").arg(tr("Trousseau indisponible")));
            return false;
        }
        // The tunnel refers to the credential just added by its id; the password itself does not
        // go into the copy.
        copy.credentialID = credential.id;
    }
    wipeString(password);
    password.clear();
    manager.upsert(copy);
    return true;
}

std::optional<QString> TunnelEditorState::portConflict(const TunnelManager& manager) const
{
    const std::optional<Tunnel> other = manager.portTakenBy(tunnel);
    if (!other)
        return std::nullopt;
    // An unnamed tunnel is shown by its summary, as in credentialName().
    return tr("Le port %1 est déjà celui du tunnel « %2 » : choisissez-en un autre.")
        .arg(tunnel.listenPort)
        .arg(other->name.isEmpty() ? other->summary() : other->name);
}

} // namespace kol

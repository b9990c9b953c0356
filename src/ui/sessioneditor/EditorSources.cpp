/*
 * Builds the editor's lists afresh from the stores at each call, so a list already returned gains
 * no later entries.
 */
#include "ui/sessioneditor/EditorSources.h"

#include "credentials/CredentialStore.h"
#include "credentials/SSHKeyStore.h"

namespace kol {

QList<CredentialChoice> StoredCredentials::credentials() const
{
    QList<CredentialChoice> choices;
    for (const Credential& c : store_.credentials())
        choices.append({c.id, c.label(), c.username});
    return choices;
}

QList<KeyChoice> StoredKeys::keys() const
{
    QList<KeyChoice> choices;
    for (const SSHKeyInfo& key : store_.keys())
        choices.append({key.path, key.hasPrivate, key.type});
    return choices;
}

// Calling an empty std::function throws, hence the test; the store then gets no socket.
void StoredKeys::refresh() { store_.refresh(agentSocket_ ? agentSocket_() : std::nullopt); }

} // namespace kol

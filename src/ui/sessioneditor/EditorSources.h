#pragma once
// The application's stores as the lists the session editor offers: the stored credentials and the
// SSH keys of the key folder.

#include "model/SessionEditing.h"

#include <functional>
#include <optional>

namespace kol {

class CredentialStore;
class SSHKeyStore;

class StoredCredentials : public CredentialChoices {
public:
    explicit StoredCredentials(const CredentialStore& store) : store_(store) {}
    QList<CredentialChoice> credentials() const override;

private:
    const CredentialStore& store_;
};

class StoredKeys : public KeyChoices {
public:
    // `agentSocket` gives the agent the rescan asks (none: the system's).
    StoredKeys(SSHKeyStore& store, std::function<std::optional<QString>()> agentSocket)
        : store_(store), agentSocket_(std::move(agentSocket))
    {
    }
    QList<KeyChoice> keys() const override;
    void refresh() override;

private:
    SSHKeyStore& store_;
    std::function<std::optional<QString>()> agentSocket_;
};

} // namespace kol

#pragma once
// The application's own answers to the state's services: logins from the credential store, and
// the known-hosts work of a changed host key.

#include "app/AppServices.h"
#include "tunnels/TunnelCredentials.h"

namespace kol {

class CredentialStore;

class CredentialLogins : public LoginSource {
public:
    explicit CredentialLogins(CredentialStore& store) : store_(store) {}
    std::optional<StoredLogin> credential(const QUuid& id) const override;
    // The vault's secret; none when there is none or the vault cannot be read.
    std::optional<QString> password(const QUuid& id) const override;

private:
    CredentialStore& store_;
};

// The stored credentials as the tunnels use them.
class StoreTunnelCredentials : public TunnelCredentials {
    Q_OBJECT
public:
    explicit StoreTunnelCredentials(CredentialStore& store, QObject* parent = nullptr);
    QList<TunnelCredential> credentials() const override;
    std::optional<SecretText> password(const QUuid& id) const override;
    PasswordRead readPassword(const QUuid& id) const override;
    bool add(const TunnelCredential& credential, const SecretText& password) override;

private:
    CredentialStore& store_;
};

class KnownHostsChecks : public HostKeyChecks {
public:
    void inspect(const Session& session, QObject* receiver,
                 std::function<void(std::optional<HostKeyChange>)> done) override;
    std::pair<int, std::optional<QString>> remove(const QString& entry, const QStringList& files) override;

    // The facts of a change, once the check said the key changed (blocking: ssh-keygen runs).
    static HostKeyChange facts(const HostKeyWarning& warning, const Session& session);
    // The folder whose known_hosts files may be edited: ~/.ssh.
    static QString sshFolder();
};

} // namespace kol

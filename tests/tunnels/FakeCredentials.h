/*
 * Credentials sit in a list and their passwords in a hash under the same id, so a credential can
 * exist without a password. A test sets the two switches directly: one makes add() return false
 * before anything is stored, the other decides what readPassword() gives. password() does not look
 * at the keyring switch.
 */
#pragma once
// Credentials in memory for the tunnel tests; the vault can be made to refuse, and its keyring to
// withhold every stored password.
#include "tunnels/TunnelCredentials.h"

#include <QHash>

namespace kol::test {

class FakeCredentials : public TunnelCredentials {
public:
    QList<TunnelCredential> list;
    QHash<QUuid, QString> passwords;
    bool vaultRefuses = false;
    enum class Keyring { open, locked, unreadable } keyring = Keyring::open;

    QList<TunnelCredential> credentials() const override { return list; }
    std::optional<SecretText> password(const QUuid& id) const override
    {
        if (!passwords.contains(id))
            return std::nullopt;
        return SecretText(passwords.value(id));
    }
    PasswordRead readPassword(const QUuid& id) const override
    {
        if (keyring == Keyring::open)
            return {password(id)};
        // No password, with one flag telling a locked keyring from an unreadable one.
        return {std::nullopt, keyring == Keyring::locked, keyring == Keyring::unreadable};
    }
    bool add(const TunnelCredential& credential, const SecretText& password) override
    {
        if (vaultRefuses)
            return false;
        passwords.insert(credential.id, password.toString());
        list.append(credential);
        // Emitted after both containers are updated, so a listener that reads them back finds the
        // new credential.
        Q_EMIT changed();
        return true;
    }
    // Set-up shortcut: it ignores vaultRefuses and emits no changed(). An empty password stores
    // none, so password() then returns nullopt.
    TunnelCredential make(const QString& name, const QString& user, const QString& password = {})
    {
        TunnelCredential c{QUuid::createUuid(), name, user};
        list.append(c);
        if (!password.isEmpty())
            passwords.insert(c.id, password);
        return c;
    }
};

} // namespace kol::test

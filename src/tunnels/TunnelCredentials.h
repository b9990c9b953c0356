#pragma once
// What the tunnels need of the stored credentials: the list for the editor's picker, one
// credential's user name and password, and saving a new one with its password in the vault. The
// credential store gives it; tests give a fake.

#include "platform/SecretText.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>
#include <optional>

namespace kol {

struct TunnelCredential {
    QUuid id;
    QString name;
    QString username;
    friend bool operator==(const TunnelCredential&, const TunnelCredential&) = default;

    // How pickers name it: "name - username", or whichever is not empty.
    QString label() const
    {
        if (!name.isEmpty() && !username.isEmpty())
            return name + QStringLiteral(" - ") + username;
        return name.isEmpty() ? username : name;
    }
};

class TunnelCredentials : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // In the store's order.
    virtual QList<TunnelCredential> credentials() const = 0;
    virtual std::optional<TunnelCredential> credential(const std::optional<QUuid>& id) const
    {
        if (!id)
            return std::nullopt;
        for (const TunnelCredential& c : credentials())
            if (c.id == *id)
                return c;
        return std::nullopt;
    }
    // The stored password of a credential, if any.
    virtual std::optional<SecretText> password(const QUuid& id) const = 0;
    // The same, telling apart a password the keyring did not give: locked, or unreadable.
    struct PasswordRead {
        std::optional<SecretText> password;
        bool keyringLocked = false;
        bool keyringUnreadable = false;
    };
    virtual PasswordRead readPassword(const QUuid& id) const { return {password(id)}; }
    // Puts the password in the vault, then adds the credential; false when the vault refuses it
    // (nothing is added then).
    virtual bool add(const TunnelCredential& credential, const SecretText& password) = 0;

Q_SIGNALS:
    void changed();
};

} // namespace kol

#pragma once
// The state and rules of the key generation sheet, apart from its widgets: the offered types, the
// default and free file names, and which of the three roads a creation takes (a script in a
// terminal for a passphrase or a security key, or a key made at once without passphrase).

#include "credentials/SSHKeyStore.h"

#include <QString>
#include <optional>

namespace kol {

class KeyGenerationForm {
public:
    KeyGenerationForm(const SSHKeyStore& store, std::optional<QString> securityKeyModule);

    KeyGenerationType type() const { return type_; }
    QString fileName;
    QString comment;
    bool protectedByPassphrase = true;
    bool resident = false;
    bool requirePIN = false;
    std::optional<QString> error;
    bool working = false;

    QList<KeyGenerationType> offered() const;
    // A type change renames a file name that is still the previous type's default.
    void setType(KeyGenerationType type);
    // Valid and neither the file nor its ".pub" exists.
    bool isFree(const QString& name) const;
    // When the name is taken: the type's default followed by _2 … _49, the first free one (the
    // last one tried when none is).
    void suggestFreeName();
    bool canCreate() const;

    enum class Road { none, terminal, background };
    struct Plan {
        Road road = Road::none;
        QString title;   // terminal: "Générer <name>"
        QString command; // terminal: the script
        QString fileName;
        QString comment;
    };
    // Clears the error, then decides; on a refusal `error` holds the text and the road is none.
    Plan plan();

    QString locationText() const;
    // "login@hostname" of this account and machine.
    static QString defaultComment();

private:
    const SSHKeyStore& store_;
    std::optional<QString> module_;
    KeyGenerationType type_ = KeyGenerationType::ed25519;
};

} // namespace kol

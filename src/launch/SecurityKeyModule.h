#pragma once
// Keys kept on a FIDO security key need ssh's security-key provider. Debian's OpenSSH has it built
// in under the name "internal", so there is no library to ship or find: the provider is always
// "internal", and an ssh command line names it only for a key file of a security-key type.

#include <QString>
#include <QStringList>
#include <optional>

namespace kol::SecurityKeyModule {

// The provider ssh and ssh-keygen are given: "internal".
std::optional<QString> path();

// True for an OpenSSH private key file of type sk-ssh-ed25519 or sk-ecdsa-sha2-nistp256
// (the first 16384 bytes are read).
bool isSecurityKey(const QString& privateKeyPath);

// A value fit for an ssh "-o" option: put in double quotes (its own removed) when it has a space or tab.
QString quotedForSSHConfig(const QString& text);

// "-o" "SecurityKeyProvider=<module>" for a security-key file when a module is known; else nothing.
QStringList options(const QString& privateKeyPath, const std::optional<QString>& module);

} // namespace kol::SecurityKeyModule

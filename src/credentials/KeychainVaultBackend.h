#pragma once
// The vault item in the Secret Service (gnome-keyring, KWallet, KeePassXC) through QtKeychain:
// service "Kolvenmark — coffre", account "coffre". QtKeychain works with signals, so every job
// runs on a short-lived thread with an event loop of its own; the caller, on any thread, waits.

#include "credentials/SecretVault.h"

namespace kol {

class KeychainVaultBackend final : public VaultBackend {
public:
    VaultLoadResult load() override;
    bool store(const QByteArray& data) override;
    void remove() override;

    static QString service() { return QStringLiteral("Kolvenmark — coffre"); }
    static QString account() { return QStringLiteral("coffre"); }
};

} // namespace kol

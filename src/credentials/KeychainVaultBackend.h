#pragma once
// The vault item in the Secret Service (gnome-keyring, KWallet, KeePassXC): service
// "Kolvenmark — coffre", account "coffre". Written through QtKeychain, in the module
// kolvenmark-keychain.so beside the program (keychain/KeychainAccess.h); read through libsecret
// itself, because QtKeychain reports a locked collection whose unlock prompt was dismissed as a
// missing item, and a vault that believes itself empty would overwrite every secret. A read never
// waits for the user to unlock the keyring: it finds the item locked, asks for the unlock and
// answers `locked` at once.
// Every job runs on one keychain thread; the caller, on any thread, waits. Without the module,
// nothing is written: every write fails, and says why.

#include "credentials/SecretVault.h"

#include <vector>

namespace kol {

// What a search of the Secret Service for the vault item gave, unlocking as it went.
struct VaultItemSearch {
    struct Item {
        bool locked = false;            // its collection is locked
        std::optional<QByteArray> secret; // when it could be read
        QByteArray type;                  // QtKeychain's "type" attribute: "plaintext" or "base64"
    };
    bool failed = false; // no Secret Service, or it answered with an error
    std::vector<Item> items;
};

class KeychainVaultBackend final : public VaultBackend {
public:
    VaultLoadResult load() override;
    bool store(const QByteArray& data) override;
    void remove() override;
    bool takeUnlock() override;

    // Only a search that answered and found no item at all means "not found": a locked item, an
    // item whose secret could not be read or a failed search is `failed`, never an empty vault; a
    // locked item is `locked`.
    static VaultLoadResult interpret(VaultItemSearch search);

    // Why the last write failed, in French (also written to the system log); empty when it succeeded.
    QString failure() const { return failure_; }

    static QString service() { return QStringLiteral("Kolvenmark — coffre"); }
    static QString account() { return QStringLiteral("coffre"); }

private:
    QString failure_;
};

} // namespace kol

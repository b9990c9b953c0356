#pragma once
// Writing and deleting passwords in the Secret Service through QtKeychain, reached through the
// module kolvenmark-keychain.so beside the program (ProgramModule.h): QtKeychain and what it brings
// are mapped at the vault's first write, not at every start. Reading does not go through here
// (KeychainVaultBackend reads with libsecret itself).

#include <QString>
#include <functional>

namespace kol {

// How a job ended: `error` says why in French when it did not succeed.
struct KeychainOutcome {
    bool succeeded = false;
    QString error;
};

class KeychainAccess {
public:
    using Finished = std::function<void(const KeychainOutcome&)>;

    // Each call starts one QtKeychain job on the calling thread, which must run an event loop:
    // the job answers through it, and `finished` is called there, once.
    // Stores `text` as the password of `key` in the item of `service`.
    virtual void write(const QString& service, const QString& key, const QString& text, Finished finished) const = 0;
    // Deletes the password of `key` in `service`.
    virtual void remove(const QString& service, const QString& key, Finished finished) const = 0;

protected:
    ~KeychainAccess() = default;
};

// The module's file beside the program, and its C entry: `const void* entry()` giving the
// module's `const KeychainAccess*`.
inline constexpr char keychainModuleFile[] = "kolvenmark-keychain.so";
inline constexpr char keychainModuleEntry[] = "kolvenmark_keychain_access";

} // namespace kol

#pragma once
// How a store reaches its secrets: one service of the secret vault, seen as accounts and their
// secret texts. Stores hold a SecretStorage and never talk to the keyring themselves.

#include "platform/SecretText.h"

#include <QString>
#include <map>
#include <optional>
#include <string>

namespace kol {

// What one read found. "Missing" and "unavailable" are kept apart so that a caller can tell the
// user that the keyring could not be read instead of saying that nothing was saved.
struct SecretLookup {
    enum class Status { found, missing, unavailable };
    Status status = Status::missing;
    SecretText value;    // the secret when found, empty otherwise
    bool locked = false; // unavailable because the keyring is locked: the user can unlock it

    bool found() const { return status == Status::found; }
    bool unavailable() const { return status == Status::unavailable; }
    static SecretLookup missing() { return {}; }
    static SecretLookup unreadable() { return {Status::unavailable, {}}; }
    static SecretLookup lockedKeyring() { return {Status::unavailable, {}, true}; }
    static SecretLookup of(SecretText value) { return {Status::found, std::move(value)}; }
};

class SecretStorage {
public:
    virtual ~SecretStorage() = default;

    virtual SecretLookup lookup(const QString& account) = 0;
    // The secret, or nothing when there is none or it cannot be read.
    std::optional<SecretText> secret(const QString& account);
    // False when the secret could not be stored (nothing then changed).
    virtual bool save(const SecretText& secret, const QString& account) = 0;
    // Removes the secret of the account; reports nothing.
    virtual void remove(const QString& account) = 0;
    // While a batch is open, changes are kept and written once when the last batch closes.
    virtual void beginBatch() = 0;
    virtual void endBatch() = 0;
};

// Secrets kept in memory only, for tests and for code that must not reach the keyring.
class MemorySecrets final : public SecretStorage {
public:
    ~MemorySecrets() override;

    SecretLookup lookup(const QString& account) override;
    bool save(const SecretText& secret, const QString& account) override;
    void remove(const QString& account) override;
    void beginBatch() override {}
    void endBatch() override {}

    bool failSave = false;       // every save answers false and changes nothing
    bool unavailable = false;    // every read answers "unavailable"
    bool locked = false;         // every read answers "unavailable" because the keyring is locked
    int saveCount = 0;           // calls of save, refused ones included
    int removeCount = 0;
    std::map<QString, std::string> values;
};

} // namespace kol

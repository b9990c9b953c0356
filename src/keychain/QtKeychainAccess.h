#pragma once
// KeychainAccess over QtKeychain: all the module holds. The program reaches it through the module's
// entry; a program that links it (the tests) hands it over with ProgramModule::provide.

#include "keychain/KeychainAccess.h"

namespace kol {

class QtKeychainAccess final : public KeychainAccess {
public:
    void write(const QString& service, const QString& key, const QString& text, Finished finished) const override;
    void remove(const QString& service, const QString& key, Finished finished) const override;

    // The one instance, for the entry and for ProgramModule::provide.
    static const QtKeychainAccess& instance();
};

} // namespace kol

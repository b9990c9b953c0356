// The keychain module's entry: the program opens this file at the vault's first write or deletion.
#include "keychain/QtKeychainAccess.h"

extern "C" __attribute__((visibility("default"))) const void* kolvenmark_keychain_access()
{
    return static_cast<const kol::KeychainAccess*>(&kol::QtKeychainAccess::instance());
}

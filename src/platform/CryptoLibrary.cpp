/*
 * Fills one table of libcrypto.so.3 functions through a single opener, which cryptoLibrary calls
 * without asking for the failure text and requireCryptoLibrary passes to requireOpened.
 */
#include "platform/CryptoLibrary.h"

namespace kol {

namespace {

const CryptoFunctions* open(QString* failure)
{
    return openOnce<CryptoFunctions>(
        "libcrypto.so.3", [](LoadedLibrary& library, CryptoFunctions& table) { KOL_CRYPTO_FUNCTIONS(KOL_LIBRARY_FIND) },
        failure);
}

} // namespace

const CryptoFunctions* cryptoLibrary()
{
    return open(nullptr);
}

const CryptoFunctions& requireCryptoLibrary()
{
    return requireOpened(open);
}

} // namespace kol

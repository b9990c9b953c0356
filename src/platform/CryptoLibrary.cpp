#include "platform/CryptoLibrary.h"

#include <stdexcept>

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
    // The reason is fetched only on failure: digests ask for the table once per item.
    if (const CryptoFunctions* functions = open(nullptr))
        return *functions;
    QString failure;
    open(&failure);
    throw std::runtime_error(failure.toStdString());
}

} // namespace kol

// The vault item's content comes from the keyring, where any program of the session may write:
// decoding any bytes ends in a map or in nothing, and a decoded map writes and reads back as itself.
#include "credentials/SecretVault.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 64 * 1024)
        return 0;
    std::optional<kol::SecretVault::Items> first =
        kol::SecretVault::decode(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (!first)
        return 0;
    const std::optional<QByteArray> written = kol::SecretVault::encode(*first);
    if (!written)
        std::abort();
    std::optional<kol::SecretVault::Items> second = kol::SecretVault::decode(*written);
    if (!second || *second != *first)
        std::abort();
    if (kol::SecretVault::encode(*second) != written)
        std::abort();
    kol::SecretVault::wipeAll(*first);
    kol::SecretVault::wipeAll(*second);
    if (!first->empty())
        std::abort();
    return 0;
}

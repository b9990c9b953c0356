// ssh-keygen and ssh-add output reaches the key list through this parser: any text gives a record
// or nothing, and a record's pieces come back out of the line it was read from.
#include "credentials/SSHKeyStore.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 16 * 1024)
        return 0;
    const QString line = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<kol::FingerprintLine> parsed = kol::SSHKeyStore::parseFingerprintLine(line);
    if (!parsed)
        return 0;
    if (!line.contains(parsed->fingerprint) || !line.contains(QLatin1Char('(') + parsed->type + QLatin1Char(')')))
        std::abort();
    if (!parsed->fingerprint.startsWith(QLatin1String("SHA256:")) && !parsed->fingerprint.startsWith(QLatin1String("MD5:")))
        std::abort();
    if (parsed->bits < 0)
        std::abort();
    return 0;
}

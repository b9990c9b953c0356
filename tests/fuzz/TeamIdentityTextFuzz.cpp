// The identity's text is read back from the secret vault: any text must give an identity or none,
// and an identity read must write a text that reads back as itself.
#include "team/TeamIdentity.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 8192)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto identity = kol::TeamIdentity::fromStoredText(text);
    if (!identity)
        return 0;
    if (identity->encryptionSecret.size() != 32 || identity->signingSeed.size() != 32
        || kol::TeamIdentity::fromStoredText(identity->storedText()) != identity)
        std::abort();
    return 0;
}

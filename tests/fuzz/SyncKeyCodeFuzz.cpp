// Key codes are typed, pasted and scanned: parsing any text must end in a secret or a ParseError,
// and a secret read must give a code that reads back as the same secret.
#include "crypto/SyncKeyCode.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 4096)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    QByteArray secret;
    try {
        secret = kol::SyncKeyCode::parse(text);
    } catch (const kol::SyncKeyCode::ParseError&) {
        return 0;
    }
    if (secret.size() != 32 || kol::SyncKeyCode::parse(kol::SyncKeyCode::compactString(secret)) != secret)
        std::abort();
    return 0;
}

// Team files come from any member's box: parsing any bytes must end in a frame or a TeamFileError,
// and a frame must cut the file exactly (signed part, associated data, signature).
#include "team/TeamFileCodec.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    kol::TeamParsedFile file;
    try {
        file = kol::TeamFileCodec::parse(bytes);
    } catch (const kol::TeamFileError&) {
        return 0;
    }
    if (file.raw != bytes || file.signed_.size() + 64 != bytes.size() || !bytes.startsWith(file.signed_)
        || !file.signed_.startsWith(file.aad) || file.aad.size() != 76 + file.ext.size()
        || file.cipher.size() < 16 || file.epoch < 1 || file.mv < 1 || file.kind < 1 || file.kind > 6
        || !kol::TeamFileCodec::isTeamFileName(kol::TeamFileCodec::contentName(bytes)))
        std::abort();
    return 0;
}

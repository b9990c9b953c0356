// The members extension is read in clear before anything is verified: any bytes must end in
// envelopes or a TeamFileError, and what is read must write back as the same bytes.
#include "team/TeamFileCodec.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    kol::TeamFileCodec::MembersExtension extension;
    try {
        extension = kol::TeamFileCodec::parseMembersExtension(bytes);
    } catch (const kol::TeamFileError&) {
        return 0;
    }
    if (kol::TeamFileCodec::encodeMembersExtension(extension) != bytes)
        std::abort();
    return 0;
}

// Invitation codes are typed and pasted, alone or inside a link: parsing any text must end in a code
// or a TeamInviteCodeError, and a code must be 8 symbols of the alphabet that parse as themselves.
#include "team/TeamIdentity.h"
#include "team/TeamInviteCode.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 4096)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    kol::TeamInviteCode code;
    try {
        code = kol::TeamInviteCode::parse(text);
    } catch (const kol::TeamInviteCodeError&) {
        return 0;
    }
    if (code.text.size() != 8)
        std::abort();
    for (const QChar c : code.text) {
        if (!kol::TeamBase32::alphabet().contains(c))
            std::abort();
    }
    if (!(kol::TeamInviteCode::parse(code.text) == code))
        std::abort();
    return 0;
}

// Join requests and answers arrive in an invitation box anyone holding the code can write to:
// opening any bytes must give a request or answer, or a TeamInvitationError, nothing else. The first
// byte picks which. The code is stretched once per process.
#include "team/TeamFileCodec.h"
#include "team/TeamInvitationFiles.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    static const kol::TeamInviteCode code{QStringLiteral("7K3M9QXA")};
    static const kol::TeamIdentity me{QStringLiteral("Moi"), QByteArray(32, 'e'), QByteArray(32, 's')};
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    try {
        if (data[0] & 1) {
            const kol::TeamJoinRequest request =
                kol::TeamInvitationFiles::openRequest(bytes, kol::TeamFileCodec::contentName(bytes), code);
            if (request.person.encryptionKey.size() != 32 || request.person.signingKey.size() != 32)
                std::abort();
        } else {
            const kol::TeamJoinAnswerBody answer =
                kol::TeamInvitationFiles::openAnswer(bytes, bytes.mid(76, 32), me);
            if (!answer.relay || answer.relay->size() != 64 || !answer.owner || answer.owner->size() != 64)
                std::abort();
        }
    } catch (const kol::TeamInvitationError&) {
    }
    return 0;
}

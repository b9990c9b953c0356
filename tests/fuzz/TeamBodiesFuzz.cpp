// Every JSON body of a team file decodes strictly: any text must give a record or a DecodeError, and
// a record must encode into a text that decodes as the same record and encodes the same again. The
// first byte picks the body.
#include "model/Errors.h"
#include "team/TeamInvitationFiles.h"
#include "team/TeamJournal.h"
#include "team/TeamRecords.h"

#include <cstdint>
#include <cstdlib>

namespace {

template <typename Body>
void roundTrip(const QByteArray& text)
{
    Body body;
    try {
        body = Body::decode(text);
    } catch (const kol::DecodeError&) {
        return;
    }
    const QByteArray encoded = body.encoded();
    const Body again = Body::decode(encoded);
    if (!(again == body) || again.encoded() != encoded)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    const QByteArray text(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    switch (data[0] % 6) {
    case 0: roundTrip<kol::TeamMembersBody>(text); break;
    case 1: roundTrip<kol::TeamItemBody>(text); break;
    case 2: roundTrip<kol::TeamDeletionBody>(text); break;
    case 3: roundTrip<kol::TeamJournalPayload>(text); break;
    case 4: roundTrip<kol::TeamJoinRequestBody>(text); break;
    case 5: roundTrip<kol::TeamJoinAnswerBody>(text); break;
    }
    return 0;
}

// The team list under "teamConfigsRelay" is read back at every start and may have been written by
// another version or damaged: any bytes must give a list or a DecodeError, and a list read must be
// written and read back unchanged.
#include "model/Errors.h"
#include "team/TeamControllerRecords.h"

#include <cstdint>
#include <cstdlib>

using namespace kol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 65536)
        return 0;
    QList<TeamConfig> teams;
    try {
        teams = TeamStores::decodeTeams(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    } catch (const DecodeError&) {
        return 0;
    }
    if (TeamStores::decodeTeams(TeamStores::encodeTeams(teams)) != teams)
        std::abort();
    return 0;
}

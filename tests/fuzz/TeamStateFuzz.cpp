// team-state.json is read back at every start and may be damaged: decoding any bytes must end in
// a map or a DecodeError, and a map read must be written and read back unchanged.
#include "model/Errors.h"
#include "team/TeamFolderLocal.h"

#include <cstdint>
#include <cstdlib>

using namespace kol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 65536)
        return 0;
    TeamFolderLocals locals;
    try {
        locals = TeamStateFile::decode(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    } catch (const DecodeError&) {
        return 0;
    }
    if (TeamStateFile::decode(TeamStateFile::encode(locals)) != locals)
        std::abort();
    return 0;
}

// The invitation list and the join-request list are read back from the vault at every start: any
// bytes must give a list or a DecodeError, entries with another code length are dropped, and a list
// read must be written and read back unchanged. The first byte picks the list.
#include "model/Errors.h"
#include "team/TeamControllerRecords.h"

#include <cstdint>
#include <cstdlib>

using namespace kol;

namespace {

template <typename Decode, typename Encode>
void check(const QByteArray& bytes, Decode decode, Encode encode)
{
    decltype(decode(bytes)) list;
    try {
        list = decode(bytes);
    } catch (const DecodeError&) {
        return;
    }
    for (const auto& entry : list)
        if (entry.code.size() != 8)
            std::abort();
    if (decode(encode(list)) != list)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    if (data[0] & 1)
        check(bytes, TeamStores::decodeJoins, TeamStores::encodeJoins);
    else
        check(bytes, TeamStores::decodeInvitations, TeamStores::encodeInvitations);
    return 0;
}

// sync-state.json is read at every start of sync: any bytes either fail to decode or give a state
// that, once repaired, keeps every number in range and is written and read back unchanged.
#include "sync/SyncEngine.h"

#include <cstdint>
#include <cstdlib>

using namespace kol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 256 * 1024)
        return 0;
    SyncState state;
    try {
        state = SyncState::decode(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    } catch (const DecodeError&) {
        return 0;
    }
    if (!SyncState::isDeviceID(state.deviceID))
        std::abort();
    const int64_t now = 1'800'000'000'000;
    SyncEngine::sanitize(state, now);
    if (state.counter > SyncEngine::maxCounter)
        std::abort();
    for (const auto& [id, counter] : state.lastSeen)
        if (counter > SyncEngine::maxCounter)
            std::abort();
    for (const auto& [id, entry] : state.ledger)
        if (entry.modified < 0 || entry.modified > now + SyncEngine::dayMs || entry.counter > SyncEngine::maxCounter)
            std::abort();
    for (int64_t time : state.deletionLog)
        if (time > now + SyncEngine::dayMs)
            std::abort();
    QByteArray written;
    try {
        written = state.encode();
    } catch (const std::exception&) {
        return 0; // a number JSON cannot carry inside held item data
    }
    if (!(SyncState::decode(written) == state))
        std::abort();
    return 0;
}
